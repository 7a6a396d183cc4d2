// SPDX-License-Identifier: MIT
// The firmware workflow: choosing and checking a file, Upgrade and Verify with their progress.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QUrl>

#include "app/gui/TrelvaneDlg.h"
#include "devlib/DeviceTables.h"

using namespace trelvane::gui;
using trelvane::app::OperationOutcome;

namespace {

// The Browse dialog's filters, in Qt's syntax; the open-file dialog lets "All Files (*.*)" show
// every file, also those without a dot.
const QString kAllFiles = QStringLiteral("All Files (*.*)");
const QString kPatchFiles = QStringLiteral("Firmware Patch File (*.ptc)");
const QString kFullFirmwareFiles = QStringLiteral("Full Firmware File (*.s37)");
const QString kImageFiles = QStringLiteral("VESK Firmware Image File (*.sfs)");

// A file name at most this long is taken from a drop.
constexpr qsizetype kMaxDroppedName = 260;

}  // namespace

// Shows an operation in the window and keeps the window alive while it runs.
class CTrelvaneDlg::OperationWindow final : public trelvane::app::OperationView {
  public:
    explicit OperationWindow(CTrelvaneDlg& dialog) : dialog_(dialog) {}
    void SetProgress(std::uint32_t percent) override {
        static_cast<QProgressBar*>(dialog_.Control(IDC_PROGRESS))
            ->setValue(static_cast<int>(std::min<std::uint32_t>(percent, 100)));
    }
    void SetStatusLine(std::string_view text) override { dialog_.SetStatusLine(std::string(text)); }
    void PumpMessages() override { QApplication::processEvents(QEventLoop::AllEvents); }
    bool StopRequested() override { return dialog_.exitRequested_; }
    bool WantsTransfers() const override { return dialog_.reportLogging_; }
    void OnTransfer(const VxMemoryReport& report) override { LogReport(&dialog_, 0, &report); }

  private:
    CTrelvaneDlg& dialog_;
};

// The type-specific filters come first, "All Files" always last.
QStringList CTrelvaneDlg::BrowseFilters() {
    QStringList filters;
    if (device_ != nullptr) {
        VxHidInterfaceInfo info;
        info.deviceType = VXDEV_ANY;
        if (device_->DeviceGetHidInfo(&info) == VXSTATUS_OK) {
            if (info.deviceType == VXDEV_441X &&
                device_->GetConfigValue(trelvane::config::kFamilyState) == 1) {
                filters << kFullFirmwareFiles << kPatchFiles;  // full files accepted too
            } else if (info.deviceType == VXDEV_6620 && !i2cBridge_) {
                filters << kImageFiles;
            } else {
                filters << kPatchFiles;
            }
        }
    } else if (deviceTypeMode_ == 1) {
        filters << kImageFiles;
    } else if (deviceTypeMode_ == 2) {
        filters << kPatchFiles;
    }
    filters << kAllFiles;
    return filters;
}

// The folder to browse shows in "File:" only while the Browse dialog is open: cancelled, the
// field shows the file that Upgrade and Verify act on again.
bool CTrelvaneDlg::BrowseFirmwareFile() {
    UserActs();
    const QStringList filters = BrowseFilters();
    if (!browseFolder_.isEmpty()) {
        SetText(IDC_FILE, browseFolder_);
    }
    const std::optional<QString> chosen = prompts_.OpenFile(this, browseFolder_, filters);
    if (chosen.has_value()) {
        CheckFirmwareFile(chosen->toStdString());
        return true;
    }
    SetText(IDC_FILE, QString::fromStdString(firmwarePath_));
    return false;
}

void CTrelvaneDlg::CheckFirmwareFile(const std::string& path) {
    const QString shownPath = QString::fromStdString(path);
    if (QFileInfo(shownPath).isDir()) {
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        show();
        activateWindow();
        browseFolder_ = shownPath;
        // "OK" while the folder is browsed; when nothing is chosen, the line of the file that
        // stays selected comes back.
        const std::string before = statusText_;
        SetStatusLine("OK");
        if (!BrowseFirmwareFile()) {
            SetStatusLine(before);
        }
        return;
    }
    static_cast<QProgressBar*>(Control(IDC_PROGRESS))->setValue(0);
    firmwarePath_ = path;
    SetText(IDC_FILE, shownPath);
    QApplication::processEvents(QEventLoop::AllEvents);
    file_ = trelvane::app::CheckFirmwareFile(path, Context());
    SetStatusLine(file_.statusLine);
    Control(IDC_FILE)->setEnabled(file_.compatible);
    UpdateButtons();
}

