// SPDX-License-Identifier: MIT
#include "cli/TransferProgress.h"

#include <unistd.h>

#include <cstdio>

namespace cli {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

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

}  // namespace

TransferProgress::TransferProgress(IVxAudioHidDev& device, std::string label)
    : device_(device), label_(std::move(label)), terminal_(isatty(STDERR_FILENO) == 1) {
    device_.SetTransferCallback(this, &TransferProgress::OnTransfer);
}

TransferProgress::~TransferProgress() {
    device_.SetTransferCallback(nullptr, nullptr);
    EndLine();
}

std::int32_t TransferProgress::OnTransfer(void* context, std::uint32_t bytes,
                                          const VxMemoryReport* report) {
    auto* self = static_cast<TransferProgress*>(context);
    if (report != nullptr) {
        self->Update(bytes, report->bytesRequested);
    }
    return InterruptCatcher::Interrupted() ? 1 : 0;
}

void TransferProgress::Update(std::uint32_t done, std::uint32_t total) {
    if (!terminal_ || total < kMinimumBytes) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (total != total_ || done < lastDone_) {  // the next transfer begins
        EndLine();
        total_ = total;
        start_ = now;
    } else if (now - lastDraw_ < kRedrawInterval && done != total) {
        lastDone_ = done;
        return;
    }
    lastDone_ = done;
    lastDraw_ = now;
    Draw(done, total);
}

void TransferProgress::Draw(std::uint32_t done, std::uint32_t total) {
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    const auto filled = static_cast<int>(fraction * kBarWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kBarWidth, '.');
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = seconds > 0.0 ? done / seconds : 0.0;
    std::string timeLeft = "--:--";
    if (rate > 0.0) {
        const auto left = static_cast<long>((total - done) / rate + 0.5);
        char text[48];
        std::snprintf(text, sizeof text, "%ld:%02ld", left / 60, left % 60);
        timeLeft = text;
    }
    std::fprintf(stderr, "\r\033[K%s [%s] %3.0f%%  %s of %s  %s/s  %s left", label_.c_str(),
                 bar.c_str(), fraction * 100.0, Amount(done).c_str(), Amount(total).c_str(),
                 Amount(rate).c_str(), timeLeft.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void TransferProgress::EndLine() {
    if (drawn_) {
        std::fputc('\n', stderr);
        drawn_ = false;
    }
}

}  // namespace cli
