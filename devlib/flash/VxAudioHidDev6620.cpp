// SPDX-License-Identifier: MIT
#include "devlib/flash/VxAudioHidDev6620.h"

#include <cstdio>
#include <cstring>

#include "devlib/DeviceTables.h"
#include "devlib/IdentityHelpers.h"
#include "devlib/VxLog.h"
#include "devlib/flash/SfsImage.h"

using trelvane::FwCommand;
using trelvane::MakeCommand;

namespace {

// Chip memory word whose read tells that chip memory is reachable.
constexpr std::uint32_t kMemoryProbeAddress = 0x3F912;
// Byte offset, within an SFS header, of the 16-bit block count that FlashSizeFromHeaders reads
// from bytes 6 and 7.
constexpr std::uint32_t kSfsSizeOffset = 6;
// Enough to cover the magic at offset 0 and the block count at offset 6.
constexpr std::uint32_t kHeaderProbeBytes = 64;

}  // namespace

VxAudioHidDev6620::VxAudioHidDev6620(std::uint32_t connectFlags, const VxHidInterfaceInfo& info) {
    DeviceInit(VXDEV_6620, connectFlags, info);
    AutoConfigure();  // what the firmware does not offer stays off; the object serves anyway
}

// Closes the flash tunnel while the members are still alive; bridgedDevice_ is destroyed only
// after this body has run.
VxAudioHidDev6620::~VxAudioHidDev6620() {
    SpimemClose();
}

// Each static_cast matters: the interfaces are separate base subobjects with their own addresses,
// so the returned pointer must be used only as the interface that was named.
void* VxAudioHidDev6620::QueryInterface(const char* name) {
    using trelvane::InterfaceNameEquals;
    void* found = nullptr;
    if (InterfaceNameEquals(name, "IVxAudioHidDevIO")) {
        found = static_cast<IVxAudioHidDevIO*>(this);
    } else if (InterfaceNameEquals(name, "IVxAudioHidDevSendCmd")) {
        found = static_cast<IVxAudioHidDevSendCmd*>(this);
    } else if (InterfaceNameEquals(name, "IVxAudioHidDevI2C")) {
        // An optional interface whose probe failed yields null, and then no reference is taken.
        found = i2cAvailable_ != 0 ? static_cast<IVxAudioHidDevI2C*>(this) : nullptr;
    } else if (InterfaceNameEquals(name, "IVxAudioHidDevSpimem")) {
        found = spimemAvailable_ != 0 ? static_cast<IVxAudioHidDevSpimem*>(this) : nullptr;
    } else if (InterfaceNameEquals(name, "IVxAudioHidDevSfs")) {
        found = spimemAvailable_ != 0 ? static_cast<IVxAudioHidDevSfs*>(this) : nullptr;
    } else if (InterfaceNameEquals(name, "IVxDevRegIO")) {
        return nullptr;  // handed directly to the code that patches a bridged device
    } else {
        // The base class's answer is passed on as it is, without the AddRef below.
        return VxAudioHidDevice::QueryInterface(name);
    }
    // A non-null result from this class carries one reference on the shared count, which the
    // caller gives back with Release.
    if (found != nullptr) {
        AddRef();
    }
    return found;
}

// ---- Configuration ----

// A feature exists when its probe (the command without payload) succeeds, or fails with the
// code by which the firmware says that the feature is there but needs arguments.
bool VxAudioHidDev6620::Probe(FwCommand command) {
    std::int32_t code = 0;
    const VxStatus status = Command(MakeCommand(command, 0, {}), nullptr, &code);
    return status == VXSTATUS_OK ||
           (status == VXSTATUS_FW_COMMAND_ERROR && code == VX_FW_PROBE_PRESENT);
}

// Clears the state of the channels, tunnel and bridged device first, then probes. Missing features
// end up as zero flags rather than as an error, so the result is VXSTATUS_OK in every case.
VxStatus VxAudioHidDev6620::AutoConfigure() {
    i2cChannel_[0] = {};
    i2cChannel_[1] = {};
    bridgedDevice_.reset();
    bridgedI2cAddress_ = 0;
    tunnelBufferSize_ = 0;
    spimemOpen_ = 0;
    flashInfo_ = {};
    flashInfoValid_ = 0;
    i2cAvailable_ = Probe(FwCommand::kI2cChannel) ? 1 : 0;
    spimemAvailable_ = Probe(FwCommand::kSpimemTunnel) ? 1 : 0;
    memoryAccessAvailable_ = 0;
    if (spimemAvailable_ != 0) {
        // -1 means that the size is unknown; only then are the SFS headers read.
        eepromSize_ = SpimemSize();
        if (eepromSize_ == -1) {
            eepromSize_ = FlashSizeFromHeaders();
        }
        // Done whether or not a size was found, so that sizing the flash leaves no tunnel open.
        SpimemClose();
    }
    SetConfigValue(trelvane::config::kEepromDetected, 1);
    std::uint32_t value = 0;
    // Memory type 1 is chip memory. Only the status counts; the word read is discarded.
    if (MemoryReadDword(1, kMemoryProbeAddress, &value) == VXSTATUS_OK) {
        memoryAccessAvailable_ = 1;
    }
    FindBridgedCodec();
    return VXSTATUS_OK;
}

