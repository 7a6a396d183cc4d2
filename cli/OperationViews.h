// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/FirmwareWorkflow.h"
#include "cli/Interrupt.h"

namespace cli {

// Where an upgrade or verification shows its progress: on a terminal, a bar with the status
// line's text, redrawn in place; otherwise the status lines themselves, one per line and at
// most one per whole percent; with `quiet`, nothing. When `stoppable`, Ctrl-C asks the library
// to stop; otherwise Ctrl-C is left to whoever catches it (a production run ends after the
// device in progress).
class TerminalView : public trelvane::app::OperationView {
  public:
    TerminalView(bool quiet, bool stoppable);
    ~TerminalView() override { EndBar(); }
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    void SetProgress(std::uint32_t percent) override { percent_ = percent; }
    void SetStatusLine(std::string_view text) override;
    bool StopRequested() override { return interrupt_.has_value() && interrupt_->Interrupted(); }

    // The status line as it stands, for the outcome's suffix.
    const std::string& Line() const { return line_; }

    void EndBar();

  private:
    void DrawBar();

    std::optional<InterruptCatcher> interrupt_;
    bool quiet_;
    bool terminal_;
    bool drawn_ = false;
    std::uint32_t percent_ = 0;
    std::optional<std::uint32_t> printedPercent_;
    std::string line_;
};

// The status lines of the step after the operation (a software reset): printed as they come,
// or only kept (`print` false). Tells whether a reset took place.
class PlainView : public trelvane::app::OperationView {
  public:
    explicit PlainView(bool print = true) : print_(print) {}
    void SetProgress(std::uint32_t) override {}
    void SetStatusLine(std::string_view text) override;

    // A software reset was started and did not fail.
    bool ResetDone() const { return resetStarted_ && !resetFailed_; }

  private:
    bool print_;
    bool resetStarted_ = false;
    bool resetFailed_ = false;
};

}  // namespace cli
