// SPDX-License-Identifier: MIT
#include "platform/trace/RecordingBackend.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

namespace platform::trace {

namespace {

// A USB string descriptor holds at most 126 UTF-16 units; one more for the terminating zero.
constexpr std::size_t kStringBuffer = 127;
constexpr std::uint32_t kSignatureIndex = 41;

// Keeps the thread's last-error value across the recording done in its scope.
class KeptLastError {
  public:
    // Takes the values when constructed, so it has to stand right after the inner call whose error
    // matters, before any locking or recording.
    KeptLastError() : code_(GetLastError()), errno_(LastErrno()) {}
    // Runs on each way out of the scope, early returns included. A lock declared after this object
    // is released first, so the unlock cannot disturb the restored values.
    ~KeptLastError() { SetLastError(code_, errno_); }
    KeptLastError(const KeptLastError&) = delete;
    KeptLastError& operator=(const KeptLastError&) = delete;

    ErrorCode Code() const { return code_; }
    int Errno() const { return errno_; }

  private:
    ErrorCode code_;
    int errno_;
};

}  // namespace

// Registers in the body, when the maps and mutexes already exist, because the callback uses them
// and may run as soon as it is registered.
RecordingBackend::RecordingBackend(HidBackend& inner, TraceWriter& writer)
    : inner_(inner), writer_(writer) {
    KeptLastError kept;
    notification_ = inner_.RegisterNotifications(
        [this](HidChange change, const std::string& path) { OnChange(change, path); });
}

RecordingBackend::~RecordingBackend() {
    // An id of 0 is taken to mean that there is no registration. The callback holds this, so it is
    // removed before the members are destroyed.
    if (notification_ != 0) {
        KeptLastError kept;
        inner_.UnregisterNotifications(notification_);
    }
}

// ---- Identities ----

std::u16string RecordingBackend::ReadString(HidHandle handle, HidString which, std::uint32_t index,
                                            bool& present) {
    std::array<char16_t, kStringBuffer> buffer{};
    present = inner_.GetString(handle, which, index, buffer);
    // The text ends at the first zero in the buffer. present tells a string that could not be read
    // from one that is empty.
    return present ? std::u16string(buffer.data()) : std::u16string();
}

InterfaceIdentity RecordingBackend::ReadIdentity(const std::string& path) {
    InterfaceIdentity identity;
    identity.path = path;
    // Opened on the inner backend directly: going through this class's own Open would call
    // Describe again and lock describeMutex_ a second time on the same thread.
    const HidHandle query = inner_.Open(path, HidAccess::kQuery, false);
    if (query == kInvalidHidHandle) {
        return identity;
    }
    if (!inner_.GetAttributes(query, identity.attributes)) {
        identity.attributes = {};
    }
    bool present = false;
    identity.manufacturer = ReadString(query, HidString::kManufacturer, 0, present);
    identity.product = ReadString(query, HidString::kProduct, 0, present);
    identity.serialNumber = ReadString(query, HidString::kSerialNumber, 0, present);
    std::u16string signature = ReadString(query, HidString::kIndexed, kSignatureIndex, present);
    // Only the signature keeps the difference between absent and empty; the three strings above
    // become empty in both cases.
    if (present) {
        identity.signature = std::move(signature);
    }
    // A failed read may have left bytes in the vector, so it is emptied.
    if (!inner_.GetReportDescriptor(query, identity.reportDescriptor)) {
        identity.reportDescriptor.clear();
    }
    inner_.Close(query);
    return identity;
}

// The interface index of a path, described now if it never was. A path that arrived again
// since it was described may stand for another device now (a node number the system gave to
// the next board): it is read again and, when it differs, described as a new interface.
std::uint32_t RecordingBackend::Describe(const std::string& path) {
    // Held for the whole description, so two threads opening the same new path add one interface:
    // the second waits and then finds the path known. mutex_ is taken only for the lookups, which
    // lets transfers and notifications go on while the device is read. The order is describeMutex_
    // first, then mutex_.
    std::lock_guard describing(describeMutex_);
    {
        std::lock_guard lock(mutex_);
        const auto it = paths_.find(path);
        // erase both tests and uses up the arrival mark. An arrival during the read below sets it
        // again, so the next open reads the path once more.
        if (it != paths_.end() && arrivedAgain_.erase(path) == 0) {
            return it->second;
        }
    }
    InterfaceIdentity identity = ReadIdentity(path);
    std::lock_guard lock(mutex_);
    // The same identity keeps its index. If a path with index 0 comes back with another serial
    // number, it gets a new index and paths_ points there, while handles opened earlier keep 0.
    if (const auto it = paths_.find(path);
        it != paths_.end() && identities_.at(it->second) == identity) {
        return it->second;
    }
    const std::uint32_t index = writer_.AddInterface(identity);
    if (identities_.size() <= index) {
        identities_.resize(index + 1);
    }
    identities_[index] = std::move(identity);
    paths_[path] = index;
    return index;
}

// Callers release mutex_ first, so writing an event does not hold up the handle table. On success
// both error fields are stored as zero whatever the caller passed, and a negative osError is
// stored as zero too.
void RecordingBackend::Record(EventKind kind, std::uint32_t interface,
                              std::span<const std::uint8_t> report, bool ok, ErrorCode error,
                              int osError) {
    TraceEvent event;
    event.kind = kind;
    event.interface = interface;
    event.report.assign(report.begin(), report.end());
    event.ok = ok;
    event.error = ok ? ERROR_SUCCESS : error;
    event.osError = ok || osError < 0 ? 0 : static_cast<std::uint32_t>(osError);
    std::lock_guard lock(recordMutex_);
    // The time is taken under recordMutex_; taken before it, two threads could write their events
    // in the opposite order to their times.
    event.time = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    writer_.Write(event);
}

// Called by the inner backend for its changes. Paths that were never described are ignored, since
// they have no interface index to record under. An arrival is recorded under the index known so
// far, even if the next open finds another device there.
void RecordingBackend::OnChange(HidChange change, const std::string& path) {
    KeptLastError kept;
    std::uint32_t interface = 0;
    {
        std::lock_guard lock(mutex_);
        const auto it = paths_.find(path);
        if (it == paths_.end()) {
            return;
        }
        interface = it->second;
        if (change == HidChange::kArrival) {
            arrivedAgain_.insert(path);
        }
    }
    Record(change == HidChange::kArrival ? EventKind::kArrival : EventKind::kRemoval, interface, {},
           true, ERROR_SUCCESS);
}

// ---- Pass-through with recording ----

bool RecordingBackend::EnumerateInterfaces(std::vector<std::string>& paths) {
    return inner_.EnumerateInterfaces(paths);
}

HidHandle RecordingBackend::Open(const std::string& path, HidAccess access, bool overlapped) {
    const HidHandle handle = inner_.Open(path, access, overlapped);
    if (handle == kInvalidHidHandle) {
        return handle;
    }
    KeptLastError kept;
    // Done before mutex_ is taken, because Describe locks that mutex itself.
    const std::uint32_t interface = Describe(path);
    std::lock_guard lock(mutex_);
    Handle& opened = handles_[handle];
    // The system may hand out a handle value again, so whatever an earlier entry held is reset.
    opened = Handle{};
    opened.interface = interface;
    return handle;
}

bool RecordingBackend::Close(HidHandle handle) {
    {
        KeptLastError kept;
        // The entry goes before the inner close: afterwards another thread's Open could get the
        // same handle value, and its new entry would be erased. The scope ends here so that the
        // caller sees the error of the inner Close.
        AbandonPending(handle, true);
    }
    return inner_.Close(handle);
}

bool RecordingBackend::GetAttributes(HidHandle handle, HidAttributes& attributes) {
    return inner_.GetAttributes(handle, attributes);
}

bool RecordingBackend::GetCaps(HidHandle handle, HidCaps& caps) {
    return inner_.GetCaps(handle, caps);
}

bool RecordingBackend::GetString(HidHandle handle, HidString which, std::uint32_t index,
                                 std::span<char16_t> buffer) {
    return inner_.GetString(handle, which, index, buffer);
}

bool RecordingBackend::GetReportDescriptor(HidHandle handle,
                                           std::vector<std::uint8_t>& descriptor) {
    return inner_.GetReportDescriptor(handle, descriptor);
}

IoStart RecordingBackend::StartWrite(HidHandle handle, std::span<const std::uint8_t> report) {
    // The inner call is an argument, so it has finished before NoteStart saves the last error.
    return NoteStart(handle, inner_.StartWrite(handle, report), Pending::kWrite, report, {});
}

IoStart RecordingBackend::StartRead(HidHandle handle, std::span<std::uint8_t> buffer) {
    return NoteStart(handle, inner_.StartRead(handle, buffer), Pending::kRead, {}, buffer);
}

// Notes a transfer the inner backend started on the handle (the report written, or the buffer
// read into), or records one it could not start with its error.
IoStart RecordingBackend::NoteStart(HidHandle handle, IoStart start, Pending kind,
                                    std::span<const std::uint8_t> report,
                                    std::span<std::uint8_t> readBuffer) {
    KeptLastError kept;
    std::unique_lock lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) {
        return start;
    }
    if (start == IoStart::kPending) {
        it->second.pending = kind;
        it->second.timedOut = false;
        // The report is copied because the event is written only when the transfer ends. The read
        // buffer is kept as a view and must stay valid until then.
        it->second.writeReport.assign(report.begin(), report.end());
        it->second.readBuffer = readBuffer;
        return start;
    }
    const std::uint32_t interface = it->second.interface;
    lock.unlock();
    Record(kind == Pending::kWrite ? EventKind::kWrite : EventKind::kRead, interface, report, false,
           kept.Code(), kept.Errno());
    return start;
}

