#include "cli/FlashAccess.h"

#include <algorithm>
#include <cstring>

#include "devlib/flash/VxAudioHidDev6620.h"

namespace cli {

namespace {

constexpr std::uint32_t kWordMask = ~3U;

std::uint32_t CoveringBytes(std::uint32_t address, std::uint32_t count) {
    const std::uint64_t end = (static_cast<std::uint64_t>(address) + count + 3) & kWordMask;
    return static_cast<std::uint32_t>(end - (address & kWordMask));
}

}  // namespace

bool IsVx6620(IVxAudioHidDev& device) {
    return dynamic_cast<VxAudioHidDev6620*>(&device) != nullptr;
}

VxStatus ReadCoveringWords(const WordReader& read, std::uint32_t address, std::uint32_t count,
                           std::vector<std::uint8_t>& bytes) {
    const std::uint32_t first = address & kWordMask;
    std::vector<std::uint8_t> words(CoveringBytes(address, count));
    const VxStatus status = read(first, static_cast<std::uint32_t>(words.size()), words.data());
    if (status == VXSTATUS_OK) {
        const auto skip = static_cast<std::ptrdiff_t>(address - first);
        bytes.assign(words.begin() + skip, words.begin() + skip + count);
    }
    return status;
}

std::optional<VxStatus> ReadVx6620Memory(IVxAudioHidDev& device, std::int32_t memoryType,
                                         std::uint32_t address, std::uint32_t count,
                                         std::vector<std::uint8_t>& bytes) {
    auto* vx6620 = dynamic_cast<VxAudioHidDev6620*>(&device);
    if (vx6620 == nullptr) {
        return std::nullopt;
    }
    if (memoryType == 0) {
        return ReadCoveringWords(
            [vx6620](std::uint32_t at, std::uint32_t n, std::uint8_t* buffer) -> VxStatus {
                return vx6620->EepromRead(at, n, buffer, n, nullptr);
            },
            address, count, bytes);
    }
    if (memoryType != 1) {
        return VXSTATUS_INVALID_MEMORY_TYPE;
    }
    return ReadCoveringWords(
        [vx6620](std::uint32_t at, std::uint32_t n, std::uint8_t* buffer) -> VxStatus {
            for (std::uint32_t offset = 0; offset < n; offset += 4) {
                std::uint32_t value = 0;
                if (VxStatus status = vx6620->MemoryReadDword(1, at + offset, &value);
                    status != VXSTATUS_OK) {
                    return status;
                }
                std::memcpy(buffer + offset, &value, sizeof value);
            }
            return VXSTATUS_OK;
        },
        address, count, bytes);
}

VxStatus WriteVx6620Flash(IVxAudioHidDevSpimem& spimem, std::uint32_t address,
                          const std::vector<std::uint8_t>& data) {
    const std::uint32_t first = address & kWordMask;
    const auto count = static_cast<std::uint32_t>(data.size());
    std::vector<std::uint8_t> words(CoveringBytes(address, count), 0xFF);
    std::copy(data.begin(), data.end(), words.begin() + (address - first));
    VxStatus status = spimem.SpimemProtect(0);
    if (status == VXSTATUS_OK) {
        const auto n = static_cast<std::uint32_t>(words.size());
        status = spimem.SpimemWrite(first, n, words.data(), n, nullptr);
    }
    spimem.SpimemProtect(1);
    spimem.SpimemClose();
    return status;
}

}  // namespace cli
