// SPDX-License-Identifier: MIT
#include "devlib/Discovery.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "devlib/DeviceTables.h"
#include "devlib/TextConvert.h"
#include "devlib/VxAudioHidDevice.h"
#include "devlib/VxLog.h"
#include "platform/FileOpen.h"
#include "platform/LastError.h"

namespace {

constexpr std::uint32_t kCon = VXLOG_CON;
constexpr std::uint32_t kConError = VXLOG_CON | VXLOG_ERROR | VXLOG_OSERROR;
constexpr std::uint32_t kSignatureIndex = 41;
constexpr std::size_t kSignatureChars = 127;

// The device the library returned last, which it holds a reference of, and the notification
// registration: one each for the library, taken and changed under one lock, so that threads
// that connect to boards of their own side by side never see half a change.
std::mutex g_stateMutex;
IVxAudioHidDev* g_currentDevice = nullptr;
platform::HidNotificationId g_notification = 0;

// Makes `device` the current device; the one before loses the library's reference (outside
// the lock: its release may close its interfaces).
IVxAudioHidDev* SetCurrentDevice(IVxAudioHidDev* device) {
    IVxAudioHidDev* previous = nullptr;
    {
        std::lock_guard lock(g_stateMutex);
        previous = std::exchange(g_currentDevice, device);
    }
    if (previous != nullptr) {
        previous->Release();
    }
    return device;
}

platform::HidBackend& Hid() {
    return platform::CurrentHidBackend();
}

void LogValue(const char* label, std::int64_t value) {
    VxLogValue(kCon, label, static_cast<std::int32_t>(value));
}

// One interface as discovery sees it while it decides whether to use it.
struct Candidate {
    std::string path;
    VxHidInterfaceInfo info;
};

// The state of one Connect call.
struct Search {
    VxDeviceType requestedType;
    std::uint16_t requestedVendor;
    std::uint16_t requestedProduct;
    std::shared_ptr<platform::DeviceMutex> mutex;
    std::string onlyPath;  // when set, the device must be found on this interface
    VxStatus status = VXSTATUS_OK;
    bool found = false;
    VxDeviceType type = VXDEV_ANY;
    std::uint32_t connectFlags = 0;
    std::uint16_t foundVendor = 0;
    std::uint16_t foundProduct = 0;
    std::string foundBoard{};  // the board the device was found on, empty when unknown
    IVxAudioHidDev* device = nullptr;
};

// Two interfaces with the same vendor and product ID belong to one device unless the system
// tells them apart as two boards: two boards of one model are two devices, never one device
// with the other's interfaces.
bool SameBoard(const std::string& board, const std::string& other) {
    return board.empty() || other.empty() || board == other;
}

void CloseHandle(platform::HidHandle& handle) {
    if (handle != platform::kInvalidHidHandle) {
        Hid().Close(handle);
        handle = platform::kInvalidHidHandle;
    }
}

void LogInterface(const Candidate& c) {
    const VxHidInterfaceInfo& i = c.info;
    VxLog(kCon, "Found HID device");
    VxLogWide(kCon, "  Device path", i.devicePath.c_str());
    LogValue("  VendorID", i.vendorId);
    LogValue("  ProductID", i.productId);
    LogValue("  VersionNumber", i.versionNumber);
    LogValue("  Usage page", i.caps.usagePage);
    LogValue("  Usage", i.caps.usage);
    LogValue("  FeatureReportByteLength", i.caps.featureReportLength);
    LogValue("  InputReportByteLength", i.caps.inputReportLength);
    LogValue("  OutputReportByteLength", i.caps.outputReportLength);
}

// Opens the interface for queries and reads its identifiers and capabilities; false skips it.
bool QueryInterfaceDetails(Candidate& c) {
    VxLogWide(kCon, "  Device path", c.info.devicePath.c_str());
    c.info.deviceHandle = Hid().Open(c.path, platform::HidAccess::kQuery, false);
    LogValue("CreateFile(Device)", c.info.deviceHandle);
    if (c.info.deviceHandle == platform::kInvalidHidHandle) {
        VxLog(kConError, "CreateFile(Device)");
        return false;
    }
    VxLog(kCon, "HidD_GetAttributes()");
    platform::HidAttributes attributes;
    if (!Hid().GetAttributes(c.info.deviceHandle, attributes)) {
        VxLog(kConError, "HidD_GetAttributes");
        return false;
    }
    c.info.vendorId = attributes.vendorId;
    c.info.productId = attributes.productId;
    c.info.versionNumber = attributes.versionNumber;
    VxLog(kCon, "HidD_GetPreparsedData()");
    VxLog(kCon, "HidP_GetCaps()");
    bool capsRead = Hid().GetCaps(c.info.deviceHandle, c.info.caps);
    if (!capsRead) {
        VxLog(kConError, "HidP_GetCaps");
    }
    VxLog(kCon, "HidD_FreePreparsedData()");
    return capsRead;
}

// String 41 tells the families apart; false when the device has none.
bool ReadSignature(platform::HidHandle handle, std::u16string& signature) {
    std::array<char16_t, kSignatureChars> buffer{};
    if (!Hid().GetString(handle, platform::HidString::kIndexed, kSignatureIndex, buffer)) {
        return false;
    }
    buffer.back() = u'\0';
    signature.assign(buffer.data());
    return true;
}

// The USB serial number of the interface's device; empty when it gives none.
std::u16string ReadSerialNumber(platform::HidHandle handle) {
    std::array<char16_t, kSignatureChars> buffer{};
    if (!Hid().GetString(handle, platform::HidString::kSerialNumber, 0, buffer)) {
        return {};
    }
    buffer.back() = u'\0';
    return buffer.data();
}

bool SignatureMatches(bool read, std::u16string_view signature, const VxDeviceTypeInfo& row) {
    if (!read) {
        return row.signatureRequired == 0;
    }
    std::u16string_view prefix(row.signaturePrefix, row.signatureLength);
    return signature.substr(0, prefix.size()) == prefix;
}

bool IsForcedType(VxDeviceType row, std::uint16_t vendorId, std::uint16_t productId) {
    return row == VXDEV_3140 && vendorId == trelvane::kForced441xIds.vendorId &&
           productId == trelvane::kForced441xIds.productId;
}

// Tests the rows of the device-type table against the interface, in order, until the
// requested device is found.
void MatchDeviceType(Search& s, const Candidate& c) {
    std::u16string signature;
    bool signatureRead = ReadSignature(c.info.deviceHandle, signature);
    if (!signatureRead) {
        VxLog(kCon, "  HidD_GetIndexedString(41) is undefined");
    }
    for (VxDeviceType row = 0; row < trelvane::kDeviceTypeCount && !s.found; ++row) {
        const VxDeviceTypeInfo& info = trelvane::DeviceTypeRow(row);
        if (!trelvane::CapsMatch(c.info.caps, info)) {
            continue;
        }
        bool match = SignatureMatches(signatureRead, signature, info);
        LogValue("  Device signature match", match ? 1 : 0);
        if (!match) {
            continue;
        }
        VxDeviceType type = row;
        LogValue("  Device type (initial)", type);
        bool vendorMatch = s.requestedVendor == 0 || s.requestedVendor == c.info.vendorId;
        LogValue("  VendorIDMatch", vendorMatch);
        bool productMatch = s.requestedProduct == 0 || s.requestedProduct == c.info.productId;
        LogValue("  ProductIDMatch", productMatch);
        std::uint32_t flags = 0;
        if (IsForcedType(row, c.info.vendorId, c.info.productId)) {
            type = VXDEV_441X;
            flags = VXCONNECT_FORCED_441X;
            LogValue("  Device type forced to VX3140-like VX441x", 1);
        }
        LogValue("  Device type (final)", type);
        bool typeMatch = s.requestedType == VXDEV_ANY || s.requestedType == type;
        LogValue("  DevTypeMatch", typeMatch);
        s.found = vendorMatch && productMatch && typeMatch;
        LogValue("  DeviceFound", s.found);
        if (s.found) {
            s.type = type;
            s.connectFlags = flags;
            s.foundVendor = c.info.vendorId;
            s.foundProduct = c.info.productId;
            s.foundBoard = Hid().BoardOf(c.path);
        }
    }
}

// Opens the report handles of a used interface; the interface the device was found on gets
// completion signalling, further ones do not.
bool OpenReportHandles(Candidate& c, bool first) {
    VxLog(kCon, "CreateEvent()");
    VxLog(kCon, "CreateFile(WriteReport)");
    c.info.writeHandle = Hid().Open(c.path, platform::HidAccess::kWrite, first);
    if (c.info.writeHandle == platform::kInvalidHidHandle) {
        VxLog(kConError, "CreateFile(WriteReport)");
        return false;
    }
    VxLog(kCon, "CreateFile(ReadReport)");
    c.info.readHandle = Hid().Open(c.path, platform::HidAccess::kRead, first);
    if (c.info.readHandle == platform::kInvalidHidHandle) {
        VxLog(kConError, "CreateFile(ReadReport)");
        if (!Hid().Close(c.info.writeHandle)) {
            VxLog(kConError, "CloseHandle(hWrite)");
        }
        c.info.writeHandle = platform::kInvalidHidHandle;
        return false;
    }
    return true;
}

// Hands a used interface to the device object, building the object for the first one.
// Returns whether the object kept the interface.
bool KeepInterface(Search& s, Candidate& c) {
    c.info.deviceType = s.type;
    c.info.connectFlags = s.connectFlags;
    if (s.device != nullptr) {
        s.status = s.device->DeviceAddHidInterface(&c.info);
        return s.status == VXSTATUS_OK;
    }
    c.info.mutex = s.mutex;
    s.device = trelvane::Family(s.type).create(s.connectFlags, c.info);
    if (s.device == nullptr) {
        s.status = VXSTATUS_NO_MEMORY;
        return false;
    }
    s.device->AddRef();
    return true;
}

void ReleaseInterface(Candidate& c) {
    if (c.info.deviceHandle != platform::kInvalidHidHandle) {
        VxLog(kCon, "CloseHandle(Device)");
        if (!Hid().Close(c.info.deviceHandle)) {
            VxLog(kConError, "CloseHandle(hDevice)");
        }
        c.info.deviceHandle = platform::kInvalidHidHandle;
    }
    CloseHandle(c.info.writeHandle);
    CloseHandle(c.info.readHandle);
}

void HandleInterface(Search& s, const std::string& path) {
    VxLog(kCon, "SetupDiGetDeviceInterfaceDetail(#1)");
    VxLog(kCon, "SetupDiGetDeviceInterfaceDetail(#2)");
    Candidate c{path, {}};
    c.info.devicePath = trelvane::Utf8ToUtf16(path);
    bool used = false;
    if (QueryInterfaceDetails(c)) {
        LogInterface(c);
        bool first = !s.found;
        if (first) {
            MatchDeviceType(s, c);
            used = s.found;
        } else {
            used = c.info.vendorId == s.foundVendor && c.info.productId == s.foundProduct &&
                   SameBoard(s.foundBoard, Hid().BoardOf(path));
        }
        used = used && OpenReportHandles(c, first);
    }
    if (!used || !KeepInterface(s, c)) {
        ReleaseInterface(c);
        if (s.device == nullptr) {
            // The interface the device was found on failed: skip it and go on looking, so
            // that a further interface of the same device never stands in for it.
            s.found = false;
        }
    }
    VxLog(kCon, "free(hidDetailData)");
}

// Moves the path to the front of the list, the others keeping their order; false when it is
// not in the list.
bool PutFirst(std::vector<std::string>& paths, const std::string& path) {
    const auto it = std::find(paths.begin(), paths.end(), path);
    if (it == paths.end()) {
        return false;
    }
    std::rotate(paths.begin(), it, it + 1);
    return true;
}

void Enumerate(Search& s) {
    VxLog(kCon, "HidD_GetHidGuid()");
    VxLog(kCon, "SetupDiGetClassDevs()");
    std::vector<std::string> paths;
    if (!Hid().EnumerateInterfaces(paths)) {
        VxLog(kConError, "SetupDiGetClassDevs");
        s.status = VXSTATUS_SYSTEM_ERROR;
        return;
    }
    if (!s.onlyPath.empty() && !PutFirst(paths, s.onlyPath)) {
        return;
    }
    for (std::size_t index = 0; s.status == VXSTATUS_OK; ++index) {
        LogValue("------- Device # ", static_cast<std::int64_t>(index));
        VxLog(kCon, "SetupDiEnumDeviceInterfaces()");
        if (index >= paths.size()) {
            VxLog(kCon, "SetupDiEnumDeviceInterfaces: last device");
            break;
        }
        HandleInterface(s, paths[index]);
        if (!s.onlyPath.empty() && !s.found) {
            break;  // the interface asked for is not a device's
        }
    }
    VxLog(kCon, "SetupDiDestroyDeviceInfoList()");
}

IVxAudioHidDev* RunSearch(Search& s, VxStatus* status) {
    VxLog(kCon, "====== Lib Version: 1.0.45.0");
    VxLog(kCon, "Connect()");
    VxLog(kCon, "CreateMutex()");
    Enumerate(s);
    if (s.status == VXSTATUS_OK && !s.found) {
        VxLog(kCon, "Requested Velisant HID Audio device is not found");
        s.status = VXSTATUS_DEVICE_NOT_FOUND;
    }
    if (status != nullptr) {
        *status = s.status;
    }
    return s.device;
}

}  // namespace

