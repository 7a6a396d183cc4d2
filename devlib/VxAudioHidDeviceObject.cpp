// SPDX-License-Identifier: MIT
// The object model of the device object: construction, reference counting, interface
// records, callbacks, configuration values and the small state queries.

#include "devlib/VxAudioHidDevice.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "devlib/DeviceTables.h"
#include "devlib/Discovery.h"
#include "devlib/TextConvert.h"
#include "devlib/VxLog.h"

// A null name matches nothing and is caught before the comparison.
bool trelvane::InterfaceNameEquals(const char* name, const char* expected) {
    return name != nullptr && trelvane::EqualsIgnoringAsciiCase(name, expected);
}

// The fault is kept in this class and not in the interface, hence the cast; for another
// implementation of the interface the answer is that there was no fault.
VxStatus trelvane::DetectionFault(IVxAudioHidDev& device) {
    auto* ours = dynamic_cast<VxAudioHidDevice*>(&device);
    return ours != nullptr ? ours->DetectionFault() : VXSTATUS_OK;
}

VxAudioHidDevice::VxAudioHidDevice() = default;

// The object owns the handles of the records it was given and closes them here, skipping those
// that were not opened. Copies handed out by DeviceGetHidInfo hold the same handle values, which
// must not be used after this.
VxAudioHidDevice::~VxAudioHidDevice() {
    platform::HidBackend& hid = platform::CurrentHidBackend();
    for (std::int32_t i = 0; i < interfaceCount_; ++i) {
        VxHidInterfaceInfo& info = interfaces_[static_cast<std::size_t>(i)];
        for (platform::HidHandle handle : {info.readHandle, info.writeHandle, info.deviceHandle}) {
            if (handle != platform::kInvalidHidHandle) {
                hid.Close(handle);
            }
        }
        info = VxHidInterfaceInfo{};
    }
    interfaceCount_ = 0;
}

// Completes a fresh object: stores the first interface record, then the type's table row,
// descriptors and configuration defaults. It must run before memory calls, whose checks and
// framing read these fields, and before other records are added, as report traffic uses index 0.
void VxAudioHidDevice::DeviceInit(VxDeviceType type, std::uint32_t connectFlags,
                                  const VxHidInterfaceInfo& info) {
    VxHidInterfaceInfo first = info;
    first.deviceType = type;
    first.connectFlags = connectFlags;
    DeviceAddHidInterface(&first);
    deviceType_ = type;
    const VxDeviceTypeInfo& row = trelvane::DeviceTypeRow(type);
    // Types without descriptors leave the array as it was; CheckMemoryAccess sees the null pointer
    // in the row and refuses before reading it.
    if (row.descriptors != nullptr) {
        descriptors_ = *row.descriptors;
    }
    typeRow_ = row;
    config_ = trelvane::ConfigDefaults(type);
}

// A match in any ASCII case hands out a new reference, which the caller must give back with
// Release. A null or other name gives null and leaves the count alone.
void* VxAudioHidDevice::QueryInterface(const char* name) {
    if (!trelvane::InterfaceNameEquals(name, "IVxAudioHidDev")) {
        return nullptr;
    }
    AddRef();
    // The cast comes before the conversion to void*, so the caller can turn the result straight
    // back into an IVxAudioHidDev pointer.
    return static_cast<IVxAudioHidDev*>(this);
}

std::int32_t VxAudioHidDevice::AddRef() {
    return ++references_;
}

std::int32_t VxAudioHidDevice::Release() {
    // Held in a local variable because the member is gone once the object has deleted itself.
    std::int32_t left = --references_;
    if (left == 0) {
        // The object owns itself through its reference count.
        delete this;
    }
    return left;
}

VxStatus VxAudioHidDevice::DeviceGetHidInfo(VxHidInterfaceInfo* info) {
    return DeviceGetHidInfoByIndex(0, info);
}

// Gives a copy, so changes made to it do not reach the object. The index is tested first: a bad
// index with a null pointer reports the index.
VxStatus VxAudioHidDevice::DeviceGetHidInfoByIndex(std::int32_t index, VxHidInterfaceInfo* info) {
    if (index < 0 || index >= interfaceCount_) {
        return VXSTATUS_INVALID_OPERATION;
    }
    if (info == nullptr) {
        return VXSTATUS_NULL_POINTER;
    }
    *info = interfaces_[static_cast<std::size_t>(index)];
    return VXSTATUS_OK;
}

