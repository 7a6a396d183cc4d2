// SPDX-License-Identifier: MIT
#pragma once

// Ctrl-C while a device operation runs: instead of ending the program at once (and leaving the
// device in the middle of a report exchange), the signal is noted, and the operation's progress
// callback answers it so that the library stops between two reports.
namespace cli {

class InterruptCatcher {
  public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

    // True once Ctrl-C was pressed while a catcher lives.
    static bool Interrupted();
};

}  // namespace cli
