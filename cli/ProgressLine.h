// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// The one progress display of every long operation: on a terminal, a single line on standard
// error redrawn in place,
//
//   Saving [##########..........]  50%  64.0 KiB of 128.0 KiB  12.3 KiB/s  0:05 left
//
// fitted to the terminal's width as it is at each redraw (the bar's length, the rate, the
// amounts give way first, then the label is shortened), so that it never wraps. Redrawn at most
// ten times a second, and once more at 100%. Not on a terminal, nothing is drawn.
class ProgressLine {
  public:
    ProgressLine();
    ~ProgressLine() { End(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `done` of `total` bytes under `label`; a `done` below the last one starts a new span,
    // whose rate is measured afresh.
    void Show(std::string_view label, std::uint64_t done, std::uint64_t total);

    // Ends the line, so that what follows starts on a line of its own.
    void End();

    bool OnTerminal() const { return terminal_; }

    // The terminal's width now; COLUMNS, else 80, when standard error does not say.
    static std::size_t Columns();

    // The line for a width of `columns`, at `rate` bytes per second (0: not known yet).
    static std::string Fit(std::string_view label, std::uint64_t done, std::uint64_t total,
                           double rate, std::size_t columns);

  private:
    using Clock = std::chrono::steady_clock;

    bool terminal_;
    bool drawn_ = false;
    std::uint64_t lastDone_ = 0;
    std::uint64_t startDone_ = 0;  // where the span's rate is measured from
    Clock::time_point start_{};
    Clock::time_point lastDraw_{};
};

}  // namespace cli
