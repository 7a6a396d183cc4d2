// SPDX-License-Identifier: MIT
#include "cli/ArrivalWatch.h"

#include <algorithm>
#include <vector>

#include "devlib/TextConvert.h"
#include "platform/Clock.h"

namespace cli {

namespace {

// How long a reset device may take to come back and still be taken for the same device.
constexpr std::uint64_t kReturnWindowMs = 15000;

}  // namespace

// Unregisters only after a successful Start. The notification carries a raw pointer to this
// object, so it must end before the members go.
ArrivalWatch::~ArrivalWatch() {
    if (registered_) {
        VxUnregisterDeviceNotification();
    }
}

// Registers before listing, so a device plugged in between is not missed; if both report it,
// Arrived queues it once. A failed listing still returns VXSTATUS_OK, with the notifications in
// place.
VxStatus ArrivalWatch::Start() {
    if (const VxStatus status = VxRegisterDeviceNotification(this, &ArrivalWatch::OnChange);
        status != VXSTATUS_OK) {
        return status;
    }
    registered_ = true;
    std::vector<trelvane::InterfaceSummary> present;
    if (trelvane::ListInterfaces(present) == VXSTATUS_OK) {
        for (const trelvane::InterfaceSummary& summary : present) {
            if (summary.role == trelvane::InterfaceRole::kDevice) {
                Arrived(summary.path);
            }
        }
    }
    return VXSTATUS_OK;
}

void ArrivalWatch::OnChange(void* context, trelvane::DeviceChange change, const char16_t* path) {
    auto& watch = *static_cast<ArrivalWatch*>(context);
    const std::string text = trelvane::Utf16ToUtf8(path);
    if (change == trelvane::DeviceChange::kArrival) {
        watch.Arrived(text);
    } else {
        watch.Removed(text);
    }
}

// The first arrival uses up an expected return, in time or late. After ExpectReturn at 1000 ms, an
// arrival at 16000 is dropped and one at 16001 is queued as new.
void ArrivalWatch::Arrived(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (auto it = returning_.find(path); it != returning_.end()) {
        const bool inTime = platform::NowMs() <= it->second;
        returning_.erase(it);
        if (inTime) {
            return;  // the device that was just reset, back again
        }
    }
    if (std::find(arrived_.begin(), arrived_.end(), path) == arrived_.end()) {
        arrived_.push_back(path);
    }
}

// Leaves returning_ alone, since a reset device is removed before it comes back.
void ArrivalWatch::Removed(const std::string& path) {
    Forget(path);
}

std::optional<std::string> ArrivalWatch::Take(const std::set<std::string>& busy) {
    std::lock_guard lock(mutex_);
    const auto free =
        std::find_if(arrived_.begin(), arrived_.end(),
                     [&busy](const std::string& path) { return !busy.contains(path); });
    if (free == arrived_.end()) {
        return std::nullopt;
    }
    // The path is moved out before the erase, which destroys the element; skipped paths keep their
    // places.
    std::string path = std::move(*free);
    arrived_.erase(free);
    return path;
}

void ArrivalWatch::Forget(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::erase(arrived_, path);
}

void ArrivalWatch::ExpectReturn(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Erased here rather than through Forget, which would lock mutex_ a second time. A repeated
    // call restarts the window.
    std::erase(arrived_, path);
    returning_[path] = platform::NowMs() + kReturnWindowMs;
}

void ArrivalWatch::CancelReturn(const std::string& path) {
    std::lock_guard lock(mutex_);
    returning_.erase(path);
}

}  // namespace cli