IVxAudioHidDev* Connect(VxDeviceType type, std::uint16_t vendorId, std::uint16_t productId,
                        VxStatus* status) {
    Search s{type, vendorId, productId, std::make_shared<platform::DeviceMutex>(), {}};
    return RunSearch(s, status);
}

IVxAudioHidDev* trelvane::ConnectAtPath(const std::string& path, VxStatus* status) {
    VxDisconnect();
    Search s{VXDEV_ANY, 0, 0, std::make_shared<platform::DeviceMutex>(), path};
    return SetCurrentDevice(RunSearch(s, status));
}

IVxAudioHidDev* VxConnectByType(VxDeviceType type, VxStatus* status) {
    VxDisconnect();
    return SetCurrentDevice(Connect(type, 0, 0, status));
}

VxStatus VxCheckPatchFile(const char16_t* path, S37File* summary) {
    // A bare object: no interface, no device type. It owns itself through its reference.
    auto* checker = new (std::nothrow) VxAudioHidDevice();
    if (checker == nullptr) {
        return VXSTATUS_FILE_OPEN_ERROR;
    }
    const VxStatus status = checker->CheckPatchFile(path, summary);
    checker->Release();
    return status;
}

IVxAudioHidDev* VxConnectFirst(VxStatus* status) {
    return VxConnectByType(VXDEV_ANY, status);
}

