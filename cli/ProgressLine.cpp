// SPDX-License-Identifier: MIT
#include "cli/ProgressLine.h"

#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {

// Draws a progress line on standard error and keeps it within the terminal's width. Show is the
// entry point: it decides whether a redraw is due, works out the rate since the current span
// began, has Fit build the text and writes it over the previous line, until End closes it. Fit
// depends only on its arguments, so ProgressBoard uses it too for its block of several lines.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr std::size_t kWidestBar = 30;
constexpr std::size_t kShortBar = 20;
constexpr std::size_t kNarrowestBar = 10;
constexpr std::size_t kShortestLabel = 8;

// The terminal's width now (it may have changed since the last redraw); COLUMNS, else 80, when
// standard error does not say.
std::size_t TerminalColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO console{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &console) &&
        console.srWindow.Right >= console.srWindow.Left) {
        return static_cast<std::size_t>(console.srWindow.Right - console.srWindow.Left + 1);
    }
#else
    winsize size{};
    // A terminal may report a width of 0; that counts as unknown and falls through to COLUMNS.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
#endif
    if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
        const long value = std::strtol(columns, nullptr, 10);
        if (value > 0) {
            return static_cast<std::size_t>(value);
        }
    }
    return 80;
}

// "12.5 KiB", "1.0 MiB" or "512 B".
std::string Amount(double bytes) {
    char text[32];
    if (bytes >= 1048576.0) {
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
    } else if (bytes >= 1024.0) {
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    }
    return text;
}

// Rounds to the nearest second before splitting: 59.6 gives "1:00 left", 3725 gives "1:02:05
// left".
std::string TimeLeft(double seconds) {
    const auto left = static_cast<long>(seconds + 0.5);
    char text[48];
    if (left >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld left", left / 3600, left / 60 % 60,
                      left % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld left", left / 60, left % 60);
    }
    return text;
}

// The pieces of a line, kept apart so that Fit can shorten or empty one and measure again; Join
// leaves out an emptied piece together with its spacing.
struct Parts {
    std::string label;
    std::size_t bar = kWidestBar;  // 0: no bar
    std::string percent;
    std::string amounts;
    std::string rate;
    std::string left;
};

std::string Join(const Parts& p, double fraction) {
    std::string line = p.label;
    if (p.bar > 0) {
        // Rounded down, and never longer than the bar because Fit caps the fraction at 1: 0.5 of a
        // bar of 20 gives ten '#', then ten '.'.
        std::string bar(static_cast<std::size_t>(fraction * static_cast<double>(p.bar)), '#');
        bar.resize(p.bar, '.');
        line += (line.empty() ? "[" : " [") + bar + "]";
    }
    line += (line.empty() ? "" : " ") + p.percent;
    for (const std::string* part : {&p.amounts, &p.rate, &p.left}) {
        if (!part->empty()) {
            line += "  " + *part;
        }
    }
    return line;
}

}  // namespace

ProgressLine::ProgressLine() : terminal_(isatty(STDERR_FILENO) == 1) {}

std::size_t ProgressLine::Columns() {
    return TerminalColumns();
}

std::string ProgressLine::Fit(std::string_view label, std::uint64_t done, std::uint64_t total,
                              double rate, std::size_t columns) {
    // A total of 0 counts as complete, which also avoids the division by zero.
    const double fraction =
        total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    Parts p;
    p.label = label;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3.0f%%", fraction * 100.0);
    p.percent = percent;
    p.amounts = Amount(static_cast<double>(done)) + " of " + Amount(static_cast<double>(total));
    if (rate > 0.0) {
        p.rate = Amount(rate) + "/s";
        p.left = TimeLeft(static_cast<double>(total - std::min(done, total)) / rate);
    }
    // The last column stays free: a line that reaches it wraps on some terminals.
    const std::size_t room = columns > 1 ? columns - 1 : 1;
    const auto fits = [&] { return Join(p, fraction).size() <= room; };
    // Example: "Saving", 64 of 128 KiB at 12.3 KiB/s takes 90 characters with the full bar. At 80
    // columns the room is 79; the bar shrinks to 20, the line is still 80 long, so the rate goes
    // and 68 remain.
    while (!fits() && p.bar > kShortBar) {
        --p.bar;
    }
    if (!fits()) {
        p.rate.clear();
    }
    if (!fits()) {
        p.amounts.clear();
    }
    while (!fits() && p.bar > kNarrowestBar) {
        --p.bar;
    }
    if (!fits() && p.label.size() > kShortestLabel) {
        const std::size_t over = Join(p, fraction).size() - room;
        // The 3 pays for the dots: a label of 30 that is 5 over keeps 22 and ends up 25 long. The
        // inner min keeps the unsigned subtraction from wrapping.
        const std::size_t keep =
            std::max(kShortestLabel, p.label.size() - std::min(p.label.size(), over + 3));
        p.label = p.label.substr(0, keep) + "...";
    }
    if (!fits()) {
        p.left.clear();
        p.bar = 0;
    }
    // Whatever is still too long is simply cut, so the result never exceeds the room.
    std::string line = Join(p, fraction);
    line.resize(std::min(line.size(), room));
    return line;
}

void ProgressLine::Show(std::string_view label, std::uint64_t done, std::uint64_t total) {
    if (!terminal_) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // A new span is drawn at once. Since done never falls below startDone_ within a span, the
    // unsigned difference for the rate cannot wrap.
    if (!drawn_ || done < lastDone_) {
        start_ = now;
        startDone_ = done;
    } else if (now - lastDraw_ < kRedrawInterval && done < total) {
        return;
    }
    lastDone_ = done;
    lastDraw_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // Too short a time gives no usable rate; 0 makes Fit leave out both the rate and the time
    // left.
    const double rate = seconds > 0.2 ? static_cast<double>(done - startDone_) / seconds : 0.0;
    const std::string line = Fit(label, done, total, rate, TerminalColumns());
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

// Clearing drawn_ makes a second call, such as the destructor's, do nothing, and makes the next
// Show start a new span.
void ProgressLine::End() {
    if (drawn_) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
}

}  // namespace cli
