// SPDX-License-Identifier: MIT
#include "devlib/s37/VxAudioHidDev3140.h"

#include <algorithm>
#include <array>

#include "devlib/DeviceTables.h"
#include "devlib/EepromSize.h"
#include "devlib/IdentityHelpers.h"
#include "devlib/VxLog.h"
#include "devlib/s37/Vx3140Loader.h"
#include "platform/Clock.h"

namespace {

using trelvane::config::Index;

// Chip memory (memory type 1) the loader uses.
constexpr std::uint32_t kScratchArea = 0x0F30;
constexpr std::uint32_t kScratchBytes = 8;
constexpr std::uint32_t kHookArea = 0x15DB;
constexpr std::uint32_t kHookBytes = 147;
constexpr std::uint8_t kHookFill = 0x60;
constexpr std::uint32_t kLoaderStatus = 0x166E;
constexpr std::uint32_t kLoaderFlag = 0x1671;
constexpr std::uint32_t kResetBit = 7;
constexpr std::uint32_t kMaxStatusReads = 100;
constexpr std::uint32_t kStatusPauseMs = 5;

constexpr const char* kLabel = "VxAudioHidDev3140::EepromPrepareForPatch";

constexpr VxVersion kFirmwareVersion{{0, 0x33, 0, 0}};
constexpr std::uint8_t kChipVersion = 0xB0;
constexpr std::uint32_t kChipId = 3140;

}  // namespace

VxAudioHidDev3140::VxAudioHidDev3140(std::uint32_t connectFlags, const VxHidInterfaceInfo& info) {
    DeviceInit(VXDEV_3140, connectFlags, info);
    // One register read goes out before detection; its answer is not used.
    std::uint8_t unused = 0;
    RegisterReadByte(0, &unused);
    AutoConfigure();  // its status is not reported: an object is built in any case
}

VxStatus VxAudioHidDev3140::DeviceGetFirmwareVersionString(char* buffer, std::uint32_t size) {
    return DeviceCopyString(buffer, size, "00.33.00.00",
                            "VxAudioHidDev3140::DeviceGetFirmwareVersionString");
}

VxStatus VxAudioHidDev3140::DeviceGetChipVersionString(char* buffer, std::uint32_t size) {
    return DeviceCopyString(buffer, size, "B0", "VxAudioHidDev3140::DeviceGetChipVersionString");
}

VxStatus VxAudioHidDev3140::DeviceGetChipCodeString(char* buffer, std::uint32_t size) {
    return DeviceCopyString(buffer, size, "VX3140", "VxAudioHidDev3140::DeviceGetChipCodeString");
}

