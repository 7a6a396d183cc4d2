// SPDX-License-Identifier: MIT
#include "app/gui/TrelvaneApp.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/core/AppCommandLineInfo.h"
#include "app/gui/RunningCopyChannel.h"

using namespace trelvane::gui;

// Makes the dialog from the command line, runs it once and destroys it. InitInstance calls
// CreateDialog first, then startDevices, and runs the dialog only if that succeeds.
std::unique_ptr<CTrelvaneDlg> CTrelvaneApp::CreateDialog(std::span<const char* const> arguments,
                                                         UserPrompts& prompts,
                                                         WindowActivator activate) {
    // The program keeps no settings; the name is only given to the framework.
    QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    auto dialog = std::make_unique<CTrelvaneDlg>(prompts, std::move(activate));
    if (const auto file = FirmwareFileFromCommandLine(arguments)) {
        dialog->SetFirmwareFilePath(FirmwareFilePath(*file).string());
    }
    return dialog;
}

bool CTrelvaneApp::InitInstance(std::span<const char* const> arguments,
                                const std::function<bool()>& startDevices) {
    WindowPrompts prompts;
    std::unique_ptr<CTrelvaneDlg> dialog = CreateDialog(arguments, prompts, ActivateRunningCopy);
    if (!startDevices()) {
        return false;
    }
    if (std::getenv(kStartupProbeVariable) != nullptr) {
        // The lambda refers to the local pointer, which stays filled until the reset after
        // DoModal; done() then ends DoModal's event loop.
        QObject::connect(dialog.get(), &CTrelvaneDlg::firstPainted, dialog.get(), [&dialog] {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("first-paint %lld\n",
                        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
            dialog->done(QDialog::Accepted);
        });
    }
    dialog->DoModal();
    // The dialog holds a reference to prompts, so it must be destroyed while prompts still exists.
    dialog.reset();
    return false;
}
