// SPDX-License-Identifier: MIT
#include "platform/hidraw/HidrawBackend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "platform/LastError.h"
#include "platform/hidraw/ErrorMapping.h"
#include "platform/hidraw/InterfacePath.h"
#include "platform/hidraw/ReportChannel.h"
#include "platform/hidraw/ReportFraming.h"
#include "platform/hidraw/UsbText.h"

namespace platform::hidraw {

namespace {

// Serves HID interfaces from hidraw nodes: it lists their paths, opens them, moves reports and
// announces arrivals and removals. Open resolves a path to a node and one collection of its report
// descriptor and stores the result in a Handle, kept in handles_ under mutex_. Later calls look
// the handle up, and reads and writes go on to its ReportChannel. The first registration starts a
// monitor thread that turns node events into path changes and calls the callbacks. Where
// deliveryMutex_ and notifyMutex_ are both needed, deliveryMutex_ is taken first.
constexpr std::uint16_t kEnglish = 0x0409;
// Largest buffer GetInputReport accepts; a longer one is refused before any request is made.
constexpr std::size_t kMaxGetReport = 16384;
// Events taken from the monitor before it looks at the stop signal again.
constexpr int kEventsPerWake = 64;

// Sets the last error and hands back the result, so that a failure fits in one return statement. A
// caller whose other arguments may change errno has to copy errno first.
template <typename T>
T Fail(ErrorCode code, T result, int errnoValue = 0) {
    SetLastError(code, errnoValue);
    return result;
}

// A descriptor that could not be read or parsed counts as zero collections.
std::size_t CollectionCount(const std::optional<hid::ParsedDescriptor>& descriptor) {
    return descriptor.has_value() ? descriptor->collections.size() : 0;
}

// The error of an open(2) of a node.
ErrorCode OpenError(int errnoValue) {
    switch (errnoValue) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return ERROR_DEVICE_NOT_CONNECTED;
        default:
            return ErrorFromErrno(errnoValue);
    }
}

}  // namespace

// State of one open interface. Open fills it before it enters the map and only queryFd changes
// later, so calls read the other fields without a lock.
struct HidrawBackend::Handle {
    NodeLocation location;
    HidAccess access = HidAccess::kQuery;
    std::optional<HidCaps> caps;  // none when the descriptor could not be read
    CollectionReports reports;
    std::optional<NodeIdentity> identity;
    std::unique_ptr<ReportChannel> channel;  // write and read handles

    // A query handle opens the node only for GET_REPORT.
    std::mutex queryMutex;
    // Stays -1 until the first GetInputReport on a query handle; a failed open leaves it -1, so
    // the next call tries again.
    int queryFd = -1;

    ~Handle() {
        if (queryFd >= 0) {
            ::close(queryFd);
        }
    }

    bool Gone() const { return !NodePresent(location); }

