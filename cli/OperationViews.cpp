// SPDX-License-Identifier: MIT
#include "cli/OperationViews.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace cli {

using trelvane::app::TerminalText;

TerminalView::TerminalView(bool quiet, bool stoppable)
    : quiet_(quiet), terminal_(isatty(STDERR_FILENO) == 1) {
    if (stoppable) {
        interrupt_.emplace();
    }
}

void TerminalView::SetStatusLine(std::string_view text) {
    line_ = std::string(text);
    if (quiet_) {
        return;
    }
    if (terminal_) {
        DrawBar();
    } else if (!printedPercent_ || *printedPercent_ != percent_) {
        std::fprintf(stderr, "%s\n", TerminalText(text).c_str());
        printedPercent_ = percent_;
    }
}

void TerminalView::EndBar() {
    if (drawn_) {
        std::fputc('\n', stderr);
        drawn_ = false;
    }
}

void TerminalView::DrawBar() {
    constexpr std::uint32_t kWidth = 30;
    std::string bar(kWidth * std::min<std::uint32_t>(percent_, 100) / 100, '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r\033[K[%s] %s", bar.c_str(), TerminalText(line_).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void PlainView::SetStatusLine(std::string_view text) {
    if (text == trelvane::app::kResetLine) {
        resetStarted_ = true;
    } else if (text == trelvane::app::kResetFailedLine) {
        resetFailed_ = true;
    }
    if (print_) {
        std::printf("%s\n", TerminalText(text).c_str());
    }
}

}  // namespace cli