VxStatus VxDisconnect() {
    SetCurrentDevice(nullptr);
    return VXSTATUS_OK;
}

const char16_t* VxGetLibraryName() {
    return u"VxAudioHidLib";
}

VxStatus VxRegisterDeviceNotification(void* context, trelvane::DeviceChangeCallback callback) {
    if (callback == nullptr) {
        return VXSTATUS_INVALID_HANDLE;
    }
    platform::HidNotificationId id = Hid().RegisterNotifications(
        [context, callback](platform::HidChange change, const std::string& path) {
            std::u16string widePath = trelvane::Utf8ToUtf16(path);
            callback(context,
                     change == platform::HidChange::kArrival ? trelvane::DeviceChange::kArrival
                                                             : trelvane::DeviceChange::kRemoval,
                     widePath.c_str());
        });
    if (id == 0) {
        VxLog(VXLOG_CON | VXLOG_ERROR | VXLOG_OSERROR, "RegisterDeviceNotification()");
        return VXSTATUS_SYSTEM_ERROR;
    }
    std::lock_guard lock(g_stateMutex);
    g_notification = id;
    return VXSTATUS_OK;
}

VxStatus VxUnregisterDeviceNotification() {
    std::lock_guard lock(g_stateMutex);
    if (g_notification == 0) {
        return VXSTATUS_OK;
    }
    if (!Hid().UnregisterNotifications(g_notification)) {
        VxLog(VXLOG_CON | VXLOG_ERROR | VXLOG_OSERROR, "UnregisterDeviceNotification()");
        return VXSTATUS_SYSTEM_ERROR;
    }
    g_notification = 0;
    return VXSTATUS_OK;
}

