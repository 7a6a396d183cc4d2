// SPDX-License-Identifier: MIT
#include "cli/TransferProgress.h"

namespace cli {

TransferProgress::TransferProgress(IVxAudioHidDev& device, std::string label)
    : device_(device), label_(std::move(label)) {
    device_.SetTransferCallback(this, &TransferProgress::OnTransfer);
}

TransferProgress::~TransferProgress() {
    device_.SetTransferCallback(nullptr, nullptr);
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
    if (total < kMinimumBytes) {
        return;
    }
    // The next transfer of the operation (a restore's writing, then its check) is drawn on the
    // same line: the bar starts again.
    line_.Show(label_, done, total);
}

}  // namespace cli