// A flash whose identifier is unknown: its size is the SFS size of the first header found in
// block 0 or 1, or unknown (-1).
std::int32_t VxAudioHidDev6620::FlashSizeFromHeaders() {
    std::uint8_t header[kHeaderProbeBytes];
    for (std::uint32_t block = 0; block < 2; ++block) {
        // A failed read ends the search, so block 1 is not tried when block 0 can't be read; a
        // wrong magic merely moves on to the next block.
        if (EepromRead(block * SFS_BLOCKSIZE, sizeof header, header, sizeof header, nullptr) !=
            VXSTATUS_OK) {
            break;
        }
        std::uint32_t magic = 0;
        // Copied rather than cast, since the byte array need not be aligned for a 32-bit read.
        std::memcpy(&magic, header, sizeof magic);
        if (magic == SFS_MAGIC_HEADER) {
            // The count is stored low byte first: bytes 0x80 and 0x01 give 0x180, or 384 blocks,
            // which are then multiplied by SFS_BLOCKSIZE.
            const auto blocks = static_cast<std::int32_t>(header[kSfsSizeOffset] |
                                                          (header[kSfsSizeOffset + 1] << 8U));
            const std::int32_t size = blocks * static_cast<std::int32_t>(SFS_BLOCKSIZE);
            VxLogValue(VXLOG_CON, "VxAudioHidDev6620::AutoConfigure(sfssize)", size);
            return size;
        }
    }
    return -1;
}

// ---- Identity ----

VxStatus VxAudioHidDev6620::DeviceGetFirmwareVersion(VxVersion* version) {
    // Checked before the command goes out, so a rejected buffer costs no exchange with the device.
    if (VxStatus status = CheckOutputBuffer(version, sizeof *version, sizeof *version);
        status != VXSTATUS_OK) {
        return status;
    }
    VxCommandFrame reply{};
    if (VxStatus status =
            Command(MakeCommand(FwCommand::kFirmwareVersion, 4, {0, 0, 0, 0}), &reply);
        status != VXSTATUS_OK) {
        return status;
    }
    for (int i = 0; i < 4; ++i) {
        // The version numbers are reply words 2 to 5. They are stored only after the command
        // succeeded, so a failed one writes none of them.
        version->number[i] = static_cast<std::int32_t>(reply.words[2 + i]);
    }
    return VXSTATUS_OK;
}

// The four numbers in decimal.
VxStatus VxAudioHidDev6620::DeviceGetFirmwareVersionString(char* buffer, std::uint32_t size) {
    VxVersion version{};
    if (VxStatus status = DeviceGetFirmwareVersion(&version); status != VXSTATUS_OK) {
        return status;
    }
    return ConvertFirmwareVersionToString(buffer, size, &version, false);
}

// The generation alone: the first number, at most 2, then zeros.
VxStatus VxAudioHidDev6620::DeviceGetFirmwareVersionShortString(char* buffer, std::uint32_t size) {
    VxVersion version{};
    if (VxStatus status = DeviceGetFirmwareVersion(&version); status != VXSTATUS_OK) {
        return status;
    }
    version = VxVersion{{version.number[0] > 2 ? 2 : version.number[0], 0, 0, 0}};
    return ConvertFirmwareVersionToString(buffer, size, &version, false);
}

// Sends no command: the status, and whatever the buffer holds afterwards, come from
// CheckOutputBuffer alone.
VxStatus VxAudioHidDev6620::DeviceGetPatchVersion(VxVersion* version) {
    return CheckOutputBuffer(version, sizeof *version, sizeof *version);
}

// 0xA0 for firmware generations 1 and 3, 0xB0 for generation 2, else 0.
VxStatus VxAudioHidDev6620::DeviceGetChipVersion(std::uint8_t* chipVersion) {
    if (VxStatus status = CheckOutputBuffer(chipVersion, 1, 1); status != VXSTATUS_OK) {
        return status;
    }
    // Starts at zero, so after a failed query neither branch below matches and the failure status
    // is returned without a chip version being set here.
    VxVersion version{};
    const VxStatus status = DeviceGetFirmwareVersion(&version);
    if (version.number[0] == 1 || version.number[0] == 3) {
        *chipVersion = 0xA0;
    } else if (version.number[0] == 2) {
        *chipVersion = 0xB0;
    }
    return status;
}

VxStatus VxAudioHidDev6620::DeviceGetChipId(std::uint32_t* id) {
    if (VxStatus status = CheckOutputBuffer(id, 4, 4); status != VXSTATUS_OK) {
        return status;
    }
    *id = 6620;
    return VXSTATUS_OK;
}

// Every chip of the family answers with the family's name.
VxStatus VxAudioHidDev6620::DeviceGetChipCodeString(char* buffer, std::uint32_t size) {
    // The identifier serves only as a check that it can be had; its value does not enter the
    // string.
    std::uint32_t id = 0;
    if (VxStatus status = DeviceGetChipId(&id); status != VXSTATUS_OK) {
        return status;
    }
    // Asks for 13 bytes although the name with its terminator takes 7, so the text below can't be
    // cut short.
    if (VxStatus status = CheckOutputBuffer(buffer, size, 13); status != VXSTATUS_OK) {
        return status;
    }
    // A negative result means an output error; truncation would give a positive one.
    if (std::snprintf(buffer, size, "VX66xx") < 0) {
        VxLog(VXLOG_ERROR | VXLOG_OSERROR,
              "VxAudioHidDev6620::ConvertChipVersionToString(sprintf_s)");
        return VXSTATUS_SYSTEM_ERROR;
    }
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDev6620::DeviceGetFirmwareInfoString(char* buffer, std::uint32_t size) {
    return CheckOutputBuffer(buffer, size, 1);
}

// Refuses at once, without looking at its arguments or sending anything to the device.
VxStatus VxAudioHidDev6620::EepromWriteSerialNumber(const char16_t*, std::uint32_t,
                                                    const S37File*) {
    return VXSTATUS_SERIAL_NOT_SUPPORTED;
}
