// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <span>

#include "app/gui/InstanceGuard.h"
#include "app/gui/TrelvaneDlg.h"
#include "app/gui/UserPrompts.h"

// For the start-up benchmark: with this environment variable set, the program writes the moment
// its window's first frame was painted to standard output ("first-paint NS", CLOCK_MONOTONIC)
// and closes the window.
inline constexpr const char* kStartupProbeVariable = "TRELVANE_STARTUP_PROBE";

// The application: prepares the dialog, runs it once, and ends the program when it closes.
class CTrelvaneApp {
  public:
    // Start-up up to the dialog's run: the dialog is made (its guard may end the process), and
    // the firmware file named among `arguments` (the command line after the program name and
    // the program's own options) becomes its file. Command-line errors are never shown.
    static std::unique_ptr<CTrelvaneDlg> CreateDialog(std::span<const char* const> arguments,
                                                      trelvane::gui::UserPrompts& prompts,
                                                      trelvane::gui::WindowActivator activate);

    // The whole start-up: makes the dialog (its guard first, so that a copy it refuses leaves
    // no trace), then lets `startDevices` make the devices and the recording ready (false: the
    // program ends without running the dialog), runs the dialog until it closes and destroys
    // it. Answers that no message loop is to follow, so the program ends.
    bool InitInstance(std::span<const char* const> arguments,
                      const std::function<bool()>& startDevices);
};
