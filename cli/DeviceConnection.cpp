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

}  // namespace cli
