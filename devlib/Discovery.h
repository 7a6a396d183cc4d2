// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devlib/IVxAudioHidDev.h"

// Finding the device among all HID interfaces, the library's current device, and HID arrival
// and removal notifications.

// Finds the first device of the requested type (VXDEV_ANY for any) and vendor and product ID
// (0 matches any), opens it and builds its device object. The object carries two references;
// it may come back together with a nonzero status (a fifth interface, a failed clean-up), and
// callers use it whenever one is returned.
IVxAudioHidDev* Connect(VxDeviceType type, std::uint16_t vendorId, std::uint16_t productId,
                        VxStatus* status);

// Releases the current device, connects to any device and makes it the current one. The
// caller owns one reference of the result and releases it itself.
IVxAudioHidDev* VxConnectFirst(VxStatus* status);

// The same for a given device type.
IVxAudioHidDev* VxConnectByType(VxDeviceType type, VxStatus* status);

// Releases the library's reference to the current device. Always 0.
VxStatus VxDisconnect();

// Checks an S-record firmware file without any device: the summary of what it holds and which
// family it is for (its caller sets the summary's size field). 26 when no object can be made.
VxStatus VxCheckPatchFile(const char16_t* path, S37File* summary);

// "VxAudioHidLib": the name other programs of this library lock on.
const char16_t* VxGetLibraryName();

namespace trelvane {

enum class DeviceChange : std::int32_t {
    kArrival = 0,
    kRemoval = 1,
};

// Receives arrival and removal notifications of HID interfaces with their paths.
using DeviceChangeCallback = void (*)(void* context, DeviceChange change, const char16_t* path);

}  // namespace trelvane

// Registers the callback for HID arrival and removal notifications: 8 without a callback, 2
// when the system refuses. A second registration replaces the remembered one.
VxStatus VxRegisterDeviceNotification(void* context, trelvane::DeviceChangeCallback callback);

// Cancels the registration: 0 when there is none; 2 (registration kept) when cancelling fails.
VxStatus VxUnregisterDeviceNotification();

// The size of a file in bytes; 0 when it cannot be opened or measured.
std::uint64_t VxGetFileSize(const char16_t* path);

namespace trelvane {

// The device type whose row matches an interface's capabilities and signature (string 41,
// when it could be read), with the forced-type rule applied; VXDEV_ANY when no row matches.
VxDeviceType MatchInterfaceType(const platform::HidCaps& caps, bool signatureRead,
                                std::u16string_view signature, std::uint16_t vendorId,
                                std::uint16_t productId);

// Like VxConnectFirst, but the device must be found on the interface with this path (its
// further interfaces may come before or after it in the system's list): the connection to one
// device that just arrived when others are present too. 3 when the path is gone or is not a
// supported device's interface.
IVxAudioHidDev* ConnectAtPath(const std::string& path, VxStatus* status);

// The transport status of the first report that went unanswered while the device object found
// out what the device is (0 when detection heard every answer): what it then concluded is not
// the device's word, and the operations that rely on it refuse with this status.
VxStatus DetectionFault(IVxAudioHidDev& device);

// What an interface would be to a connection that accepts any device.
enum class InterfaceRole {
    kNone,
    kDevice,   // the interface a device (a board) would be found on; a connection takes the
               // first one unless told which
    kFurther,  // a further interface of that device (same vendor and product ID, same board)
    kBeyond,   // one more, beyond the four interfaces a device object holds: not used
};

// One present HID interface, as a listing shows it.
struct InterfaceSummary {
    std::string path;
    std::string board;      // the physical device it belongs to, empty when the system cannot tell
    bool readable = false;  // attributes and capabilities could be read
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t versionNumber = 0;
    platform::HidCaps caps;
    std::u16string serialNumber;  // the USB serial number, empty when the device gives none
    bool signatureRead = false;
    std::u16string signature;
    VxDeviceType matchedType = VXDEV_ANY;
    InterfaceRole role = InterfaceRole::kNone;
    // The interface looks like one the library talks to (its capabilities match a device-type
    // row), but the system refused access to it: opening it for reports, or reading its
    // signature, failed with an access-denied error.
    bool accessDenied = false;
    int accessErrno = 0;  // the system's own error behind accessDenied (errno), 0 if unknown
};

// Lists every present HID interface without connecting or logging; 2 when the system's list
// cannot be had. An interface of a supported kind is opened for reports and closed again at
// once, to tell whether access to it is denied.
VxStatus ListInterfaces(std::vector<InterfaceSummary>& interfaces);

// After a connection found no device: the first interface of a supported device that is present
// but may not be opened, so that the user hears why rather than "not found". None when there is
// none, or when the interfaces cannot be listed.
std::optional<InterfaceSummary> FindInaccessibleDevice();

}  // namespace trelvane
