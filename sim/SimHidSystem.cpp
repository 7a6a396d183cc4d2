// SPDX-License-Identifier: MIT
#include "sim/SimHidSystem.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/Clock.h"
#include "platform/LastError.h"

namespace sim {

namespace {

using platform::ErrorCode;
using platform::HidHandle;
using platform::IoStart;
using platform::IoWait;

// Plays the host's HID stack for simulated devices. A handle stores the device, interface and
// arrival number it was opened on, so it stays dead after a replug. StartWrite and StartRead check
// the request and mark it pending; WaitIo carries it out, then Finish spends the bus time and
// performs any unplug or reset the device asked for. One mutex guards devices, handles and
// callbacks and is taken before a device's own. It is released before sleeping, settling the bus
// or calling back, so devices can change in between and handles are looked up again.
constexpr std::string_view kPathPrefix = "sim:";

// Lets a failing path set the last error and return in one statement.
template <typename T>
T Fail(ErrorCode code, T result) {
    platform::SetLastError(code);
    return result;
}

struct ParsedPath {
    SimHidSystem::DeviceId device = 0;
    std::size_t interfaceIndex = 0;
};

// "sim:<device id>/<interface index>", nothing else.
std::optional<ParsedPath> ParsePath(std::string_view path) {
    if (!path.starts_with(kPathPrefix)) {
        return std::nullopt;
    }
    const char* p = path.data() + kPathPrefix.size();
    const char* end = path.data() + path.size();
    ParsedPath parsed;
    // from_chars skips no blanks and reports a number too large for the type as an error, so such
    // paths are refused. "sim:3/1" gives device 3 and interface 1. "sim:3" fails here for want of
    // a slash, and "sim:3/1x" fails below because text is left over.
    auto [afterId, idError] = std::from_chars(p, end, parsed.device);
    if (idError != std::errc{} || afterId == end || *afterId != '/') {
        return std::nullopt;
    }
    auto [afterIndex, indexError] = std::from_chars(afterId + 1, end, parsed.interfaceIndex);
    if (indexError != std::errc{} || afterIndex != end) {
        return std::nullopt;
    }
    return parsed;
}

// Copies the text with a terminating zero, cut to the buffer (which is not empty).
void CopyString(std::u16string_view text, std::span<char16_t> buffer) {
    // The subtraction would wrap for an empty buffer, which GetString has refused before. Ten
    // characters for a buffer of eight are cut to seven and the zero.
    const std::size_t n = std::min(text.size(), buffer.size() - 1);
    std::copy_n(text.begin(), n, buffer.begin());
    buffer[n] = u'\0';
}

// Copies a report into a caller's buffer, zero-filling the part of the buffer's first `length`
// bytes that the report does not reach; returns the byte count delivered.
std::size_t CopyReport(std::span<const std::uint8_t> report, std::span<std::uint8_t> buffer,
                       std::size_t length) {
    // A 3-byte report with length 64 and a buffer of 100 copies 3 bytes, zeroes 61 and returns 64;
    // the last 36 bytes are left alone. A report longer than that is cut.
    const std::size_t delivered = std::min(length, buffer.size());
    const std::size_t n = std::min(report.size(), delivered);
    std::copy_n(report.begin(), n, buffer.begin());
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(n),
              buffer.begin() + static_cast<std::ptrdiff_t>(delivered), std::uint8_t{0});
    return delivered;
}

// Maps the named strings to the indexes SimDevice::IndexedString uses. The caller's index counts
// only for kIndexed.
std::uint32_t StringIndex(platform::HidString which, std::uint32_t index) {
    switch (which) {
        case platform::HidString::kManufacturer:
            return 1;
        case platform::HidString::kProduct:
            return 2;
        case platform::HidString::kSerialNumber:
            return 3;
        case platform::HidString::kIndexed:
            break;
    }
    return index;
}

}  // namespace

SimHidSystem::SimHidSystem() = default;

SimHidSystem::~SimHidSystem() {
    // Program exit counts as the devices leaving.
    for (auto& [id, slot] : devices_) {
        // Devices already unplugged had their Detach then. No removal is announced here, and a
        // device can outlive this object if the caller still shares it.
        if (slot.plugged) {
            slot.device->Detach();
        }
    }
}