trelvane::app::DeviceContext CTrelvaneDlg::Context() const {
    return {connected_ ? device_ : nullptr, i2cBridge_, connected_ ? std::string() : inaccessible_};
}

// What the user does next replaces the last operation's outcome on the status line.
void CTrelvaneDlg::UserActs() {
    pinnedOutcome_.clear();
}

void CTrelvaneDlg::dragEnterEvent(QDragEnterEvent* event) {
    // While an operation runs nothing is taken: the file in use stays the file shown.
    if (!busy_ && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void CTrelvaneDlg::dropEvent(QDropEvent* event) {
    browseFolder_.clear();
    UserActs();
    const QList<QUrl> urls = event->mimeData()->urls();
    if (busy_ || urls.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    if (urls.size() > 1) {
        prompts_.ShowMessage(this, QStringLiteral("Only one file name can be selected"),
                             UserPrompts::Icon::kWarning);
        return;
    }
    const QString name = urls.front().toLocalFile();
    if (name.isEmpty() || name.size() > kMaxDroppedName) {
        return;
    }
    CheckFirmwareFile(name.toStdString());
}

void CTrelvaneDlg::OnVerify() {
    UserActs();
    RunFirmwareOperation(trelvane::app::kVerifyFlags);
    FinishOperation();
    RestoreFocus(IDC_VERIFY);
}

// An upgrade that brings back a blank or incomplete EEPROM says so before the warning, and is
// followed by a new connection, so that the panel shows the device as it now is and Verify
// compares against the size the EEPROM now tells.
void CTrelvaneDlg::OnUpgrade() {
    UserActs();
    const bool repair = file_.repairs;
    std::string warning(trelvane::app::kUpgradeWarning);
    if (repair) {
        warning.insert(0, trelvane::app::kRepairNotice);
    }
    const auto answer = prompts_.ShowMessage(this, QString::fromStdString(warning),
                                             UserPrompts::Icon::kWarning, true);
    if (answer == UserPrompts::Answer::kOk) {
        Control(IDC_EXIT)->setEnabled(false);
        const bool succeeded = RunFirmwareOperation(trelvane::app::kUpgradeFlags);
        Control(IDC_EXIT)->setEnabled(true);
        powerCycleNeeded_ = true;
        if (repair && succeeded) {
            pinnedOutcome_ = statusText_;
            RefreshDevice();
        }
    }
    FinishOperation();
    RestoreFocus(IDC_UPGRADE);
}

// Back to the button the user pressed once the buttons are enabled again, else to Browse.
void CTrelvaneDlg::RestoreFocus(int buttonId) {
    QWidget* button = Control(buttonId);
    (button->isEnabled() ? button : Control(IDC_BROWSE))->setFocus();
}

bool CTrelvaneDlg::RunFirmwareOperation(std::uint32_t flags) {
    auto* progress = static_cast<QProgressBar*>(Control(IDC_PROGRESS));
    progress->setRange(0, 100);
    progress->setValue(0);
    busy_ = true;
    UpdateButtons();
    // The operation works on copies: nothing the window does meanwhile changes what it writes.
    IVxAudioHidDev* device = device_;
    if (device != nullptr) {
        device->AddRef();
    }
    const trelvane::app::FirmwareFile file = file_;
    OperationWindow window(*this);
    const OperationOutcome outcome =
        trelvane::app::RunFirmwareOperation({device, i2cBridge_}, file, flags, window);
    if (device != nullptr) {
        device->Release();
    }
    busy_ = false;
    SetReportSinks();
    ShowOutcome(outcome);
    UpdateButtons();
    if (refreshWhenIdle_) {
        refreshWhenIdle_ = false;
        if (!connected_) {
            RefreshDevice();
        }
    }
    return outcome.success;
}

// A failing status shows on the status line and in a box (and goes to the log); a finished
// operation shows its box first, then its result is appended to the last progress line.
void CTrelvaneDlg::ShowOutcome(const OperationOutcome& outcome) {
    const QString message = QString::fromStdString(outcome.message);
    const UserPrompts::Icon icon =
        outcome.errorIcon ? UserPrompts::Icon::kError : UserPrompts::Icon::kInformation;
    if (outcome.logLine.has_value()) {
        log_.WriteLogLine(*outcome.logLine);
    }
    if (outcome.statusSuffix.empty()) {
        SetStatusLine(outcome.message);
        prompts_.ShowMessage(this, message, icon);
        return;
    }
    prompts_.ShowMessage(this, message, icon);
    SetStatusLine(statusText_ + outcome.statusSuffix);
}
