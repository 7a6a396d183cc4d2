// SPDX-License-Identifier: MIT
#include "cli/OperationViews.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace cli {

using trelvane::app::TerminalText;

TerminalView::TerminalView(std::string label, bool quiet, bool stoppable)
    : label_(std::move(label)), quiet_(quiet) {
    // Without the catcher, StopRequested() stays false for the whole operation.
    if (stoppable) {
        interrupt_.emplace();
    }
}

void TerminalView::SetStatusLine(std::string_view text) {
    line_ = std::string(text);
    if (quiet_) {
        return;
    }
    if (progress_.OnTerminal()) {
        progress_.Show(label_, done_, total_);
    } else if (!printedPercent_ || *printedPercent_ != percent_) {
        // The first text prints even at 0 percent, since printedPercent_ starts empty; a second
        // text while percent_ is still 40 is only kept in line_.
        std::fprintf(stderr, "%s\n", TerminalText(text).c_str());
        printedPercent_ = percent_;
    }
}

BoardView::BoardView(ProgressBoard* board, std::string label) : board_(board) {
    if (board_ != nullptr) {
        line_ = board_->Add(std::move(label));
    }
}

BoardView::~BoardView() {
    if (board_ != nullptr) {
        board_->Remove(line_);
    }
}

void BoardView::SetAmount(std::uint32_t done, std::uint32_t total) {
    // Kept even without a board, because a quiet production run still reads Done() for its byte
    // count.
    done_ = done;
    if (board_ != nullptr) {
        board_->Update(line_, done, total);
    }
}

void PlainView::SetStatusLine(std::string_view text) {
    // The whole text must match. This runs before the check of out_, so ResetDone() also works for
    // a view that prints nothing.
    if (text == trelvane::app::kResetLine) {
        resetStarted_ = true;
    } else if (text == trelvane::app::kResetFailedLine) {
        resetFailed_ = true;
    }
    if (out_ != nullptr) {
        std::fprintf(out_, "%s\n", TerminalText(text).c_str());
    }
}

}  // namespace cli