// The path depends on nothing but the ID and interface number, which is why a replugged device
// returns under the same paths. ParsePath is the reverse.
std::string SimHidSystem::InterfacePath(DeviceId id, std::size_t interfaceIndex) {
    return std::string(kPathPrefix) + std::to_string(id) + "/" + std::to_string(interfaceIndex);
}

// ---- Plugging ----

SimHidSystem::DeviceId SimHidSystem::Plug(std::shared_ptr<SimDevice> device) {
    // Refusals return 0 before an ID is used up or the device has been told that it is powered.
    if (device == nullptr || device->InterfaceCount() == 0) {
        return 0;
    }
    for (std::size_t i = 0; i < device->InterfaceCount(); ++i) {
        if (!device->Interface(i).descriptorProblem.empty()) {
            return 0;  // the HID stack would not start the device
        }
    }
    std::vector<std::string> paths;
    DeviceId id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextDevice_++;
        // Attach comes before the pointer is moved into the slot on the next line. The slot starts
        // at arrival 1.
        device->Attach();
        devices_[id] = Slot{std::move(device), true, 1};
        plugOrder_.push_back(id);
        paths = PathsOf(id);
    }
    // Called with the lock released, so a callback can enumerate or open the new paths. The paths
    // were collected under the lock.
    Notify(platform::HidChange::kArrival, paths);
    return id;
}

bool SimHidSystem::Unplug(DeviceId id) {
    std::vector<std::string> paths;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(id);
        // Returning false for a device already off the bus means that only one of two racing
        // callers detaches it and announces the removal.
        if (it == devices_.end() || !it->second.plugged) {
            return false;
        }
        // The slot stays in the map for Replug. Handles stay too, and fail with
        // ERROR_DEVICE_NOT_CONNECTED from now on.
        it->second.plugged = false;
        std::erase(plugOrder_, id);
        paths = PathsOf(id);
        it->second.device->Detach();
    }
    Notify(platform::HidChange::kRemoval, paths);
    return true;
}

bool SimHidSystem::Replug(DeviceId id) {
    std::vector<std::string> paths;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(id);
        if (it == devices_.end() || it->second.plugged) {
            return false;
        }
        it->second.plugged = true;
        // Makes handles from before the unplug stale: one opened at arrival 1 no longer matches a
        // device at arrival 2, although path and ID are the same.
        ++it->second.arrival;
        it->second.device->Attach();
        // Goes to the back, so a device that returns is enumerated last.
        plugOrder_.push_back(id);
        paths = PathsOf(id);
    }
    Notify(platform::HidChange::kArrival, paths);
    return true;
}

std::shared_ptr<SimDevice> SimHidSystem::Device(DeviceId id) const {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : it->second.device;
}

bool SimHidSystem::IsPlugged(DeviceId id) const {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(id);
    return it != devices_.end() && it->second.plugged;
}

// The caller holds the lock and passes a known ID, as at() throws for any other.
std::vector<std::string> SimHidSystem::PathsOf(DeviceId id) const {
    std::vector<std::string> paths;
    const std::size_t count = devices_.at(id).device->InterfaceCount();
    for (std::size_t i = 0; i < count; ++i) {
        paths.push_back(InterfacePath(id, i));
    }
    return paths;
}

void SimHidSystem::Notify(platform::HidChange change, const std::vector<std::string>& paths) {
    // The callbacks are copied so that none runs under the lock and one may register or unregister
    // from inside. One removed during a round is still called for the rest of that round. All
    // callbacks hear of one path before the next path follows.
    std::vector<platform::HidChangeCallback> callbacks;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, callback] : callbacks_) {
            callbacks.push_back(callback);
        }
    }
    for (const std::string& path : paths) {
        for (const auto& callback : callbacks) {
            callback(change, path);
        }
    }
}

