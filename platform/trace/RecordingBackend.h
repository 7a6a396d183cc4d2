// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/HidBackend.h"
#include "platform/LastError.h"
#include "platform/trace/TraceWriter.h"

// A HID backend that passes every call on to another one and records what the devices did
// into a TraceWriter:
//   - the identity of each interface path the first time it opens (read through a query handle
//     of its own; a field that cannot be read stays empty);
//   - every output report with its outcome: completed, failed with its error, or timed out
//     (ERROR_SEM_TIMEOUT) or cancelled (ERROR_OPERATION_ABORTED) before it completed;
//   - every input report read, and every read that failed, with its error; reads that time out
//     are not recorded, since polling for input produces them all the time;
//   - every GET_REPORT with its outcome;
//   - arrivals and removals of paths already described (a path that arrived again is read
//     again at its next open, and described anew when another device stands behind it).
// Callers see exactly what the inner backend returns, last-error values included: recording
// keeps the thread's last error. Notification registrations go straight to the inner backend,
// so callbacks keep its threads and guarantees; the recording's own registration comes first
// and so records a change before any caller hears of it. Thread-safe.
namespace platform::trace {

class RecordingBackend final : public HidBackend {
  public:
    RecordingBackend(HidBackend& inner, TraceWriter& writer);
    ~RecordingBackend() override;
    RecordingBackend(const RecordingBackend&) = delete;
    RecordingBackend& operator=(const RecordingBackend&) = delete;

    bool EnumerateInterfaces(std::vector<std::string>& paths) override;
    HidHandle Open(const std::string& path, HidAccess access, bool overlapped) override;
    bool Close(HidHandle handle) override;
    bool GetAttributes(HidHandle handle, HidAttributes& attributes) override;
    bool GetCaps(HidHandle handle, HidCaps& caps) override;
    bool GetString(HidHandle handle, HidString which, std::uint32_t index,
                   std::span<char16_t> buffer) override;
    bool GetReportDescriptor(HidHandle handle, std::vector<std::uint8_t>& descriptor) override;
    IoStart StartWrite(HidHandle handle, std::span<const std::uint8_t> report) override;
    IoStart StartRead(HidHandle handle, std::span<std::uint8_t> buffer) override;
    IoWait WaitIo(HidHandle handle, Duration timeout, std::size_t& transferred) override;
    void CancelIo(HidHandle handle) override;
    bool GetInputReport(HidHandle handle, std::span<std::uint8_t> buffer) override;
    std::string BoardOf(const std::string& path) override { return inner_.BoardOf(path); }
    HidNotificationId RegisterNotifications(HidChangeCallback callback) override;
    bool UnregisterNotifications(HidNotificationId id) override;

  private:
    enum class Pending { kNone, kWrite, kRead };

    struct Handle {
        std::uint32_t interface = 0;
        Pending pending = Pending::kNone;
        bool timedOut = false;  // the last wait for the pending transfer timed out
        std::vector<std::uint8_t> writeReport;
        std::span<std::uint8_t> readBuffer;
    };

    std::uint32_t Describe(const std::string& path);
    InterfaceIdentity ReadIdentity(const std::string& path);
    std::u16string ReadString(HidHandle handle, HidString which, std::uint32_t index,
                              bool& present);
    // `error` and `osError` (the errno behind it, or 0) say why a transfer failed.
    void Record(EventKind kind, std::uint32_t interface, std::span<const std::uint8_t> report,
                bool ok, ErrorCode error, int osError = 0);
    void OnChange(HidChange change, const std::string& path);
    IoStart NoteStart(HidHandle handle, IoStart start, Pending kind,
                      std::span<const std::uint8_t> report, std::span<std::uint8_t> readBuffer);
    void EndPending(HidHandle handle, IoWait wait, std::size_t transferred, ErrorCode error,
                    int osError);
    void AbandonPending(HidHandle handle, bool closing);

    HidBackend& inner_;
    TraceWriter& writer_;
    std::mutex mutex_;          // handles_ and paths_
    std::mutex describeMutex_;  // one description at a time
    std::mutex recordMutex_;    // events reach the writer in the order of their times
    std::map<HidHandle, Handle> handles_;
    std::map<std::string, std::uint32_t> paths_;
    std::vector<InterfaceIdentity> identities_;  // by interface index
    std::set<std::string> arrivedAgain_;         // described paths that arrived since
    HidNotificationId notification_ = 0;
};

}  // namespace platform::trace
