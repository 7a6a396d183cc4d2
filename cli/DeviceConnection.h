#pragma once

#include "devlib/Discovery.h"

namespace cli {

// Connects to the device for one command and lets it go afterwards: the caller's reference
// and the library's current-device reference are both released.
class DeviceConnection {
  public:
    explicit DeviceConnection(VxDeviceType type) : device_(VxConnectByType(type, &status_)) {}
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

}  // namespace cli