// Carries out what the device asked of the bus during its last transfer (or, for a removal
// fault of 0 reports, before its next one).
void SimHidSystem::SettleBus(DeviceId id) {
    // Call this without the lock: Device, Unplug and Replug take it themselves, and the last two
    // run callbacks. The shared pointer keeps the device alive until the end.
    std::shared_ptr<SimDevice> device = Device(id);
    if (device == nullptr) {
        return;
    }
    switch (device->TakeBusRequest()) {
        case BusRequest::kNone:
            break;
        case BusRequest::kLeave:
            Unplug(id);
            break;
        case BusRequest::kReset:
            // Plugs back in only what this call unplugged. If another thread took the device off
            // the bus first, it stays off. A reset shows as removal followed by arrival, and older
            // handles stay dead.
            if (Unplug(id)) {
                Replug(id);
            }
            break;
    }
}

namespace {

// The bus time of one report. On the system clock the wait ends on time: the kernel's sleep
// overshoots by tens of microseconds, which timing measurements would otherwise count as the
// host's own time. So it sleeps until shortly before the end and waits out the rest.
void SpendBusTime(SimDevice::Duration latency) {
    platform::Clock& clock = platform::CurrentClock();
    // The clock is told apart by its address. One that is not the system clock just gets the full
    // sleep.
    if (&clock != &platform::SystemClock()) {
        clock.Sleep(latency);
        return;
    }
    constexpr SimDevice::Duration kSpinTime = std::chrono::microseconds(200);
    // The end is fixed before sleeping, so an overshoot eats into the spin and does not add to it.
    // A latency of 1000 microseconds sleeps 800 and spins for the rest; one of 150 only spins.
    const SimDevice::Duration end = clock.Now() + latency;
    if (latency > kSpinTime) {
        clock.Sleep(latency - kSpinTime);
    }
    while (clock.Now() < end) {
    }
}

}  // namespace

// Call this without the lock. The aftermath is a copy taken while the lock was held, since handle
// and device may be gone by now. The bus time passes first, so a device that leaves does so after
// its last report has crossed the bus.
void SimHidSystem::Finish(const Aftermath& aftermath) {
    if (aftermath.latency > SimDevice::Duration::zero()) {
        SpendBusTime(aftermath.latency);
    }
    SettleBus(aftermath.device);
}

// ---- Enumeration, handles and queries ----

// Each simulated device is a board of its own: "sim:<device id>".
std::string SimHidSystem::BoardOf(const std::string& path) {
    // "sim:3/0" and "sim:3/1" both give "sim:3". A path that does not parse gives an empty string;
    // whether the device exists is not checked.
    const std::optional<ParsedPath> parsed = ParsePath(path);
    return parsed ? std::string(kPathPrefix) + std::to_string(parsed->device) : std::string();
}

bool SimHidSystem::EnumerateInterfaces(std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    paths.clear();
    // Lists plugged devices alone, in the order they arrived, with the interfaces of each in index
    // order.
    for (DeviceId id : plugOrder_) {
        for (std::string& path : PathsOf(id)) {
            paths.push_back(std::move(path));
        }
    }
    return true;
}

namespace {

QueryFault OpenStep(platform::HidAccess access) {
    switch (access) {
        case platform::HidAccess::kWrite:
            return QueryFault::kOpenWrite;
        case platform::HidAccess::kRead:
            return QueryFault::kOpenRead;
        case platform::HidAccess::kQuery:
            break;
    }
    return QueryFault::kOpenQuery;
}

}  // namespace

HidHandle SimHidSystem::Open(const std::string& path, platform::HidAccess access,
                             bool /*overlapped*/) {
    std::lock_guard lock(mutex_);
    const auto parsed = ParsePath(path);
    // A path that does not parse ends up as "not found", so the test below covers it too and reads
    // `parsed` only when it holds a value.
    const auto it = parsed ? devices_.find(parsed->device) : devices_.end();
    if (it == devices_.end() || !it->second.plugged ||
        parsed->interfaceIndex >= it->second.device->InterfaceCount()) {
        return Fail(platform::ERROR_FILE_NOT_FOUND, platform::kInvalidHidHandle);
    }
    if (it->second.device->QueryFails(OpenStep(access), parsed->interfaceIndex)) {
        platform::SetLastError(platform::ERROR_ACCESS_DENIED,
                               EACCES);  // as a node without the rule
        return platform::kInvalidHidHandle;
    }
    const HidHandle handle = nextHandle_++;
    Handle& opened = handles_[handle];
    opened.device = parsed->device;
    // Remembers which stay on the bus this handle belongs to; PluggedDevice compares it on later
    // use.
    opened.arrival = it->second.arrival;
    opened.interfaceIndex = parsed->interfaceIndex;
    opened.access = access;
    return handle;
}