// The record the object is created with comes first and lands at index 0, where it carries
// all report traffic; every later record takes the next free place.
VxStatus VxAudioHidDevice::DeviceAddHidInterface(const VxHidInterfaceInfo* info) {
    if (info == nullptr) {
        return VXSTATUS_NULL_POINTER;
    }
    // A full table refuses the record and keeps the existing ones; the handles of a refused record
    // stay with the caller, since the destructor closes stored records only.
    if (interfaceCount_ >= trelvane::kMaxInterfaces) {
        return VXSTATUS_NO_MEMORY;
    }
    interfaces_[static_cast<std::size_t>(interfaceCount_)] = *info;
    ++interfaceCount_;
    return VXSTATUS_OK;
}

// Copies the header kept in the object without reading the device. The caller's buffer must have
// room for the whole block, as no size is passed.
VxStatus VxAudioHidDevice::EepromGetHeader(std::uint8_t* header) {
    if (header == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    std::memcpy(header, eepromHeader_.block, sizeof eepromHeader_.block);
    return VXSTATUS_OK;
}

// The pointer leads into the stored record and ends with the object; it must not be freed. Without
// a record, or with an empty path, the result is null.
const char16_t* VxAudioHidDevice::DeviceGetPath() {
    const std::u16string& path = interfaces_[0].devicePath;
    return interfaceCount_ > 0 && !path.empty() ? path.c_str() : nullptr;
}

VxStatus VxAudioHidDevice::DeviceSoftwareReset() {
    return VXSTATUS_NOT_IMPLEMENTED;
}

// Both callbacks share one context, replaced only when a new one is given.
VxProgressCallback VxAudioHidDevice::InstallCallback(VxProgressCallback& slot, void* context,
                                                     VxProgressCallback callback) {
    // The old callback is returned so that the caller can put it back later; the old context is
    // not.
    VxProgressCallback previous = slot;
    slot = callback;
    if (context != nullptr) {
        callbackContext_ = context;
    }
    return previous;
}

// Called by the patch pass, which receives it when ApplyPatch starts, unlike the transfer
// callback, which TransferChunk calls after its chunks.
VxProgressCallback VxAudioHidDevice::SetProgressCallback(void* context,
                                                         VxProgressCallback callback) {
    return InstallCallback(progressCallback_, context, callback);
}

VxProgressCallback VxAudioHidDevice::SetTransferCallback(void* context,
                                                         VxProgressCallback callback) {
    return InstallCallback(transferCallback_, context, callback);
}

// This and the other EEPROM size and address queries return values kept in the object and cause no
// device traffic.
std::int32_t VxAudioHidDevice::EepromGetSize() {
    return eepromSize_;
}
VxStatus VxAudioHidDevice::EepromPrepareForPatch() {
    return VXSTATUS_OK;
}
std::int32_t VxAudioHidDevice::EepromGetStorageSize() {
    return eepromStorageSize_;
}
std::int32_t VxAudioHidDevice::EepromGetStorageAddress() {
    return eepromStorageAddress_;
}
std::int32_t VxAudioHidDevice::DeviceHasBridgedDevice() {
    return 0;
}
std::int32_t VxAudioHidDevice::DeviceIsSoftwareResetEnabled() {
    return softwareResetEnabled_;
}

// Answers 1 or 0 from the same access bit that CheckMemoryAccess tests for writes. An unknown
// device or memory type counts as not writable, and is sorted out before the descriptor is looked
// up.
std::int32_t VxAudioHidDevice::IsMemoryWritable(std::int32_t memoryType) {
    bool knownType = typeRow_.deviceType >= 0 && typeRow_.deviceType < trelvane::kDeviceTypeCount;
    if (!knownType || static_cast<std::uint32_t>(memoryType) >= trelvane::kMemoryTypes) {
        return 0;
    }
    return (Descriptor(memoryType).access & VXMEMACC_WRITE) != 0 ? 1 : 0;
}

// Only a failure of the transfer itself counts: an answer that says no is the device's word.
void VxAudioHidDevice::NoteTransportFault(VxStatus status) {
    const bool transportFault = status == VXSTATUS_SYSTEM_ERROR ||
                                status == VXSTATUS_DEVICE_READ_ERROR ||
                                status == VXSTATUS_DEVICE_WRITE_ERROR;
    // Keeps the first fault seen during detection; later ones do not replace it, and outside
    // detection nothing is recorded.
    if (detecting_ && transportFault && detectionFault_ == VXSTATUS_OK) {
        detectionFault_ = status;
    }
}

// A VX441x that discovery forced from a VX3140 cannot be reached this way at all: its refusal
// (the EEPROM size it could not tell) is the one that points the user to another tool.
VxStatus VxAudioHidDevice::RefuseAfterDetectionFault(const char* operation) {
    if ((interfaces_[0].connectFlags & VXCONNECT_FORCED_441X) != 0) {
        return VXSTATUS_OK;
    }
    // The fault is not cleared here, so further operations are refused and logged in the same way.
    // Without a fault the result is VXSTATUS_OK and the operation may go on.
    if (detectionFault_ != VXSTATUS_OK) {
        const std::string message =
            std::string(operation) +
            ": the device did not answer while it was detected; reconnect it";
        VxLogValue(VXLOG_CON | VXLOG_ERROR, message.c_str(), detectionFault_);
    }
    return detectionFault_;
}

std::int32_t VxAudioHidDevice::GetConfigValue(std::int32_t index) {
    using namespace trelvane::config;
    // The cast lets one comparison refuse negative indices too.
    if (static_cast<std::uint32_t>(index) >= trelvane::kConfigValues) {
        return -1;
    }
    // The chip number address is worked out on first use; 0 means that this has not happened yet.
    if (index != kChipNumberAddress || config_[kChipNumberAddress] != 0) {
        return config_[static_cast<std::size_t>(index)];
    }
    // Without a patch and a valid EEPROM the answer is -1, but it is not stored, so a later call
    // tries again.
    if (config_[kPatchPresent] != 1 || config_[kEepromValid] != 1) {
        return -1;
    }
    // The result is stored even if it is -1, and later calls then return it without reading the
    // device.
    config_[kChipNumberAddress] = DeriveChipNumberAddress();
    return config_[kChipNumberAddress];
}

// The EEPROM address of the chip number's digits: behind the firmware information string,
// which a pointer at the address of configuration value 0 locates, stand "VX" and a digit.
std::int32_t VxAudioHidDevice::DeriveChipNumberAddress() {
    // A setting of -1, a failed read or a pointer of 0 ends the search with -1.
    std::int32_t pointerAddress = config_[trelvane::config::kFirmwareInfoPointer];
    std::uint16_t pointer = 0;
    if (pointerAddress == -1 ||
        EepromReadWord(static_cast<std::uint32_t>(pointerAddress), &pointer) != VXSTATUS_OK ||
        pointer == 0) {
        return -1;
    }
    std::array<char, 100> text{};
    if (EepromReadString(pointer, text.data(), text.size()) != VXSTATUS_OK) {
        return -1;
    }
    // Steps over the string and its terminating zero: a string of 9 characters at 0x0100 puts the
    // mark at 0x010A and the digit, whose address is returned, at 0x010C.
    auto after = static_cast<std::uint16_t>(pointer + strnlen(text.data(), text.size()) + 1);
    std::array<std::uint8_t, 3> mark{};
    if (EepromRead(after, 3, mark.data(), 3, nullptr) != VXSTATUS_OK || mark[0] != 'V' ||
        mark[1] != 'X' || mark[2] < '0' || mark[2] > '9') {
        return -1;
    }
    return after + 2;
}

// Returns the previous value. A result of -1 is ambiguous: it stands for a bad index as well as
// for a stored -1. Setting the chip number address to 0 makes GetConfigValue derive it again.
std::int32_t VxAudioHidDevice::SetConfigValue(std::int32_t index, std::int32_t value) {
    if (static_cast<std::uint32_t>(index) >= trelvane::kConfigValues) {
        return -1;
    }
    std::int32_t old = config_[static_cast<std::size_t>(index)];
    config_[static_cast<std::size_t>(index)] = value;
    return old;
}
