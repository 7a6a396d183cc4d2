#include "cli/DeviceConnection.h"

#include "cli/Report.h"
#include "devlib/DeviceTables.h"

namespace cli {

void DeviceChoice::AddOption(CLI::App* command) {
    command->add_option("--device-type", familyName_,
                        "Connect only to this family (" + trelvane::FamilyNameList() + ")");
}

int DeviceChoice::Run(const std::function<int(IVxAudioHidDev&)>& run) const {
    VxDeviceType type = VXDEV_ANY;
    if (!familyName_.empty()) {
        type = trelvane::DeviceTypeFromName(familyName_.c_str());
        if (type == VXDEV_ANY) {
            return ReportUsageError("unknown device type '" + familyName_ + "'");
        }
    }
    DeviceConnection connection(type);
    if (connection.Device() == nullptr) {
        return ReportFailure("no device", connection.Status());
    }
    return run(*connection.Device());
}

std::optional<int> RefuseWithoutBridgedCodec(IVxAudioHidDev& device) {
    if (device.DeviceHasBridgedDevice() != 0) {
        return std::nullopt;
    }
    return ReportFailure("--bridge: no VX441x codec behind an I2C bridge",
                         VXSTATUS_DEVICE_NOT_FOUND);
}

}  // namespace cli