bool SimHidSystem::Close(HidHandle handle) {
    std::lock_guard lock(mutex_);
    // Erasing the handle also drops its pending transfer. A thread asleep in WaitRead on it finds
    // it missing when it wakes and fails with ERROR_INVALID_HANDLE.
    if (handles_.erase(handle) == 0) {
        return Fail(platform::ERROR_INVALID_HANDLE, false);
    }
    return true;
}

// Sets no error for an unknown handle. The pointer is good only while the lock is held, because
// Close may erase the entry.
SimHidSystem::Handle* SimHidSystem::FindHandle(HidHandle handle) {
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : &it->second;
}

// The handle's device while it is on the bus since the handle was opened.
SimDevice* SimHidSystem::PluggedDevice(const Handle& handle) {
    auto it = devices_.find(handle.device);
    const bool sameArrival =
        it != devices_.end() && it->second.plugged && it->second.arrival == handle.arrival;
    return sameArrival ? it->second.device.get() : nullptr;
}

// The handle and its device, or null with the last error set: ERROR_INVALID_HANDLE for an
// unknown handle, ERROR_DEVICE_NOT_CONNECTED when its device has left.
SimHidSystem::Handle* SimHidSystem::UsableHandle(HidHandle handle, SimDevice*& device) {
    Handle* found = FindHandle(handle);
    if (found == nullptr) {
        return Fail(platform::ERROR_INVALID_HANDLE, nullptr);
    }
    device = PluggedDevice(*found);
    if (device == nullptr) {
        // The transfer cannot finish once the device has left, so it is given up here and the
        // handle is not left busy.
        found->pending = PendingKind::kNone;
        return Fail(platform::ERROR_DEVICE_NOT_CONNECTED, nullptr);
    }
    return found;
}

// Holds the lock for the lookup alone, so that transfers can call SettleBus before they lock. An
// unknown handle gives 0, the value Plug returns when it refuses a device.
SimHidSystem::DeviceId SimHidSystem::DeviceOf(HidHandle handle) {
    std::lock_guard lock(mutex_);
    const Handle* found = FindHandle(handle);
    return found == nullptr ? 0 : found->device;
}

// The query calls go through UsableHandle, not IdleHandle, so they work whatever access the handle
// was opened for and while a transfer is pending. On failure the output is left unchanged.
bool SimHidSystem::GetAttributes(HidHandle handle, platform::HidAttributes& attributes) {
    std::lock_guard lock(mutex_);
    SimDevice* device = nullptr;
    const Handle* found = UsableHandle(handle, device);
    if (found == nullptr) {
        return false;
    }
    if (device->QueryFails(QueryFault::kAttributes, found->interfaceIndex)) {
        return Fail(platform::ERROR_GEN_FAILURE, false);
    }
    attributes = device->Interface(found->interfaceIndex).attributes;
    return true;
}

bool SimHidSystem::GetCaps(HidHandle handle, platform::HidCaps& caps) {
    std::lock_guard lock(mutex_);
    SimDevice* device = nullptr;
    const Handle* found = UsableHandle(handle, device);
    if (found == nullptr) {
        return false;
    }
    if (device->QueryFails(QueryFault::kCaps, found->interfaceIndex)) {
        return Fail(platform::ERROR_GEN_FAILURE, false);
    }
    caps = device->Interface(found->interfaceIndex).caps;
    return true;
}

