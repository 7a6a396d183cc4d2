// SPDX-License-Identifier: MIT
// Hot keys, report logging, the step after every operation, and the way out.

#include <QCloseEvent>
#include <QPushButton>
#include <cstdio>

#include "app/gui/HotKeys.h"
#include "app/gui/TrelvaneDlg.h"

using namespace trelvane::gui;

void CTrelvaneDlg::RegisterHotKeys() {
    hotKeys_ = std::make_unique<HotKeys>(this);
    connect(hotKeys_.get(), &HotKeys::activated, this, [this](int id) { OnHotKey(id); });
    // Keys another program holds stay out of the log; the terminal and the about box say it.
    if (!hotKeys_->WindowOnly().isEmpty()) {
        std::fprintf(
            stderr, "trelvane: %s work inside the window only\n",
            hotKeys_->WindowOnly().join(QStringLiteral(" and ")).toLocal8Bit().constData());
    }
}

void CTrelvaneDlg::OnHotKey(int id) {
    if (busy_) {
        return;
    }
    UserActs();
    if (id == kDeviceTypeHotKey) {
        deviceTypeMode_ = deviceTypeMode_ == 0 ? 1 : deviceTypeMode_ == 1 ? 2 : 0;
        constexpr int kModePictures[] = {0, IDB_VX6620_MODE, IDB_BRIDGE_MODE};
        SetPicture(IDC_MODE_PICTURE, kModePictures[deviceTypeMode_]);
        RefreshDevice();
    } else if (id == kLoggingHotKey) {
        reportLogging_ = !reportLogging_;
        SetReportSinks();
        ShowVersion();
    }
}

// With report logging on, every transfer of the device and every line of the library's
// diagnostics go to the application log; with it off, neither does.
void CTrelvaneDlg::SetReportSinks() {
    if (device_ != nullptr) {
        device_->SetTransferCallback(this, reportLogging_ ? LogReport : nullptr);
    }
    VxSetLogSink(this, reportLogging_ ? LogLibraryLine : nullptr);
}

void CTrelvaneDlg::LogLibraryLine(void* context, const char* line) {
    if (context != nullptr && line != nullptr && *line != '\0') {
        static_cast<CTrelvaneDlg*>(context)->log_.WriteLogLine(line);
    }
}

std::int32_t CTrelvaneDlg::LogReport(void* context, std::uint32_t /*bytes*/,
                                     const VxMemoryReport* report) {
    if (context == nullptr || report == nullptr) {
        return 0;
    }
    auto* dialog = static_cast<CTrelvaneDlg*>(context);
    for (const std::string& line : trelvane::app::ReportDumpLines(*report)) {
        dialog->log_.WriteLogLine(line);
    }
    return 0;
}

// A software reset where the device allows one, else the power-cycle reminder once an upgrade
// made one due.
void CTrelvaneDlg::FinishOperation() {
    class StatusLine final : public trelvane::app::OperationView {
      public:
        explicit StatusLine(CTrelvaneDlg& dialog) : dialog_(dialog) {}
        void SetProgress(std::uint32_t) override {}
        void SetStatusLine(std::string_view text) override {
            dialog_.SetStatusLine(std::string(text));
        }

      private:
        CTrelvaneDlg& dialog_;
    } view(*this);
    std::optional<std::string> reminder;
    const std::string outcome = statusText_;
    if (device_ != nullptr) {
        reminder = trelvane::app::FinishOperation(*device_, powerCycleNeeded_, view);
    } else if (powerCycleNeeded_) {
        powerCycleNeeded_ = false;
        reminder = std::string(trelvane::app::kPowerCycleReminder);
    }
    // A software reset takes the device off the bus and back; its outcome comes back on the
    // status line once the panel is refilled, and stays there until the user acts.
    if (statusText_ == trelvane::app::kResetLine) {
        pinnedOutcome_ = outcome;
    }
    if (reminder.has_value()) {
        prompts_.ShowMessage(this, QString::fromStdString(*reminder), UserPrompts::Icon::kWarning);
    }
    if (closeWhenIdle_) {
        done(QDialog::Rejected);
    }
}

void CTrelvaneDlg::OnExit() {
    exitRequested_ = true;
    SetStatusLine("Exiting...");
    log_.WriteLogLine("Application end");
    log_.WriteLogLine("");
    if (busy_) {
        closeWhenIdle_ = true;  // a running verification stops at its next progress call
        return;
    }
    done(QDialog::Rejected);
}

// Esc ends the dialog without the log's end line, but never in the middle of an operation.
void CTrelvaneDlg::reject() {
    if (busy_) {
        return;
    }
    QDialog::reject();
}

// The title bar's close button is the Exit button: it ends the run with "Application end", stops
// a running verification first, and does nothing while Exit is off (during an upgrade).
void CTrelvaneDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (Control(IDC_EXIT)->isEnabled()) {
        OnExit();
    }
}