    // The descriptor GET_REPORT goes through; -1 with the last error set.
    int RequestFd(NodeSystem& system) {
        if (channel) {
            return channel->Fd();
        }
        // Without the lock two threads could both find -1 and both open the node, and one
        // descriptor would leak.
        std::lock_guard lock(queryMutex);
        if (queryFd < 0) {
            queryFd = system.OpenNode(location.number, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (queryFd < 0) {
                SetLastError(OpenError(errno), errno);
            }
        }
        return queryFd;
    }
};

HidrawBackend::HidrawBackend(std::unique_ptr<NodeSystem> system) : system_(std::move(system)) {}

HidrawBackend::~HidrawBackend() {
    // The monitor thread uses members of this object, so it has to be joined before they are
    // destroyed.
    StopMonitor();
}

// A node's report descriptor as the parser reads it; nothing when it cannot be read or parsed.
std::optional<hid::ParsedDescriptor> HidrawBackend::ReadDescriptor(const NodeLocation& location) {
    std::vector<std::uint8_t> bytes;
    if (!ReadReportDescriptor(location.hidDir, bytes)) {
        return std::nullopt;
    }
    hid::ParsedDescriptor parsed;
    std::string error;
    // The parser's reason is dropped: callers see no difference between an unreadable and a
    // malformed descriptor.
    if (!hid::ParseReportDescriptor(bytes, parsed, error)) {
        return std::nullopt;
    }
    return parsed;
}

KnownNode HidrawBackend::Describe(const NodeLocation& location) {
    return KnownNode{location.number, location.nodeDir.string(),
                     InterfacePaths(location.number, CollectionCount(ReadDescriptor(location)))};
}

// The nodes present now with their paths; false (errno set) when the system cannot list them.
bool HidrawBackend::KnownNodes(std::vector<KnownNode>& known) {
    known.clear();
    std::vector<NodeLocation> nodes;
    if (!system_->ListNodes(nodes)) {
        return false;
    }
    // Describe reads and parses the descriptor of each node, so every listing reflects the present
    // state and costs one descriptor read per node.
    for (const NodeLocation& location : nodes) {
        known.push_back(Describe(location));
    }
    return true;
}

// ---- Enumeration and handles ----

bool HidrawBackend::EnumerateInterfaces(std::vector<std::string>& paths) {
    paths.clear();
    std::vector<KnownNode> known;
    if (!KnownNodes(known)) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    for (KnownNode& node : known) {
        for (std::string& path : node.paths) {
            paths.push_back(std::move(path));
        }
    }
    return true;
}

// The USB device above the node, or for a device not on USB its HID device (whose collections
// are all of one board).
std::string HidrawBackend::BoardOf(const std::string& path) {
    const auto parsed = ParseInterfacePath(path);
    // A path that does not parse skips the lookup and ends in the same empty result as a node that
    // is not found.
    const auto location = parsed ? system_->FindNode(parsed->node) : std::nullopt;
    if (!location.has_value()) {
        return {};
    }
    return (location->usbDir.empty() ? location->hidDir : location->usbDir).string();
}

HidHandle HidrawBackend::Open(const std::string& path, HidAccess access, bool /*overlapped*/) {
    const auto parsed = ParseInterfacePath(path);
    const auto location = parsed ? system_->FindNode(parsed->node) : std::nullopt;
    if (!location.has_value()) {
        return Fail(ERROR_FILE_NOT_FOUND, kInvalidHidHandle);
    }
    const auto descriptor = ReadDescriptor(*location);
    const auto index = CollectionIndex(*parsed, CollectionCount(descriptor));
    if (!index.has_value()) {
        return Fail(ERROR_FILE_NOT_FOUND, kInvalidHidHandle);
    }
    auto handle = std::make_shared<Handle>();
    handle->location = *location;
    handle->access = access;
    // Without a matching descriptor entry the handle still opens, but caps stays empty and GetCaps
    // later fails with ERROR_GEN_FAILURE.
    if (descriptor.has_value() && *index < descriptor->collections.size()) {
        handle->caps = descriptor->collections[*index].caps;
        handle->reports = ReportsOf(*descriptor, *index);
    }
    handle->identity = ReadIdentity(*location);
    // A query handle gets no channel here, so opening one does not need permission to read or
    // write the node.
    if (access != HidAccess::kQuery) {
        // Write handles are opened in blocking mode, read handles in non-blocking mode.
        const int flags =
            access == HidAccess::kWrite ? O_WRONLY | O_CLOEXEC : O_RDONLY | O_NONBLOCK | O_CLOEXEC;
        const int fd = system_->OpenNode(location->number, flags);
        if (fd < 0) {
            const int error = errno;
            return Fail(OpenError(error), kInvalidHidHandle, error);
        }
        // The callback outlives this call, so it captures its own copy of the location and not a
        // reference to a local.
        const NodeLocation where = *location;
        handle->channel = std::make_unique<ReportChannel>(fd, handle->reports,
                                                          [where] { return !NodePresent(where); });
    }
    // The lock is taken only now, so a slow open does not hold up calls on other handles, and a
    // failed open leaves no entry behind.
    std::lock_guard lock(mutex_);
    const HidHandle id = nextHandle_++;
    handles_.emplace(id, std::move(handle));
    return id;
}

bool HidrawBackend::Close(HidHandle handle) {
    std::shared_ptr<Handle> closing;
    {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(handle);
        if (it == handles_.end()) {
            return Fail(ERROR_INVALID_HANDLE, false);
        }
        // From here on lookups fail with ERROR_INVALID_HANDLE, while a call that already holds its
        // shared_ptr can finish; whoever lets go last destroys the Handle.
        closing = std::move(it->second);
        handles_.erase(it);
    }
    // The node is closed (and a write still in the kernel waited for) outside the lock, once
    // no other thread uses the handle any more.
    closing.reset();
    return true;
}

// The handle; null with the last error set when there is none.
std::shared_ptr<HidrawBackend::Handle> HidrawBackend::FindHandle(HidHandle handle) {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        return Fail(ERROR_INVALID_HANDLE, nullptr);
    }
    return it->second;
}