std::uint64_t VxGetFileSize(const char16_t* path) {
    if (path == nullptr) {
        return 0;
    }
    std::FILE* file = platform::OpenFileForReading(trelvane::FileNamePath(path));
    if (file == nullptr) {
        return 0;
    }
    std::uint64_t size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long position = std::ftell(file);
        size = position > 0 ? static_cast<std::uint64_t>(position) : 0;
        std::fseek(file, 0, SEEK_SET);
    }
    std::fclose(file);
    return size;
}

VxDeviceType trelvane::MatchInterfaceType(const platform::HidCaps& caps, bool signatureRead,
                                          std::u16string_view signature, std::uint16_t vendorId,
                                          std::uint16_t productId) {
    for (VxDeviceType row = 0; row < trelvane::kDeviceTypeCount; ++row) {
        const VxDeviceTypeInfo& info = trelvane::DeviceTypeRow(row);
        if (trelvane::CapsMatch(caps, info) && SignatureMatches(signatureRead, signature, info)) {
            return IsForcedType(row, vendorId, productId) ? VXDEV_441X : row;
        }
    }
    return VXDEV_ANY;
}

namespace {

bool CapsMatchAnyRow(const platform::HidCaps& caps) {
    for (VxDeviceType row = 0; row < trelvane::kDeviceTypeCount; ++row) {
        if (trelvane::CapsMatch(caps, trelvane::DeviceTypeRow(row))) {
            return true;
        }
    }
    return false;
}

// Whether opening the interface for reports, as a connection would, is refused for lack of
// access. The handles are closed again at once.
// Whether opening the interface for reports is refused; `error` gets the system's error then.
bool ReportAccessDenied(const std::string& path, int& error) {
    for (platform::HidAccess access : {platform::HidAccess::kWrite, platform::HidAccess::kRead}) {
        const platform::HidHandle handle = Hid().Open(path, access, false);
        if (handle == platform::kInvalidHidHandle) {
            if (platform::GetLastError() == platform::ERROR_ACCESS_DENIED) {
                error = platform::LastErrno();
                return true;
            }
            continue;
        }
        Hid().Close(handle);
    }
    return false;
}

}  // namespace

