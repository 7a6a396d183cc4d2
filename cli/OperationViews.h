// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/FirmwareWorkflow.h"
#include "cli/Interrupt.h"
#include "cli/ProgressBoard.h"
#include "cli/ProgressLine.h"

namespace cli {

// Where an upgrade or verification shows its progress: on a terminal, the progress line
// (cli/ProgressLine.h) under `label`; otherwise the status lines themselves, one per line and at
// most one per whole percent; with `quiet`, nothing. When `stoppable`, Ctrl-C asks the library
// to stop; otherwise Ctrl-C is left to whoever catches it (a production run ends after the
// device in progress).
class TerminalView : public trelvane::app::OperationView {
  public:
    TerminalView(std::string label, bool quiet, bool stoppable);
    ~TerminalView() override { EndBar(); }
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    void SetProgress(std::uint32_t percent) override { percent_ = percent; }
    void SetAmount(std::uint32_t done, std::uint32_t total) override {
        done_ = done;
        total_ = total;
    }
    void SetStatusLine(std::string_view text) override;
    bool StopRequested() override { return interrupt_.has_value() && interrupt_->Interrupted(); }

    // The status line as it stands, for the outcome's suffix.
    const std::string& Line() const { return line_; }
    // The bytes done of the operation's total, as last reported.
    std::uint32_t Done() const { return done_; }
    std::uint32_t Total() const { return total_; }

    void EndBar() { progress_.End(); }

  private:
    std::optional<InterruptCatcher> interrupt_;
    std::string label_;
    bool quiet_;
    ProgressLine progress_;
    std::uint32_t percent_ = 0;
    std::uint32_t done_ = 0;
    std::uint32_t total_ = 0;
    std::optional<std::uint32_t> printedPercent_;
    std::string line_;
};

// An operation's progress as one line of a ProgressBoard, among those of other operations that
// run at the same time; no line without a board. No status lines are printed.
class BoardView : public trelvane::app::OperationView {
  public:
    BoardView(ProgressBoard* board, std::string label);
    ~BoardView() override;
    BoardView(const BoardView&) = delete;
    BoardView& operator=(const BoardView&) = delete;

    void SetProgress(std::uint32_t) override {}
    void SetAmount(std::uint32_t done, std::uint32_t total) override;
    void SetStatusLine(std::string_view) override {}

    std::uint32_t Done() const { return done_; }

  private:
    ProgressBoard* board_;
    int line_ = -1;
    std::uint32_t done_ = 0;
};

// The status lines of the step after the operation (a software reset): printed to `out` as they
// come, or only kept (`out` null). Tells whether a reset took place.
class PlainView : public trelvane::app::OperationView {
  public:
    explicit PlainView(std::FILE* out) : out_(out) {}
    void SetProgress(std::uint32_t) override {}
    void SetStatusLine(std::string_view text) override;

    // A software reset was started and did not fail.
    bool ResetDone() const { return resetStarted_ && !resetFailed_; }

  private:
    std::FILE* out_;
    bool resetStarted_ = false;
    bool resetFailed_ = false;
};

}  // namespace cli