bool SimHidSystem::GetString(HidHandle handle, platform::HidString which, std::uint32_t index,
                             std::span<char16_t> buffer) {
    std::lock_guard lock(mutex_);
    SimDevice* device = nullptr;
    if (UsableHandle(handle, device) == nullptr) {
        return false;
    }
    // CopyString needs room for at least the terminating zero. A buffer that is merely too short
    // gets a cut string and still succeeds.
    if (buffer.empty()) {
        return Fail(platform::ERROR_INSUFFICIENT_BUFFER, false);
    }
    // A string the device lacks stalls the control request.
    const auto text = device->IndexedString(StringIndex(which, index));
    if (!text.has_value()) {
        return Fail(platform::ERROR_GEN_FAILURE, false);
    }
    CopyString(*text, buffer);
    return true;
}

bool SimHidSystem::GetReportDescriptor(HidHandle handle, std::vector<std::uint8_t>& descriptor) {
    std::lock_guard lock(mutex_);
    SimDevice* device = nullptr;
    const Handle* found = UsableHandle(handle, device);
    if (found == nullptr) {
        return false;
    }
    descriptor = device->ReportDescriptor(found->interfaceIndex);
    return true;
}

// ---- Transfers ----

// A usable handle opened for `access` with no transfer pending, or null with the last error set.
SimHidSystem::Handle* SimHidSystem::IdleHandle(HidHandle handle, platform::HidAccess access,
                                               SimDevice*& device) {
    Handle* found = UsableHandle(handle, device);
    if (found == nullptr) {
        return nullptr;
    }
    // Access must match exactly: a handle opened to read cannot write, and one opened for queries
    // can do neither.
    if (found->access != access) {
        return Fail(platform::ERROR_ACCESS_DENIED, static_cast<Handle*>(nullptr));
    }
    // A handle has room for one transfer, so a second would overwrite the buffer or report of the
    // first.
    if (found->pending != PendingKind::kNone) {
        return Fail(platform::ERROR_BUSY, static_cast<Handle*>(nullptr));
    }
    return found;
}

IoStart SimHidSystem::StartWrite(HidHandle handle, std::span<const std::uint8_t> report) {
    // Settled before locking, so a removal raised since the last transfer takes effect first and
    // this write fails as not connected.
    SettleBus(DeviceOf(handle));
    std::lock_guard lock(mutex_);
    SimDevice* device = nullptr;
    Handle* found = IdleHandle(handle, platform::HidAccess::kWrite, device);
    if (found == nullptr) {
        return IoStart::kFailed;
    }
    // The HID stack takes exactly one whole output report.
    const std::size_t length = device->Interface(found->interfaceIndex).caps.outputReportLength;
    // With an output report length of 64, both 63 and 65 bytes are refused. A length of 0 means
    // the interface takes no output reports.
    if (length == 0 || report.size() != length) {
        return Fail(platform::ERROR_INVALID_PARAMETER, IoStart::kFailed);
    }
    // The fault is drawn when the write starts, but it shows only in WaitWrite. Nothing has
    // reached the firmware yet.
    found->writeFault = device->BeginWrite(found->interfaceIndex, report);
    // Copied, so the caller may reuse its buffer as soon as this returns.
    found->writeReport.assign(report.begin(), report.end());
    found->pending = PendingKind::kWrite;
    found->transfer = nextTransfer_++;
    return IoStart::kPending;
}

IoStart SimHidSystem::StartRead(HidHandle handle, std::span<std::uint8_t> buffer) {
    SettleBus(DeviceOf(handle));
    std::lock_guard lock(mutex_);
    SimDevice* device = nullptr;
    Handle* found = IdleHandle(handle, platform::HidAccess::kRead, device);
    if (found == nullptr) {
        return IoStart::kFailed;
    }
    const std::size_t length = device->Interface(found->interfaceIndex).caps.inputReportLength;
    if (length == 0) {
        return Fail(platform::ERROR_INVALID_PARAMETER, IoStart::kFailed);
    }
    if (buffer.size() < length) {
        return Fail(platform::ERROR_INSUFFICIENT_BUFFER, IoStart::kFailed);
    }
    // Only the span is kept, so the caller's buffer must stay alive until the read completes or is
    // cancelled. The device's queue is not touched before WaitIo.
    found->readBuffer = buffer;
    found->pending = PendingKind::kRead;
    found->transfer = nextTransfer_++;
    return IoStart::kPending;
}