// The handle while its node is present; null with the last error set otherwise.
std::shared_ptr<HidrawBackend::Handle> HidrawBackend::UsableHandle(HidHandle handle) {
    std::shared_ptr<Handle> found = FindHandle(handle);
    if (!found) {
        return nullptr;
    }
    // This is only a snapshot: the device can leave right after it, which is why failing transfers
    // and descriptor reads ask Gone() again.
    if (found->Gone()) {
        return Fail(ERROR_DEVICE_NOT_CONNECTED, nullptr);
    }
    return found;
}

bool HidrawBackend::GetAttributes(HidHandle handle, HidAttributes& attributes) {
    const auto found = UsableHandle(handle);
    if (!found) {
        return false;
    }
    // The identity is read once, in Open; if that failed, every later call on this handle fails
    // here too.
    if (!found->identity.has_value()) {
        return Fail(ERROR_GEN_FAILURE, false);
    }
    attributes = found->identity->attributes;
    return true;
}

bool HidrawBackend::GetCaps(HidHandle handle, HidCaps& caps) {
    const auto found = UsableHandle(handle);
    if (!found) {
        return false;
    }
    if (!found->caps.has_value()) {
        return Fail(ERROR_GEN_FAILURE, false);
    }
    caps = *found->caps;
    return true;
}

bool HidrawBackend::GetString(HidHandle handle, HidString which, std::uint32_t index,
                              std::span<char16_t> buffer) {
    const auto found = UsableHandle(handle);
    if (!found) {
        return false;
    }
    // Refused before the string is looked up, so no request goes to the device for it.
    if (buffer.empty()) {
        return Fail(ERROR_INSUFFICIENT_BUFFER, false);
    }
    std::optional<std::u16string> text;
    if (which != HidString::kIndexed) {
        text = ReadUsbString(found->location, which);
    } else {
        // The index is sent as one byte; without this check 256 would be cut to 0 by the cast
        // below and ask for a different descriptor.
        if (index > 0xFF) {
            return Fail(ERROR_INVALID_PARAMETER, false);
        }
        if (!found->identity.has_value() || !found->identity->onUsb) {
            return Fail(ERROR_GEN_FAILURE, false);  // only USB devices are asked by index
        }
        std::vector<std::uint8_t> descriptor;
        const ErrorCode error =
            system_->ReadUsbString(found->identity->usbBus, found->identity->usbAddress,
                                   static_cast<std::uint8_t>(index), kEnglish, descriptor);
        if (error != ERROR_SUCCESS) {
            return Fail(error, false);
        }
        // A reply that does not decode leaves text empty and fails below like a missing string.
        text = DecodeStringDescriptor(descriptor);
    }
    // A string the device lacks fails as its stalled request would.
    if (!text.has_value()) {
        return Fail(ERROR_GEN_FAILURE, false);
    }
    return CopyUsbString(*text, buffer);
}

// Read from sysfs at each call: the node's whole descriptor, whichever of its collections the
// handle is on.
bool HidrawBackend::GetReportDescriptor(HidHandle handle, std::vector<std::uint8_t>& descriptor) {
    const auto found = UsableHandle(handle);
    if (!found) {
        return false;
    }
    // Read into a local first, so the caller's vector stays unchanged when the read fails.
    std::vector<std::uint8_t> bytes;
    if (!ReadReportDescriptor(found->location.hidDir, bytes)) {
        return Fail(found->Gone() ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE, false);
    }
    descriptor = std::move(bytes);
    return true;
}

// ---- Transfers ----

IoStart HidrawBackend::StartWrite(HidHandle handle, std::span<const std::uint8_t> report) {
    const auto found = UsableHandle(handle);
    if (!found) {
        return IoStart::kFailed;
    }
    // This check also guarantees a channel: Open creates one for every access other than kQuery,
    // so the pointer below is not null.
    if (found->access != HidAccess::kWrite) {
        return Fail(ERROR_ACCESS_DENIED, IoStart::kFailed);
    }
    return found->channel->StartWrite(report);
}

IoStart HidrawBackend::StartRead(HidHandle handle, std::span<std::uint8_t> buffer) {
    const auto found = UsableHandle(handle);
    if (!found) {
        return IoStart::kFailed;
    }
    // A write handle has a channel too, but its node is open for writing only, so it is turned
    // away here together with query handles.
    if (found->access != HidAccess::kRead) {
        return Fail(ERROR_ACCESS_DENIED, IoStart::kFailed);
    }
    return found->channel->StartRead(buffer);
}

