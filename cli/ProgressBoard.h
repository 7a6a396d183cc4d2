// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

// The progress of several operations at once, for a production line that upgrades boards side
// by side: on a terminal, one line per operation in progress on standard error, redrawn in
// place below whatever has been printed,
//
//   PL0003 [##########..........]  50%  2.2 KiB of 4.4 KiB  1.1 KiB/s  0:02 left
//   PL0004 [####................]  20%  ...
//
// Lines printed through Print appear above the block. Not on a terminal, nothing is drawn and
// Print prints. Safe to use from several threads.
namespace cli {

class ProgressBoard {
  public:
    ProgressBoard();
    ~ProgressBoard();
    ProgressBoard(const ProgressBoard&) = delete;
    ProgressBoard& operator=(const ProgressBoard&) = delete;

    // A line of its own for an operation; its number, for Update and Remove.
    int Add(std::string label);
    void Update(int line, std::uint64_t done, std::uint64_t total);
    void Remove(int line);

    // Prints `text` and a line end to `stream` above the block.
    void Print(std::FILE* stream, const std::string& text);

    bool OnTerminal() const { return terminal_; }

  private:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        std::string label;
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        std::uint64_t startDone = 0;
        Clock::time_point start{};
    };

    void Erase();
    void Draw();

    const bool terminal_;
    std::mutex mutex_;
    std::map<int, Entry> entries_;
    int nextLine_ = 0;
    std::size_t drawnLines_ = 0;
    Clock::time_point lastDraw_{};
};

}  // namespace cli