IoWait SimHidSystem::WaitIo(HidHandle handle, Duration timeout, std::size_t& transferred) {
    transferred = 0;
    SettleBus(DeviceOf(handle));
    Lock lock(mutex_);
    SimDevice* device = nullptr;
    Handle* found = UsableHandle(handle, device);
    if (found == nullptr) {
        return IoWait::kFailed;
    }
    switch (found->pending) {
        case PendingKind::kWrite:
            return WaitWrite(lock, *found, *device, timeout, transferred);
        case PendingKind::kRead:
            // Passes the handle's number and not a reference, because WaitRead gives up the lock
            // while it sleeps and the entry may be erased meanwhile.
            return WaitRead(lock, handle, timeout, transferred);
        case PendingKind::kNone:
            break;
    }
    return Fail(platform::ERROR_INVALID_PARAMETER, IoWait::kFailed);
}

IoWait SimHidSystem::WaitWrite(Lock& lock, Handle& handle, SimDevice& device, Duration timeout,
                               std::size_t& transferred) {
    // Copied now, because neither the handle nor the device may be used once the lock is released.
    const Aftermath aftermath{handle.device, device.Latency()};
    switch (handle.writeFault) {
        case WriteFault::kNeverCompletes:
            // Stays pending: the host has to cancel it.
            lock.unlock();
            // The whole time-out passes on the clock. The stored fault stays as well, so waiting
            // again times out again.
            platform::CurrentClock().Sleep(timeout);
            return Fail(platform::ERROR_SEM_TIMEOUT, IoWait::kTimedOut);
        case WriteFault::kGeneralFailure:
            handle.pending = PendingKind::kNone;
            lock.unlock();
            // A failed write costs bus time too. The error is set after Finish, so callbacks run
            // by an unplug cannot overwrite it.
            Finish(aftermath);
            return Fail(platform::ERROR_GEN_FAILURE, IoWait::kFailed);
        case WriteFault::kNone:
            break;
    }
    handle.pending = PendingKind::kNone;
    const std::vector<std::uint8_t> report = std::move(handle.writeReport);
    handle.writeReport.clear();
    // Runs the firmware with both locks held. A reset asked for there is only noted and is carried
    // out by Finish, after the unlock.
    device.DeliverOutput(handle.interfaceIndex, report);
    transferred = report.size();
    lock.unlock();
    Finish(aftermath);
    return IoWait::kCompleted;
}

// Waits for the oldest queued report to arrive, until the time-out: the clock sleeps to the
// report's arrival or to the time-out, whichever comes first.
IoWait SimHidSystem::WaitRead(Lock& lock, HidHandle handle, Duration timeout,
                              std::size_t& transferred) {
    platform::Clock& clock = platform::CurrentClock();
    // Fixed once, so waking early and looping does not stretch the wait.
    const Duration deadline = clock.Now() + timeout;
    const std::uint64_t transfer = FindHandle(handle)->transfer;
    for (;;) {
        // Tried before the deadline is checked, so a time-out of zero still takes a report that is
        // already due, and one arriving right at the deadline is not missed.
        if (auto done = CompleteRead(lock, handle, transferred)) {
            return *done;
        }
        const Handle& pending = *FindHandle(handle);
        // Both lookups succeed because CompleteRead returned nothing and kept the lock, so handle
        // and device are as they were.
        const auto due = PluggedDevice(pending)->NextInputDue(pending.interfaceIndex);
        const Duration now = clock.Now();
        if (now >= deadline) {
            // The read stays pending: the host may wait again or cancel it.
            return Fail(platform::ERROR_SEM_TIMEOUT, IoWait::kTimedOut);
        }
        // With now 100 and deadline 150, a report due at 120 wakes at 120, one due at 400 wakes at
        // 150, and one that came due at 90 means no sleep. The check above keeps now below the
        // deadline, as clamp requires ordered bounds.
        const Duration wake = due.has_value() ? std::clamp(*due, now, deadline) : deadline;
        lock.unlock();
        clock.Sleep(wake - now);
        lock.lock();
        // Another thread may have queued a report, cancelled the read or closed the handle
        // meanwhile.
        SimDevice* device = nullptr;
        const Handle* found = UsableHandle(handle, device);
        if (found == nullptr) {
            return IoWait::kFailed;
        }
        // Looking at the pending kind alone would miss a read that was cancelled and started anew
        // during the sleep. The transfer number differs then, so this wait does not complete
        // someone else's read.
        if (found->pending != PendingKind::kRead || found->transfer != transfer) {
            return Fail(platform::ERROR_OPERATION_ABORTED, IoWait::kFailed);
        }
    }
}

