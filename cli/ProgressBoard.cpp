// SPDX-License-Identifier: MIT
#include "cli/ProgressBoard.h"

#include <unistd.h>

#include "cli/ProgressLine.h"

namespace cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

ProgressBoard::ProgressBoard() : terminal_(isatty(STDERR_FILENO) == 1) {}

ProgressBoard::~ProgressBoard() {
    std::lock_guard lock(mutex_);
    Erase();
}

int ProgressBoard::Add(std::string label) {
    std::lock_guard lock(mutex_);
    const int line = nextLine_++;
    Entry& entry = entries_[line];
    entry.label = std::move(label);
    entry.start = Clock::now();
    Draw();
    return line;
}

void ProgressBoard::Update(int line, std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(line);
    if (found == entries_.end()) {
        return;
    }
    Entry& entry = found->second;
    if (done < entry.done) {  // a further pass: its rate is measured afresh
        entry.startDone = done;
        entry.start = Clock::now();
    }
    entry.done = done;
    entry.total = total;
    if (Clock::now() - lastDraw_ >= kRedrawInterval || done == total) {
        Draw();
    }
}

void ProgressBoard::Remove(int line) {
    std::lock_guard lock(mutex_);
    if (entries_.erase(line) != 0) {
        Draw();
    }
}

void ProgressBoard::Print(std::FILE* stream, const std::string& text) {
    std::lock_guard lock(mutex_);
    Erase();
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
    Draw();
}

// Moves to the block's first line and clears the block; the cursor then stands where the block
// began.
void ProgressBoard::Erase() {
    if (!terminal_ || drawnLines_ == 0) {
        return;
    }
    std::fprintf(stderr, "\r\x1b[%zuA\x1b[J", drawnLines_);
    std::fflush(stderr);
    drawnLines_ = 0;
}

// Redraws the block: one line per operation, each fitted to the terminal's width so that none
// wraps (a wrapped line would throw the count of lines to move up off).
void ProgressBoard::Draw() {
    if (!terminal_) {
        return;
    }
    const Clock::time_point now = Clock::now();
    const std::size_t columns = ProgressLine::Columns();
    std::string block = drawnLines_ > 0 ? "\r\x1b[" + std::to_string(drawnLines_) + "A" : "\r";
    for (const auto& [line, entry] : entries_) {
        const double seconds = std::chrono::duration<double>(now - entry.start).count();
        const double rate =
            seconds > 0.5 ? static_cast<double>(entry.done - entry.startDone) / seconds : 0.0;
        // Before its first transfer an operation has no amount yet: it is only named.
        const std::string text =
            entry.total == 0
                ? (entry.label + " starting").substr(0, columns > 1 ? columns - 1 : 1)
                : ProgressLine::Fit(entry.label, entry.done, entry.total, rate, columns);
        block += "\x1b[2K" + text + "\n";
    }
    block += "\x1b[J";
    std::fputs(block.c_str(), stderr);
    std::fflush(stderr);
    drawnLines_ = entries_.size();
    lastDraw_ = now;
}

}  // namespace cli
