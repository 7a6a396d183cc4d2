// SPDX-License-Identifier: MIT
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>

#include "devlib/Discovery.h"

namespace cli {

// Connects to the device for one command and lets it go afterwards: the caller's reference
// and the library's current-device reference are both released.
class DeviceConnection {
  public:
    explicit DeviceConnection(VxDeviceType type) : device_(VxConnectByType(type, &status_)) {}
    // The device found on the interface with this path.
    explicit DeviceConnection(const std::string& path)
        : device_(trelvane::ConnectAtPath(path, &status_)) {}
    ~DeviceConnection() {
        if (device_ != nullptr) {
            device_->Release();
        }
        VxDisconnect();
    }
    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    IVxAudioHidDev* Device() const { return device_; }
    VxStatus Status() const { return status_; }

  private:
    VxStatus status_ = VXSTATUS_OK;
    IVxAudioHidDev* device_ = nullptr;
};

// The device a command works on: the first supported one, or the first of the family named
// with --device-type.
class DeviceChoice {
  public:
    void AddOption(CLI::App* command);

    // Connects and runs `run` on the device; an unknown family is a usage error, a missing
    // device a failure. Returns the exit code.
    int Run(const std::function<int(IVxAudioHidDev&)>& run) const;

    // --device-type was given.
    bool FamilyGiven() const { return !familyName_.empty(); }

  private:
    std::string familyName_;
};

// Which board a device object is: its family, its USB serial number (empty when it gives none)
// and the path of the interface it was found on.
struct BoardIdentity {
    std::string deviceType;
    std::string serialNumber;
    std::string path;
};
BoardIdentity IdentityOf(IVxAudioHidDev& device);

// The device as a question names it: "the VX441x device (serial A1 at /dev/hidraw3)", so that
// the user knows which board a change goes to.
std::string DeviceLabel(IVxAudioHidDev& device);

// No device to connect to: the failure with the connection's status, or, when a supported
// device is present but may not be opened, why and how to fix it. Returns the exit code.
int ReportNoDevice(VxStatus status);

// --bridge on a device that reaches no VX441x codec over I2C: the failure, as the window, which
// takes the bridge only when there is a codec behind it, would report it. None when there is one.
std::optional<int> RefuseWithoutBridgedCodec(IVxAudioHidDev& device);

}  // namespace cli