// Completes the pending read from the interface's queue (or with an injected error) and
// releases the lock; nothing, with the lock still held, when no report is queued.
std::optional<IoWait> SimHidSystem::CompleteRead(Lock& lock, HidHandle handle,
                                                 std::size_t& transferred) {
    // The caller has just checked, under this same lock, that the handle exists and its device is
    // plugged.
    Handle& found = *FindHandle(handle);
    SimDevice& device = *PluggedDevice(found);
    SimDevice::ReadResult result = device.TakeInput(found.interfaceIndex);
    if (result.error.has_value()) {
        // An injected error ends the read without bus time or settling. The report that was due
        // remains queued for the next read.
        found.pending = PendingKind::kNone;
        lock.unlock();
        return Fail(*result.error, IoWait::kFailed);
    }
    if (!result.report.has_value()) {
        return std::nullopt;
    }
    const std::size_t length = device.Interface(found.interfaceIndex).caps.inputReportLength;
    // StartRead made sure the buffer holds a full report, so the count is the interface's whole
    // input report length even when the queued report was shorter.
    transferred = CopyReport(*result.report, found.readBuffer, length);
    found.pending = PendingKind::kNone;
    // Forgets the caller's buffer, which may be freed as soon as the read has completed.
    found.readBuffer = {};
    const Aftermath aftermath{found.device, device.Latency()};
    lock.unlock();
    Finish(aftermath);
    return IoWait::kCompleted;
}

// An unknown handle is ignored. A cancelled read loses no report, since reports leave the queue
// only in CompleteRead, and a write cancelled before its wait does not reach the firmware.
void SimHidSystem::CancelIo(HidHandle handle) {
    std::lock_guard lock(mutex_);
    if (Handle* found = FindHandle(handle)) {
        found->pending = PendingKind::kNone;
        found->readBuffer = {};
        found->writeReport.clear();
    }
}

bool SimHidSystem::GetInputReport(HidHandle handle, std::span<std::uint8_t> buffer) {
    SettleBus(DeviceOf(handle));
    Lock lock(mutex_);
    SimDevice* device = nullptr;
    const Handle* found = UsableHandle(handle, device);
    if (found == nullptr) {
        return false;
    }
    if (buffer.empty()) {
        return Fail(platform::ERROR_INVALID_PARAMETER, false);
    }
    // On entry the first byte of the buffer names the report wanted; the reply then overwrites it.
    // The handle's access and any pending transfer do not matter here.
    const auto report = device->GetInput(found->interfaceIndex, buffer[0]);
    if (!report.has_value()) {
        return Fail(platform::ERROR_GEN_FAILURE, false);
    }
    // The whole buffer counts as the length, so what lies past the report is zeroed and a longer
    // report is cut.
    CopyReport(*report, buffer, buffer.size());
    const Aftermath aftermath{found->device, device->Latency()};
    lock.unlock();
    Finish(aftermath);
    return true;
}

// ---- Notifications ----

platform::HidNotificationId SimHidSystem::RegisterNotifications(
    platform::HidChangeCallback callback) {
    // Refused here because Notify calls what is registered without checking it.
    if (!callback) {
        return Fail(platform::ERROR_INVALID_PARAMETER, platform::HidNotificationId{0});
    }
    std::lock_guard lock(mutex_);
    const platform::HidNotificationId id = nextNotification_++;
    callbacks_.emplace(id, std::move(callback));
    return id;
}

bool SimHidSystem::UnregisterNotifications(platform::HidNotificationId id) {
    std::lock_guard lock(mutex_);
    // A second call with the same ID fails, as the entry is already gone.
    if (callbacks_.erase(id) == 0) {
        return Fail(platform::ERROR_INVALID_PARAMETER, false);
    }
    return true;
}

}  // namespace sim
