// SPDX-License-Identifier: MIT
#include "cli/Interrupt.h"

#include <atomic>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace cli {

namespace {

// Set by the signal handler (on Windows, the console's control handler, which runs on a thread
// of its own), read by any thread: a lock-free atomic, safe in both.
std::atomic<int> interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);

#ifdef _WIN32
BOOL WINAPI OnControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        interrupted = 1;
        return TRUE;
    }
    return FALSE;
}
#else
struct sigaction previousAction {};

void OnInterrupt(int) {
    interrupted = 1;
}
#endif

}  // namespace

InterruptCatcher::InterruptCatcher() {
    interrupted = 0;
#ifdef _WIN32
    ::SetConsoleCtrlHandler(OnControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousAction);
#endif
}

InterruptCatcher::~InterruptCatcher() {
#ifdef _WIN32
    ::SetConsoleCtrlHandler(OnControl, FALSE);
#else
    sigaction(SIGINT, &previousAction, nullptr);
#endif
}

bool InterruptCatcher::Interrupted() {
    return interrupted != 0;
}

}  // namespace cli
