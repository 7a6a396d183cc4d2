// SPDX-License-Identifier: MIT
// The device connection and the device-information panel.

#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>

#include "app/gui/TrelvaneDlg.h"
#include "devlib/TextConvert.h"
#include "devlib/VxStatus.h"

using namespace trelvane::gui;
using trelvane::app::DevicePanel;
using trelvane::app::PanelItem;

namespace {

// The control that shows each item of the panel.
constexpr std::pair<PanelItem, int> kItemControls[] = {
    {PanelItem::kManufacturer, IDC_MANUFACTURER},
    {PanelItem::kProduct, IDC_PRODUCT},
    {PanelItem::kSerialNumber, IDC_SERIAL},
    {PanelItem::kFirmwareVersion, IDC_FIRMWARE_VERSION},
    {PanelItem::kPatchVersion, IDC_PATCH_VERSION},
    {PanelItem::kVendorId, IDC_VENDOR_ID},
    {PanelItem::kProductId, IDC_PRODUCT_ID},
    {PanelItem::kRevision, IDC_REVISION},
    {PanelItem::kConfiguration, IDC_CONFIGURATION},
    {PanelItem::kDevice, IDC_DEVICE},
    {PanelItem::kMemorySize, IDC_MEMORY_SIZE},
    {PanelItem::kFirmwareInfo, IDC_FIRMWARE_INFO},
};

QString FromUtf16(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

bool SamePathIgnoringCase(const std::u16string& a, const char16_t* b) {
    if (b == nullptr) {
        return false;
    }
    return FromUtf16(a).compare(QString::fromUtf16(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Connects as the device-type mode says. In the I2C-bridge mode a VX441x is taken first; when
// there is none, a VX6620 that reaches one over I2C stands in for it.
IVxAudioHidDev* CTrelvaneDlg::Connect(VxStatus& status) {
    switch (deviceTypeMode_) {
        case 1:
            return VxConnectByType(VXDEV_6620, &status);
        case 2: {
            if (IVxAudioHidDev* device = VxConnectByType(VXDEV_441X, &status)) {
                return device;
            }
            IVxAudioHidDev* device = VxConnectByType(VXDEV_6620, &status);
            if (device != nullptr && device->DeviceHasBridgedDevice() == 0) {
                device->Release();
                VxDisconnect();
                return nullptr;
            }
            i2cBridge_ = device != nullptr;
            return device;
        }
        default:
            return VxConnectFirst(&status);
    }
}

void CTrelvaneDlg::RefreshDevice() {
    MarkDisconnected(false, true);
    i2cBridge_ = false;
    VxStatus status = VXSTATUS_OK;
    IVxAudioHidDev* device = Connect(status);
    inaccessible_.clear();
    if (device == nullptr) {
        const bool notFound = status == VXSTATUS_DEVICE_NOT_FOUND;
        SetPicture(IDC_DEVICE_PICTURE, notFound ? IDB_NOT_FOUND : IDB_DISCONNECTED);
        // A device that is there but may not be opened is named, with the fix, not "not found".
        if (notFound) {
            inaccessible_ = trelvane::app::InaccessibleDeviceText();
        }
        SetStatusLine(!inaccessible_.empty() ? inaccessible_
                      : notFound             ? "Device not found"
                                             : "Device disconnected");
    } else {
        MarkDisconnected(true, false);
        device_ = device;
        connected_ = true;
        SetReportSinks();
        const DevicePanel panel = trelvane::app::ReadDevicePanel(*device_, i2cBridge_);
        ShowPanel(panel);
        SetPicture(IDC_DEVICE_PICTURE, i2cBridge_ ? IDB_BRIDGE_CONNECTED : IDB_CONNECTED);
        SetStatusLine(trelvane::Utf16ToUtf8(trelvane::app::StatusLineText(panel)));
    }
    UpdateButtons();
    static_cast<QProgressBar*>(Control(IDC_PROGRESS))->setValue(0);
    if (!firmwarePath_.empty()) {
        CheckFirmwareFile(firmwarePath_);
    }
    if (connected_ && !pinnedOutcome_.empty()) {
        SetStatusLine(pinnedOutcome_);
    }
}

void CTrelvaneDlg::ShowPanel(const DevicePanel& panel) {
    memorySize_ = panel.memorySize;
    deviceType_ = panel.deviceType;
    for (const auto& [item, id] : kItemControls) {
        SetText(id, FromUtf16(panel[item].text));
        Control(id)->setEnabled(panel[item].enabled);
    }
}

void CTrelvaneDlg::MarkDisconnected(bool release, bool show) {
    if (release) {
        if (device_ != nullptr) {
            device_->Release();
            device_ = nullptr;
        }
        VxDisconnect();
    }
    if (show) {
        const bool wasConnected = connected_;
        connected_ = false;
        UpdateButtons();
        for (const auto& [item, id] : kItemControls) {
            Control(id)->setEnabled(false);
        }
        static_cast<QProgressBar*>(Control(IDC_PROGRESS))->setValue(0);
        if (wasConnected) {
            SetPicture(IDC_DEVICE_PICTURE, IDB_DISCONNECTED);
            SetStatusLine("Device is disconnected");
        }
    }
    connected_ = false;
}

// Browse while idle; Verify with a connected device, a compatible file and a known memory size
// (a VX3140 needs none); Upgrade as Verify, and also where the file can bring back an EEPROM
// that is blank or incomplete (and so tells no size); on a VX6620 only while its flash may be
// written. None of them while an operation runs, so a second one can never start inside the
// first.
void CTrelvaneDlg::UpdateButtons() {
    if (controls_.empty()) {
        return;
    }
    const bool ready = !busy_ && connected_ && file_.compatible;
    const bool verify = ready && (memorySize_ != -1 || deviceType_ == VXDEV_3140);
    const bool upgrade =
        (verify || (ready && file_.repairs)) &&
        (deviceType_ != VXDEV_6620 || (device_ != nullptr && device_->IsMemoryWritable(0) != 0));
    Control(IDC_BROWSE)->setEnabled(!busy_);
    Control(IDC_VERIFY)->setEnabled(verify);
    Control(IDC_UPGRADE)->setEnabled(upgrade);
}

// Called by the library, on whatever thread noticed the change; the dialog handles it on its
// own thread once the current message is done.
void CTrelvaneDlg::DeviceChangeNotification(void* context, trelvane::DeviceChange change,
                                            const char16_t* path) {
    auto* dialog = static_cast<CTrelvaneDlg*>(context);
    std::u16string copied = path != nullptr ? std::u16string(path) : std::u16string();
    QMetaObject::invokeMethod(
        dialog, [dialog, change, copied] { dialog->OnDeviceChange(change, copied); },
        Qt::QueuedConnection);
}

void CTrelvaneDlg::OnDeviceChange(trelvane::DeviceChange change, const std::u16string& path) {
    if (!connected_) {
        if (change != trelvane::DeviceChange::kArrival) {
            return;
        }
        // The running operation still uses the device object: connect once it is done.
        if (busy_) {
            refreshWhenIdle_ = true;
            return;
        }
        RefreshDevice();
        return;
    }
    if (change == trelvane::DeviceChange::kRemoval && device_ != nullptr &&
        SamePathIgnoringCase(path, device_->DeviceGetPath())) {
        MarkDisconnected(false, true);
    }
}