VxStatus trelvane::ListInterfaces(std::vector<trelvane::InterfaceSummary>& interfaces) {
    interfaces.clear();
    std::vector<std::string> paths;
    if (!Hid().EnumerateInterfaces(paths)) {
        return VXSTATUS_SYSTEM_ERROR;
    }
    // The devices found so far, one per board, with the interfaces each would hold.
    struct Listed {
        std::uint16_t vendor;
        std::uint16_t product;
        std::string board;
        int held;
    };
    std::vector<Listed> devices;
    for (const std::string& path : paths) {
        trelvane::InterfaceSummary summary;
        summary.path = path;
        summary.board = Hid().BoardOf(path);
        bool reportsDenied = false;  // a connection would skip the interface
        platform::HidHandle handle = Hid().Open(path, platform::HidAccess::kQuery, false);
        platform::HidAttributes attributes;
        summary.readable = handle != platform::kInvalidHidHandle &&
                           Hid().GetAttributes(handle, attributes) &&
                           Hid().GetCaps(handle, summary.caps);
        if (summary.readable) {
            summary.vendorId = attributes.vendorId;
            summary.productId = attributes.productId;
            summary.versionNumber = attributes.versionNumber;
            summary.serialNumber = ReadSerialNumber(handle);
            summary.signatureRead = ReadSignature(handle, summary.signature);
            const bool signatureDenied =
                !summary.signatureRead && platform::GetLastError() == platform::ERROR_ACCESS_DENIED;
            summary.accessErrno = signatureDenied ? platform::LastErrno() : 0;
            if (CapsMatchAnyRow(summary.caps)) {
                reportsDenied = ReportAccessDenied(path, summary.accessErrno);
                summary.accessDenied = signatureDenied || reportsDenied;
            }
            summary.matchedType =
                trelvane::MatchInterfaceType(summary.caps, summary.signatureRead, summary.signature,
                                             summary.vendorId, summary.productId);
        }
        if (handle != platform::kInvalidHidHandle) {
            Hid().Close(handle);
        }
        const auto owner = std::find_if(devices.begin(), devices.end(), [&](const Listed& d) {
            return summary.readable && summary.vendorId == d.vendor &&
                   summary.productId == d.product && SameBoard(d.board, summary.board);
        });
        if (reportsDenied) {
            // Neither a device nor one of its interfaces: a connection skips it.
        } else if (owner != devices.end()) {
            summary.role = owner->held < trelvane::kMaxInterfaces
                               ? trelvane::InterfaceRole::kFurther
                               : trelvane::InterfaceRole::kBeyond;
            owner->held += owner->held < trelvane::kMaxInterfaces ? 1 : 0;
        } else if (summary.matchedType != VXDEV_ANY) {
            summary.role = trelvane::InterfaceRole::kDevice;
            devices.push_back({summary.vendorId, summary.productId, summary.board, 1});
        }
        interfaces.push_back(std::move(summary));
    }
    return VXSTATUS_OK;
}

std::optional<trelvane::InterfaceSummary> trelvane::FindInaccessibleDevice() {
    std::vector<InterfaceSummary> interfaces;
    if (ListInterfaces(interfaces) != VXSTATUS_OK) {
        return std::nullopt;
    }
    for (InterfaceSummary& summary : interfaces) {
        if (summary.accessDenied) {
            return std::move(summary);
        }
    }
    return std::nullopt;
}