VxStatus VxAudioHidDev3140::DeviceGetFirmwareVersion(VxVersion* version) {
    if (version == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    *version = kFirmwareVersion;
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDev3140::DeviceGetChipVersion(std::uint8_t* version) {
    if (version == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    *version = kChipVersion;
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDev3140::DeviceGetChipId(std::uint32_t* id) {
    if (id == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    *id = kChipId;
    return VXSTATUS_OK;
}

VxStatus VxAudioHidDev3140::DeviceSoftwareReset() {
    if (softwareResetEnabled_ == 0) {
        return VXSTATUS_NOT_IMPLEMENTED;
    }
    return RegisterSetBit(kLoaderFlag, kResetBit);
}

VxStatus VxAudioHidDev3140::EepromPatch(std::uint32_t options, const char16_t* path,
                                        VxMemoryReport* report) {
    return EepromPatchWithLayout({VXDEV_3140, true, true}, options, path, report);
}

// Loads the loader once per object: the hook, scratch and status areas must take what is
// written to them, the loaded program must show exactly the one byte a running loader changes,
// and the loader must report "L" "L" and the EEPROM's size code. Then the EEPROM is writable.
VxStatus VxAudioHidDev3140::EepromPrepareForPatch() {
    if (IsMemoryWritable(0) != 0) {
        return VXSTATUS_OK;
    }
    VxStatus status = FillAndCheck(kHookArea, kHookBytes, kHookFill);
    if (status == VXSTATUS_OK) {
        status = FillAndCheck(kScratchArea, kScratchBytes, 0x00);
    }
    if (status == VXSTATUS_OK) {
        status = FillAndCheck(kLoaderStatus, 3, 0xFF);
    }
    if (status == VXSTATUS_OK) {
        status = LoadLoader();
    }
    if (status == VXSTATUS_OK) {
        status = WaitForLoader();
    }
    if (status != VXSTATUS_OK) {
        return status;
    }
    Descriptor(0).access |= VXMEMACC_WRITE;
    status = ReadEepromHead();
    softwareResetEnabled_ = 1;
    return status;
}

// Fills chip memory and reads it back: a byte that did not take the value means the memory
// cannot be patched.
VxStatus VxAudioHidDev3140::FillAndCheck(std::uint32_t address, std::uint32_t count,
                                         std::uint8_t value) {
    if (VxStatus status = MemoryFill(1, address, count, value); status != VXSTATUS_OK) {
        return status;
    }
    std::array<std::uint8_t, kHookBytes> back{};
    VxStatus status = MemoryRead(1, 0, address, count, back.data(), count, nullptr);
    if (status != VXSTATUS_OK) {
        return status;
    }
    const auto end = back.begin() + count;
    return std::all_of(back.begin(), end, [value](std::uint8_t b) { return b == value; })
               ? VXSTATUS_OK
               : VXSTATUS_MEMORY_NOT_PATCHABLE;
}

// Writes the program and the patch points, then compares the check set: a running loader has
// set its flag byte from 0 to 1, and nothing else may differ.
VxStatus VxAudioHidDev3140::LoadLoader() {
    const auto& load = trelvane::kVx3140LoaderLoad;
    VxStatus status = ApplyPatch(1, VXPATCH_WRITE | VXPATCH_VERIFY, nullptr, load.data(),
                                 static_cast<std::uint32_t>(load.size()), nullptr);
    if (status != VXSTATUS_OK) {
        return status;
    }
    const auto& check = trelvane::kVx3140LoaderCheck;
    VxMemoryReport report{};
    report.size = sizeof report;
    status = ApplyPatch(1, VXPATCH_VERIFY, nullptr, check.data(),
                        static_cast<std::uint32_t>(check.size()), &report);
    if (status != VXSTATUS_OK) {
        return status;
    }
    const trelvane::MismatchEntry& first = report.mismatches[0];
    const bool started = report.verified == 1 && report.verificationErrors == 1 &&
                         first.address == kLoaderFlag && first.expected == 0x00 &&
                         first.actual == 0x01;
    return started ? VXSTATUS_OK : VXSTATUS_MEMORY_NOT_PATCHABLE;
}

// The loader answers with "L" "L" and the EEPROM's size code; 0xFF in place of the code means
// it could not tell the size (yet).
VxStatus VxAudioHidDev3140::WaitForLoader() {
    for (std::uint32_t attempt = 1; attempt <= kMaxStatusReads; ++attempt) {
        std::array<std::uint8_t, 3> answer{};
        if (MemoryRead(1, 0, kLoaderStatus, 3, answer.data(), 3, nullptr) != VXSTATUS_OK) {
            return VXSTATUS_MEMORY_NOT_PATCHABLE;
        }
        if (answer[0] == 'L' && answer[1] == 'L') {
            if (answer[2] != 0xFF) {
                eepromSize_ = EepromSizeFromCode(answer[2]);
                return VXSTATUS_OK;
            }
            eepromSize_ = -1;
        }
        platform::SleepMs(kStatusPauseMs);
    }
    return VXSTATUS_MEMORY_NOT_PATCHABLE;
}

// What the EEPROM holds now that it can be reached: detected and valid as its first two bytes
// say.
VxStatus VxAudioHidDev3140::ReadEepromHead() {
    std::array<std::uint8_t, 2> head{};
    if (VxStatus status = EepromRead(0, 2, head.data(), 2, nullptr); status != VXSTATUS_OK) {
        return status;
    }
    eepromHeader_.magic = head[0];
    eepromHeader_.sizeCode = head[1];
    const auto absent = [](std::uint8_t b) { return b == 0x00 || b == 0xFF; };
    if (absent(head[0]) || absent(head[1])) {
        // A blank EEPROM: the loader has found it and told its size, so it can be written.
        if (eepromSize_ > 0) {
            config_[Index::kEepromDetected] = 1;
            VxLogText(VXLOG_CON, kLabel, "EEPROM is detected by the loader");
        }
    } else {
        config_[Index::kEepromDetected] = 1;
        VxLogText(VXLOG_CON, kLabel, "EEPROM is detected");
        if (head[0] == 0x4C) {
            VxLogText(VXLOG_CON, kLabel, "EEPROM is valid");
            config_[Index::kEepromValid] = 1;
            VxLogValue(VXLOG_CON, kLabel, eepromSize_);
        }
    }
    return VXSTATUS_OK;
}
