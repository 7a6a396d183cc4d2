// SPDX-License-Identifier: MIT
#include "cli/Interrupt.h"

#include <csignal>

namespace cli {

namespace {

volatile std::sig_atomic_t interrupted = 0;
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
