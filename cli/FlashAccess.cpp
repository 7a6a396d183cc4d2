// SPDX-License-Identifier: MIT
#include "cli/FlashAccess.h"

#include <cstdio>
#include <cstring>

#include "devlib/flash/VxAudioHidDev6620.h"

namespace cli {

namespace {

// Moves bytes between the caller and a VX6620's flash or chip memory, after a cast that turns any
// other device away: a read then gives an empty optional, a write an invalid operation. Flash
// reads go straight to the device's byte call, while chip memory is fetched word by word and
// trimmed to the bytes asked for. Range sums are made in 64 bits, so a range that reaches the top
// of the 32-bit space does not wrap. Nothing is kept between calls.
constexpr std::uint64_t kWordMask = ~std::uint64_t{3};
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32U;

// Chip memory from `address` to `address + count - 1`, read as the words that cover them; a
// range that runs past the 32-bit address space is refused (16).
VxStatus ReadChipMemory(VxAudioHidDev6620& device, std::uint32_t address, std::uint32_t count,
                        std::vector<std::uint8_t>& bytes) {
    if (std::uint64_t{address} + count > kAddressSpace) {
        return VXSTATUS_INVALID_MEMORY_ADDRESS;
    }
    const std::uint32_t first = address & ~3U;
    // Rounds the end up to a whole word. Address 0x1002 with count 5 gives first 0x1000 and end
    // 0x1008, so two words are read and bytes 2 to 6 of them are kept. The end can be exactly
    // 2^32, which 32 bits could not hold.
    const std::uint64_t end = (std::uint64_t{address} + count + 3) & kWordMask;
    std::vector<std::uint8_t> words(static_cast<std::size_t>(end - first));
    for (std::size_t offset = 0; offset < words.size(); offset += 4) {
        std::uint32_t value = 0;
        if (VxStatus status =
                device.MemoryReadDword(1, first + static_cast<std::uint32_t>(offset), &value);
            status != VXSTATUS_OK) {
            return status;
        }
        std::memcpy(words.data() + offset, &value, sizeof value);
    }
    const auto skip = static_cast<std::ptrdiff_t>(address - first);
    bytes.assign(words.begin() + skip, words.begin() + skip + count);
    return VXSTATUS_OK;
}

}  // namespace

bool IsVx6620(IVxAudioHidDev& device) {
    return dynamic_cast<VxAudioHidDev6620*>(&device) != nullptr;
}

std::optional<VxStatus> ReadVx6620Memory(IVxAudioHidDev& device, std::int32_t memoryType,
                                         std::uint32_t address, std::uint32_t count,
                                         std::vector<std::uint8_t>& bytes) {
    auto* vx6620 = dynamic_cast<VxAudioHidDev6620*>(&device);
    if (vx6620 == nullptr) {
        return std::nullopt;
    }
    bytes.clear();
    if (memoryType == 0) {
        bytes.resize(count);
        const VxStatus status = vx6620->SpimemReadBytes(address, bytes.data(), count);
        if (status != VXSTATUS_OK) {
            bytes.clear();
        }
        return status;
    }
    if (memoryType != 1) {
        return VXSTATUS_INVALID_MEMORY_TYPE;
    }
    return ReadChipMemory(*vx6620, address, count, bytes);
}

std::optional<std::string> BeyondFlash(IVxAudioHidDev& device, std::uint64_t address,
                                       std::uint64_t count) {
    const std::int32_t size = device.EepromGetSize();
    // An unknown size lets every range through, so the device itself has to refuse a bad one. With
    // 0x100000 bytes of flash, address 0xFFFFF fits with count 1 but not with count 2.
    if (size <= 0 || address + count <= static_cast<std::uint64_t>(size)) {
        return std::nullopt;
    }
    char text[128];
    std::snprintf(text, sizeof text,
                  "bytes 0x%llX-0x%llX are beyond the flash (%d KiB, up to 0x%X)",
                  static_cast<unsigned long long>(address),
                  static_cast<unsigned long long>(address + (count == 0 ? 0 : count - 1)),
                  size / 1024, static_cast<unsigned>(size - 1));
    return std::string(text);
}

VxStatus WriteVx6620Flash(IVxAudioHidDev& device, std::uint32_t address,
                          const std::vector<std::uint8_t>& data) {
    auto* vx6620 = dynamic_cast<VxAudioHidDev6620*>(&device);
    if (vx6620 == nullptr || vx6620->IsMemoryWritable(0) == 0) {
        return VXSTATUS_INVALID_OPERATION;
    }
    VxStatus status = vx6620->SpimemProtect(0);
    if (status == VXSTATUS_OK) {
        status =
            vx6620->SpimemWriteBytes(address, data.data(), static_cast<std::uint32_t>(data.size()));
    }
    // Runs after a failed lift or write too, so that an error does not skip setting the protection
    // again. The caller gets the status of the lift or the write.
    vx6620->SpimemProtect(1);
    vx6620->SpimemClose();
    return status;
}

}  // namespace cli
