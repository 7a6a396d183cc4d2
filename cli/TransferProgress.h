// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "cli/Interrupt.h"
#include "cli/ProgressLine.h"
#include "devlib/IVxAudioHidDev.h"

namespace cli {

// Follows the device's memory transfers for as long as it lives, each transfer of more than a
// few KB on the progress line (cli/ProgressLine.h).
//
// Ctrl-C while it lives stops the running transfer between two reports: the library ends the
// operation with status 1, and the operation leaves the device as it does after any
// interruption.
class TransferProgress {
  public:
    TransferProgress(IVxAudioHidDev& device, std::string label);
    ~TransferProgress();
    TransferProgress(const TransferProgress&) = delete;
    TransferProgress& operator=(const TransferProgress&) = delete;

    // For callers that move data in steps of their own rather than through the device's
    // memory transfers: `done` bytes of `total`.
    void Advance(std::uint32_t done, std::uint32_t total) { Update(done, total); }

    // Transfers smaller than this are not drawn.
    static constexpr std::uint32_t kMinimumBytes = 4096;

  private:
    static std::int32_t OnTransfer(void* context, std::uint32_t bytes,
                                   const VxMemoryReport* report);
    void Update(std::uint32_t done, std::uint32_t total);

    InterruptCatcher interrupt_;
    IVxAudioHidDev& device_;
    std::string label_;
    ProgressLine line_;
};

}  // namespace cli