IoWait RecordingBackend::WaitIo(HidHandle handle, Duration timeout, std::size_t& transferred) {
    const IoWait wait = inner_.WaitIo(handle, timeout, transferred);
    KeptLastError kept;
    EndPending(handle, wait, transferred, kept.Code(), kept.Errno());
    return wait;
}

// Records the pending transfer when the wait ended it.
void RecordingBackend::EndPending(HidHandle handle, IoWait wait, std::size_t transferred,
                                  ErrorCode error, int osError) {
    std::unique_lock lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.pending == Pending::kNone) {
        return;
    }
    Handle& found = it->second;
    // The transfer is still pending after a timeout, so nothing is recorded yet. A later wait may
    // still complete it; otherwise AbandonPending uses the flag to choose the error.
    if (wait == IoWait::kTimedOut) {
        found.timedOut = true;
        return;
    }
    const bool ok = wait == IoWait::kCompleted;
    // Clearing pending under the lock makes sure that one transfer gives one event: a later wait
    // or cancel finds kNone.
    const Pending pending = std::exchange(found.pending, Pending::kNone);
    std::vector<std::uint8_t> report = std::move(found.writeReport);
    if (pending == Pending::kRead) {
        // A failed read is recorded without bytes. The count is capped at the buffer, so 64
        // reported for a 37-byte buffer copies 37.
        const std::size_t n = ok ? std::min(transferred, found.readBuffer.size()) : 0;
        report.assign(found.readBuffer.begin(),
                      found.readBuffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    found.writeReport.clear();
    found.readBuffer = {};
    const std::uint32_t interface = found.interface;
    lock.unlock();
    Record(pending == Pending::kWrite ? EventKind::kWrite : EventKind::kRead, interface, report, ok,
           error, osError);
}

void RecordingBackend::CancelIo(HidHandle handle) {
    inner_.CancelIo(handle);
    KeptLastError kept;
    AbandonPending(handle, false);
}

// A transfer given up before it completed: a write is recorded as timed out when a wait for it
// timed out, else as cancelled; a read is not recorded. Closing also forgets the handle.
void RecordingBackend::AbandonPending(HidHandle handle, bool closing) {
    std::unique_lock lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) {
        return;
    }
    const Handle found = std::move(it->second);
    if (closing) {
        handles_.erase(it);
    } else {
        // The handle stays open after a cancel, so the entry is reset but keeps its interface for
        // the next transfer. A wait that follows finds nothing pending and records nothing.
        it->second = Handle{};
        it->second.interface = found.interface;
    }
    lock.unlock();
    if (found.pending == Pending::kWrite) {
        Record(EventKind::kWrite, found.interface, found.writeReport, false,
               found.timedOut ? ERROR_SEM_TIMEOUT : ERROR_OPERATION_ABORTED);
    }
}

bool RecordingBackend::GetInputReport(HidHandle handle, std::span<std::uint8_t> buffer) {
    // The first byte, the report ID asked for, is saved before the call because the inner backend
    // may overwrite the buffer. An empty buffer gives an empty copy.
    const std::vector<std::uint8_t> asked(buffer.begin(),
                                          buffer.begin() + (buffer.empty() ? 0 : 1));
    const bool ok = inner_.GetInputReport(handle, buffer);
    KeptLastError kept;
    std::unique_lock lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) {
        return ok;
    }
    const std::uint32_t interface = it->second.interface;
    lock.unlock();
    Record(EventKind::kGetReport, interface, ok ? std::span<const std::uint8_t>(buffer) : asked, ok,
           kept.Code(), kept.Errno());
    return ok;
}

HidNotificationId RecordingBackend::RegisterNotifications(HidChangeCallback callback) {
    return inner_.RegisterNotifications(std::move(callback));
}

bool RecordingBackend::UnregisterNotifications(HidNotificationId id) {
    return inner_.UnregisterNotifications(id);
}

}  // namespace platform::trace