IoWait HidrawBackend::WaitIo(HidHandle handle, Duration timeout, std::size_t& transferred) {
    transferred = 0;
    // FindHandle and not UsableHandle: a transfer already started must still be waited for, and
    // its outcome collected, after the device has left.
    const auto found = FindHandle(handle);
    if (!found) {
        return IoWait::kFailed;
    }
    if (!found->channel) {
        return Fail(ERROR_INVALID_PARAMETER, IoWait::kFailed);  // nothing was started
    }
    return found->channel->WaitIo(timeout, transferred);
}

void HidrawBackend::CancelIo(HidHandle handle) {
    // Cancelling likewise has to work on a device that is gone; a handle without a channel has
    // nothing to cancel.
    const auto found = FindHandle(handle);
    if (found && found->channel) {
        found->channel->CancelIo();
    }
}

bool HidrawBackend::GetInputReport(HidHandle handle, std::span<std::uint8_t> buffer) {
    const auto found = UsableHandle(handle);
    if (!found) {
        return false;
    }
    // The lower bound means CheckGetInput has at least one byte to look at.
    if (buffer.empty() || buffer.size() > kMaxGetReport) {
        return Fail(ERROR_INVALID_PARAMETER, false);
    }
    if (const ErrorCode check = CheckGetInput(found->reports, buffer); check != ERROR_SUCCESS) {
        return Fail(check, false);
    }
    // Any access kind may come here: read and write handles lend their channel's descriptor, a
    // query handle opens its own. RequestFd has already set the last error when it returns -1.
    const int fd = found->RequestFd(*system_);
    if (fd < 0) {
        return false;
    }
    const int n = system_->GetInputReport(fd, buffer);
    if (n < 0) {
        // Saved first, because the presence check in Gone() may overwrite errno.
        const int error = errno;
        return Fail(TransferError(error, found->Gone()), false, error);
    }
    // The buffer's tail beyond what the device answered reads as zeros.
    const std::size_t answered = std::min(static_cast<std::size_t>(n), buffer.size());
    // With a 64-byte buffer and 20 bytes answered, bytes 20 to 63 are cleared. A count above the
    // buffer size is capped to it, which leaves nothing to fill.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(answered), buffer.end(),
              std::uint8_t{0});
    return true;
}

// ---- Notifications ----

HidNotificationId HidrawBackend::RegisterNotifications(HidChangeCallback callback) {
    if (!callback) {
        return Fail(ERROR_INVALID_PARAMETER, HidNotificationId{0});
    }
    // Held until the callback is in the map. Two first registrations therefore cannot start two
    // monitors, and an event the new thread picks up at once waits in Deliver for this lock and
    // still reaches the callback.
    std::lock_guard lock(notifyMutex_);
    // The thread stays joinable until StopMonitor takes it, so later registrations reuse it, even
    // after all callbacks were removed in between.
    if (!monitorThread_.joinable() && !StartMonitor()) {
        return HidNotificationId{0};
    }
    const HidNotificationId id = nextNotification_++;
    callbacks_.emplace(id, std::move(callback));
    return id;
}

bool HidrawBackend::UnregisterNotifications(HidNotificationId id) {
    bool onMonitor = false;
    {
        std::lock_guard lock(notifyMutex_);
        onMonitor = monitorThread_.get_id() == std::this_thread::get_id();
    }
    // Waiting for a delivery under way makes sure the callback is not called afterwards; on
    // the monitor's own thread (a callback unregistering) that delivery is the caller itself.
    std::unique_lock<std::mutex> delivery(deliveryMutex_, std::defer_lock);
    // Locking deliveryMutex_ again on the monitor's own thread would deadlock. Other threads may
    // block here for as long as a callback runs, so they must not hold a lock that a callback
    // needs.
    if (!onMonitor) {
        delivery.lock();
    }
    // Taken after deliveryMutex_, the order Deliver uses; the reverse could deadlock with a
    // delivery under way.
    std::lock_guard lock(notifyMutex_);
    if (callbacks_.erase(id) == 0) {
        return Fail(ERROR_INVALID_PARAMETER, false);
    }
    return true;
}

