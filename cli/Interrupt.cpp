// SPDX-License-Identifier: MIT
#include "cli/Interrupt.h"

#include <atomic>
#include <csignal>

namespace cli {

namespace {

// Set by the signal handler, read by any thread: a lock-free atomic, safe in both.
std::atomic<int> interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction previousAction {};

void OnInterrupt(int) {
    interrupted = 1;
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousAction);
}

InterruptCatcher::~InterruptCatcher() {
    sigaction(SIGINT, &previousAction, nullptr);
}

bool InterruptCatcher::Interrupted() {
    return interrupted != 0;
}

}  // namespace cli
