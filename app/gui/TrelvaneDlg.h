// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/ApplicationLog.h"
#include "app/core/DevicePanel.h"
#include "app/core/FirmwareWorkflow.h"
#include "app/gui/InstanceGuard.h"
#include "app/gui/UserPrompts.h"
#include "devlib/Discovery.h"
#include "devlib/VxLog.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace trelvane::gui {

class HotKeys;
class RunningCopyListener;

// The controls of the main dialog by their numbers.
enum ControlId : int {
    IDC_EXIT = 1,
    IDC_PROGRESS = 1000,
    IDC_BROWSE = 1001,
    IDC_UPGRADE = 1002,
    IDC_VERIFY = 1003,
    IDC_MANUFACTURER = 1004,
    IDC_PRODUCT = 1005,
    IDC_STATUS = 1007,
    IDC_SERIAL = 1008,
    IDC_VENDOR_ID = 1009,
    IDC_PRODUCT_ID = 1010,
    IDC_REVISION = 1011,
    IDC_DEVICE = 1012,
    IDC_FIRMWARE_VERSION = 1014,
    IDC_PATCH_VERSION = 1015,
    IDC_MEMORY_SIZE = 1016,
    IDC_FIRMWARE_INFO = 1039,
    IDC_CONFIGURATION = 1041,
    IDC_FILE = 1042,
    IDC_DEVICE_PICTURE = 1043,
    IDC_VERSION = 1045,
    IDC_MODE_PICTURE = 1046,
};

// The pictures the dialog shows, by their numbers.
enum PictureId : int {
    IDI_TRELVANE = 128,
    IDB_DISCONNECTED = 129,
    IDB_CONNECTED = 130,
    IDB_NOT_FOUND = 131,
    IDB_VX6620_MODE = 133,
    IDB_BRIDGE_MODE = 135,
    IDB_BRIDGE_CONNECTED = 136,
};

// The hot keys' identifiers.
enum HotKeyId : int { kDeviceTypeHotKey = 1, kLoggingHotKey = 2 };

}  // namespace trelvane::gui

// The tool's only window: the firmware area (file, Browse, Upgrade, Verify, progress, status
// line) and the device-information panel. It connects to one device, shows what the device says
// about itself, checks the chosen firmware file against it and runs Upgrade and Verify, keeping
// the window alive while they run. What it decides and the texts it shows come from the
// toolkit-free application core; this class adds the window.
class CTrelvaneDlg : public QDialog {
    Q_OBJECT

  public:
    // Runs the single-instance guard first: when another copy or another program of the device
    // library holds a lock, the guard brings that copy forward or says why, and ends the process
    // with status 1 through `prompts`.
    CTrelvaneDlg(trelvane::gui::UserPrompts& prompts, trelvane::gui::WindowActivator activate);
    ~CTrelvaneDlg() override;

    // The firmware file named on the command line (UTF-8), checked when the dialog opens.
    void SetFirmwareFilePath(std::string path) { firmwarePath_ = std::move(path); }

    // Initialises and shows the dialog; DoModal also runs it until it closes.
    void InitDialog();
    int DoModal();

    void RefreshDevice();
    void MarkDisconnected(bool release, bool show);
    void UpdateButtons();

    // Shows the Browse dialog; true when a file was chosen (and checked).
    bool BrowseFirmwareFile();
    void CheckFirmwareFile(const std::string& path);
    bool RunFirmwareOperation(std::uint32_t flags);

    void OnUpgrade();
    void OnVerify();
    void OnExit();
    void OnHotKey(int id);
    void FinishOperation();
    void ShowAbout();

    // The dialog's state as tests read it.
    QWidget* Control(int id) const;
    const std::string& StatusText() const { return statusText_; }
    int DevicePicture() const { return devicePicture_; }
    int ModePicture() const { return modePicture_; }
    int DeviceTypeMode() const { return deviceTypeMode_; }
    bool ReportLogging() const { return reportLogging_; }
    bool Busy() const { return busy_; }
    bool Connected() const { return connected_; }
    bool BridgeMode() const { return i2cBridge_; }
    bool FileCompatible() const { return file_.compatible; }
    const std::string& FirmwareFilePath() const { return firmwarePath_; }
    QString BrowseFolder() const { return browseFolder_; }
    // The listener through which a second copy asks this one to come forward; none in a copy
    // the guard refused.
    trelvane::gui::RunningCopyListener* Listener() const { return listener_.get(); }
    const trelvane::gui::HotKeys* Keys() const { return hotKeys_.get(); }

  signals:
    // The window's first frame has been painted.
    void firstPainted();

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

  private:
    class OperationWindow;

    void BuildControls();
    void AddValueRow(QGridLayout* grid, int row, int column, int valueId, const char* label);
    void SetBoldLabels();
    void SetPicture(int controlId, int pictureId);
    void SetStatusLine(const std::string& text);
    void SetText(int id, const QString& text);
    void ShowPanel(const trelvane::app::DevicePanel& panel);
    void ShowVersion();
    void OpenLog();
    void RegisterHotKeys();
    void SetReportSinks();
    IVxAudioHidDev* Connect(VxStatus& status);
    void OnDeviceChange(trelvane::DeviceChange change, const std::u16string& path);
    void ShowOutcome(const trelvane::app::OperationOutcome& outcome);
    void UserActs();
    void RestoreFocus(int buttonId);
    trelvane::app::DeviceContext Context() const;
    QStringList BrowseFilters();

    static void DeviceChangeNotification(void* context, trelvane::DeviceChange change,
                                         const char16_t* path);
    static void LogLibraryLine(void* context, const char* line);
    static std::int32_t LogReport(void* context, std::uint32_t bytes, const VxMemoryReport* report);

    trelvane::gui::UserPrompts& prompts_;
    std::unique_ptr<trelvane::gui::InstanceGuard> guard_;
    std::unique_ptr<trelvane::gui::RunningCopyListener> listener_;
    std::map<int, QWidget*> controls_;
    std::vector<QLabel*> boldLabels_;
    std::unique_ptr<trelvane::gui::HotKeys> hotKeys_;
    trelvane::app::ApplicationLog log_;

    IVxAudioHidDev* device_ = nullptr;
    trelvane::app::FirmwareFile file_;
    std::int32_t memorySize_ = -1;
    VxDeviceType deviceType_ = VXDEV_ANY;
    bool connected_ = false;
    bool busy_ = false;
    bool exitRequested_ = false;
    bool closeWhenIdle_ = false;
    bool refreshWhenIdle_ = false;
    bool powerCycleNeeded_ = false;
    bool i2cBridge_ = false;
    bool notificationsRegistered_ = false;
    bool painted_ = false;
    std::string firmwarePath_;
    QString browseFolder_;
    int deviceTypeMode_ = 0;
    bool reportLogging_ = false;
    std::string statusText_;
    // The last operation's outcome, kept on the status line (over the refill after a software
    // reset) until the user acts.
    std::string pinnedOutcome_;
    // Not connected because a device is there that may not be opened: what to say about it.
    std::string inaccessible_;
    int devicePicture_ = 0;
    int modePicture_ = 0;
};