// Called with notifyMutex_ held.
bool HidrawBackend::StartMonitor() {
    // Watching begins before the listing, so that a node arriving between the two steps is not
    // missed.
    monitor_ = system_->WatchNodes();
    if (!monitor_) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    std::vector<KnownNode> present;
    if (!KnownNodes(present)) {
        SetLastErrorFromErrno(errno);
        monitor_.reset();
        return false;
    }
    // A removal passes the registry only a node number, so the paths to report must come from what
    // it learned here or from later events.
    registry_.Reset(present);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        SetLastErrorFromErrno(errno);
        // Undone so that the next registration starts from the beginning.
        monitor_.reset();
        return false;
    }
    // Started last: the loop uses monitor_, registry_ and stopFd_ without a lock, so they must be
    // complete by now and left alone until the thread is joined.
    monitorThread_ = std::thread([this] { MonitorLoop(); });
    return true;
}

// Must not run inside a callback, since the monitor thread would then join itself.
void HidrawBackend::StopMonitor() {
    std::thread stopping;
    {
        std::lock_guard lock(notifyMutex_);
        if (!monitorThread_.joinable()) {
            return;
        }
        // A non-zero count makes the eventfd readable and wakes poll. The loop never reads it
        // back, so the signal also holds if the thread is busy with a delivery at this moment.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
        // Moved out so that the join can happen without notifyMutex_, which a delivery under way
        // needs in order to finish.
        stopping = std::move(monitorThread_);
    }
    // The descriptor and the monitor are released only after the join, because the loop polls
    // both.
    stopping.join();
    ::close(stopFd_);
    stopFd_ = -1;
    monitor_.reset();
}

void HidrawBackend::MonitorLoop() {
    for (;;) {
        std::array<pollfd, 2> fds{{{stopFd_, POLLIN, 0}, {monitor_->Fd(), POLLIN, 0}}};
        // Waits without a time limit; only the stop signal, the node monitor or a signal ends the
        // wait.
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before any event is taken, so a steady stream of events delays stopping by one
        // batch at most.
        if (fds[0].revents != 0 || (fds[1].revents & POLLNVAL) != 0) {
            return;
        }
        // With 100 events waiting, 64 are handled, then the stop signal is looked at, then the
        // other 36 follow.
        for (int taken = 0; taken < kEventsPerWake; ++taken) {
            NodeEvent event;
            const NodeEvents::Receive received = monitor_->Next(event);
            if (received == NodeEvents::Receive::kNone) {
                break;
            }
            // Which events were lost is unknown, so the nodes present now are compared with the
            // registry. If they cannot be listed, nothing is delivered and the registry stays as
            // it was.
            if (received == NodeEvents::Receive::kLost) {
                std::vector<KnownNode> present;
                if (KnownNodes(present)) {
                    Deliver(registry_.Resync(present));
                }
                break;
            }
            // An arrival is described from its descriptor, while a removal goes by number alone
            // because the node can no longer be read.
            Deliver(event.added ? registry_.Arrived(Describe(event.location))
                                : registry_.Removed(event.location.number));
        }
    }
}

void HidrawBackend::Deliver(const std::vector<PathChange>& changes) {
    if (changes.empty()) {
        return;
    }
    // Held for the whole batch, so an unregistration from another thread waits until all its
    // changes are delivered.
    std::lock_guard delivery(deliveryMutex_);
    for (const PathChange& change : changes) {
        // The ids are collected anew for each change: a callback registered during one change
        // first hears of the next.
        std::vector<HidNotificationId> ids;
        {
            std::lock_guard lock(notifyMutex_);
            for (const auto& [id, callback] : callbacks_) {
                ids.push_back(id);
            }
        }
        for (HidNotificationId id : ids) {
            HidChangeCallback callback;
            {
                std::lock_guard lock(notifyMutex_);
                auto it = callbacks_.find(id);
                if (it == callbacks_.end()) {
                    continue;  // unregistered by an earlier callback
                }
                // Copied so that the callable stays alive even if the callback unregisters itself
                // while it runs.
                callback = it->second;
            }
            // Called without notifyMutex_, so a callback may register or unregister;
            // deliveryMutex_ is still held, which keeps deliveries one at a time.
            callback(change.change, change.path);
        }
    }
}

// ---- Installation ----

SystemDevices::SystemDevices() {
    // Only the address of the member is handed over, so this object must outlive every use of the
    // installed backend.
    SetHidBackend(&backend_);
}

SystemDevices::~SystemDevices() {
    // The destructor body runs before backend_ is destroyed, so the pointer is withdrawn while it
    // is still valid.
    SetHidBackend(nullptr);
}

}  // namespace platform::hidraw
