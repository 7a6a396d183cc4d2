// SPDX-License-Identifier: MIT
#include "cli/DeviceConnection.h"

#include <array>
#include <cstdio>

#include "app/core/DevicePanel.h"
#include "cli/Report.h"
#include "devlib/DeviceTables.h"
#include "devlib/Discovery.h"
#include "devlib/TextConvert.h"
#include "platform/BoardFilter.h"

namespace cli {

// Carries a command from the --device-type text to a connected device and back to an exit code.
// The option fills the family name while the command line is parsed, so Run, which turns it into a
// type and connects, has to come after parsing. Run hands the device to the command's own function
// and combines its result with the state of the connection. The other functions describe the
// connected board for questions and output, or turn a missing device or codec into a failure.
void DeviceChoice::AddOption(CLI::App* command) {
    command
        ->add_option("--device-type", familyName_,
                     "Connect only to this family (" + trelvane::FamilyNameList() + ")")
        ->option_text("FAMILY");
}

int DeviceChoice::Run(const std::function<int(IVxAudioHidDev&)>& run) const {
    VxDeviceType type = VXDEV_ANY;
    if (!familyName_.empty()) {
        type = trelvane::DeviceTypeFromName(familyName_.c_str());
        // VXDEV_ANY is both the type for no option given and the answer for an unknown name, so it
        // means an error only inside this branch.
        if (type == VXDEV_ANY) {
            return ReportUsageError("unknown device type '" + familyName_ + "'");
        }
    }
    // The connection lives until Run returns and then releases the device, so `run` must not keep
    // the reference it is given.
    DeviceConnection connection(type);
    if (connection.Device() == nullptr) {
        return ReportNoDevice(connection.Status());
    }
    if (connection.Status() == VXSTATUS_NO_MEMORY) {
        // The object holds four interfaces; the connection says so but goes on with them.
        std::fprintf(stderr,
                     "trelvane-cli: warning: the device has more than the four HID interfaces a "
                     "connection holds; the further ones are not used (status 5)\n");
    }
    // What the command shows or does after a detection that went unanswered is incomplete (the
    // operations that rely on it refuse): the command still runs, and fails.
    const VxStatus fault = trelvane::DetectionFault(*connection.Device());
    if (fault != VXSTATUS_OK) {
        NoteFailure(
            "the device did not answer while it was being connected, so what it tells may be "
            "incomplete (unplug it, plug it in again and retry)",
            fault);
    }
    const int result = run(*connection.Device());
    // A fault only turns success into failure: a result of kExitOk becomes kExitFailure, while a
    // failure code from `run` is returned as it is.
    return fault != VXSTATUS_OK && result == kExitOk ? kExitFailure : result;
}

BoardIdentity IdentityOf(IVxAudioHidDev& device) {
    BoardIdentity identity;
    VxHidInterfaceInfo info;
    device.DeviceGetHidInfo(&info);
    identity.deviceType = trelvane::DeviceTypeName(info.deviceType);
    // The size is passed in bytes, not characters: 127 units of two bytes are 254.
    std::array<char16_t, 127> serial{};
    if (device.DeviceGetSerialNumberString(
            serial.data(), static_cast<std::uint32_t>(sizeof serial)) == VXSTATUS_OK) {
        // Ends the text inside the array whatever the call wrote, because the conversion gets only
        // a pointer and no length.
        serial.back() = u'\0';
        identity.serialNumber = trelvane::Utf16ToUtf8(serial.data());
    }
    if (const char16_t* path = device.DeviceGetPath(); path != nullptr) {
        identity.path = trelvane::Utf16ToUtf8(path);
    }
    return identity;
}

std::string DeviceLabel(IVxAudioHidDev& device) {
    const BoardIdentity identity = IdentityOf(device);
    std::string label = "the " + identity.deviceType + " device (";
    label += identity.serialNumber.empty() ? "no serial number" : "serial " + identity.serialNumber;
    if (!identity.path.empty()) {
        label += " at " + identity.path;
    }
    return label + ")";
}

int ReportNoDevice(VxStatus status) {
    if (status == VXSTATUS_DEVICE_NOT_FOUND) {
        // Asked before the board filter, so a device that is present but cannot be opened is
        // reported with its reason rather than as not found.
        if (const std::string why = trelvane::app::InaccessibleDeviceText(); !why.empty()) {
            return ReportFailure("no device: " + why);
        }
    }
    if (const platform::BoardFilter* filter = platform::BoardFilter::Current();
        filter != nullptr && status == VXSTATUS_DEVICE_NOT_FOUND) {
        return ReportFailure("no device " + filter->Wanted() + " (list shows the boards attached)",
                             status);
    }
    return ReportFailure("no device", status);
}

std::optional<int> RefuseWithoutBridgedCodec(IVxAudioHidDev& device) {
    if (device.DeviceHasBridgedDevice() != 0) {
        return std::nullopt;
    }
    return ReportFailure("--bridge: no VX441x codec behind an I2C bridge",
                         VXSTATUS_DEVICE_NOT_FOUND);
}

}  // namespace cli
