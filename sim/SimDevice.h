// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/HidBackend.h"
#include "platform/LastError.h"
#include "sim/FaultPlan.h"
#include "sim/MemoryStore.h"
#include "sim/Result.h"

// A simulated USB device: what stands behind the HID seam where a real device would. It presents
// one or more HID interfaces (top-level collections) with their attributes and capabilities, the
// USB strings and optionally the signature string 41, takes output reports, queues input
// reports, answers GET_REPORT, and can be told to misbehave. The base class has no firmware:
// it takes every report and answers none. Family firmware derives from it and overrides the
// hooks under "Firmware hooks": OnOutputReport for requests (the VX6620's command frames in
// output report 1), OnGetInputReport for replies fetched through the control channel (its input
// report 1), Memory for what it keeps (SPI flash, a codec behind an I2C bridge), RequestBus for
// a software reset. The EEPROM-based families build on MemoryFirmware instead, which has hooks
// of its own for the I2C tunnel and the loader.
namespace sim {

class SimHidSystem;

// USB string descriptor index of the device signature.
inline constexpr std::uint32_t kSignatureStringIndex = 41;

// A USB string descriptor holds at most this many UTF-16 characters (bLength is one byte).
inline constexpr std::size_t kMaxUsbStringLength = 126;

struct UsbStrings {
    std::u16string manufacturer;
    std::u16string product;
    std::u16string serialNumber;              // empty: the device has no serial number
    std::optional<std::u16string> signature;  // string 41; absent on devices that lack it
};

// One HID interface as a device describes it: its attributes and the report descriptor of its
// one top-level collection.
struct InterfaceDescription {
    platform::HidAttributes attributes;
    std::vector<std::uint8_t> reportDescriptor;
};

// One HID interface as the HID stack presents it: its description and the capabilities the HID
// parser computes from the report descriptor (platform/hid/ReportDescriptor.h).
struct HidInterface {
    platform::HidAttributes attributes;
    std::vector<std::uint8_t> reportDescriptor;
    platform::HidCaps caps;  // all zero when the descriptor is refused
    // Why the descriptor is refused: malformed, or not exactly one top-level collection; empty
    // when it is fine. The simulated HID system does not plug a device with a refused one.
    std::string descriptorProblem;
};

// The consumer-control button reports the collection the library talks through declares, which
// the device sends on its own and the host has to skip: report 0x01 carries five transport
// buttons (Fast Forward to Stop), report 0x02 volume up and down, one bit per button in byte 1.
struct ButtonReport {
    std::uint8_t reportId;
    std::uint16_t firstUsage;  // on the consumer page; the buttons' usages follow one by one
    std::uint8_t buttons;
};
inline constexpr std::array<ButtonReport, 2> kButtonReports{{{0x01, 0x00B3, 5}, {0x02, 0x00E9, 2}}};

enum class ReportDirection {
    kOut,        // output report written by the host
    kIn,         // input report read by the host
    kGetReport,  // input report fetched by the host through the control channel
};

// One report as it went over the wire. Input reports are recorded when the host reads them, so
// reports still queued are not in the record.
struct RecordedReport {
    ReportDirection direction = ReportDirection::kOut;
    std::size_t interfaceIndex = 0;
    std::vector<std::uint8_t> bytes;
    bool delivered = true;  // false for a write that failed or never completed (fault injection)

    bool operator==(const RecordedReport&) const = default;
};

// What the device asks of the bus after a transfer.
enum class BusRequest {
    kNone,
    kLeave,  // unplug: removal notifications follow, later I/O fails
    kReset,  // leave and come back at once under the same paths (a software reset)
};

class SimDevice {
  public:
    using Duration = platform::Clock::Duration;

    SimDevice(UsbStrings strings, std::vector<InterfaceDescription> interfaces);
    virtual ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // Identity; fixed for the device's life.
    std::size_t InterfaceCount() const noexcept { return interfaces_.size(); }
    const HidInterface& Interface(std::size_t index) const { return interfaces_.at(index); }
    // The report descriptor of an interface, as a real device hands it to the host.
    const std::vector<std::uint8_t>& ReportDescriptor(std::size_t interfaceIndex) const {
        return interfaces_.at(interfaceIndex).reportDescriptor;
    }
    const UsbStrings& Strings() const noexcept { return strings_; }

    // The string with a descriptor index: 0 the language list (English), 1 to 3 manufacturer,
    // product and serial number, 41 the signature; nothing for an index the device lacks.
    virtual std::optional<std::u16string> IndexedString(std::uint32_t index) const;

    // The contents of memory type `type` (0 EEPROM, 1 register space, 2 to 4 further regions),
    // indexed by the address the device decodes; empty when the device has no such memory.
    // Not synchronized: change memories directly only while no transfer runs.
    virtual std::span<std::uint8_t> Memory(unsigned type);

    // Keeps memory type `type` in a file from now on, so the contents survive a restart and a
    // killed program: a missing file is made from the present contents, an existing one (a
    // regular file of exactly the memory's size) becomes the contents, and from then on every
    // byte written to the memory is in the file at once (see MemoryStore). Only the memories a
    // device keeps in a MemoryStore (see Store) can be kept in a file. Spans that Memory gave
    // before the call must not be used after it.
    Result<> AttachMemoryFile(unsigned type, const std::filesystem::path& path);

    // Input reports: queued now, in order, behind those already queued (a report queued behind
    // a late one arrives no earlier than it).
    void QueueInputReport(std::size_t interfaceIndex, std::span<const std::uint8_t> report);
    std::size_t QueuedInputReports(std::size_t interfaceIndex) const;

    // Unrelated consumer-control reports (the button reports of kButtonReports, one button
    // pressed, padded to the interface's input report length) that the host has to skip: `count`
    // of them queued now, or `count` queued in front of every answer from now on.
    void QueueForeignReports(std::size_t count, std::size_t interfaceIndex = 0);
    void SetForeignReportsBeforeAnswer(std::size_t count);

    // Bus time spent on every report the host writes or reads (on the current platform clock).
    void SetLatency(Duration latency);
    Duration Latency() const;

    // Fault injection; see FaultPlan for the meaning of each. `afterReports` arms a fault to
    // take effect once that many more reports have been exchanged (0: at once).
    void DropAnswers(unsigned count, unsigned afterReports = 0);
    void DelayAnswers(unsigned count, Duration delay, unsigned afterReports = 0);
    void FailQuery(QueryFault step, std::optional<std::size_t> interfaceIndex = std::nullopt);
    void FailWrites(unsigned count, unsigned afterReports = 0);
    void SetNoise(double probability, std::uint64_t seed);
    void StallWrites(unsigned count);
    void FailReads(unsigned count, platform::ErrorCode code = platform::ERROR_GEN_FAILURE);
    void RemoveAfterReports(unsigned count);
    void StopAnswering(bool stopped = true);
    void ClearFaults();

    // The reports exchanged so far, in order. Recording is on unless switched off (long
    // simulated runs switch it off to keep memory flat).
    std::vector<RecordedReport> Recording() const;
    void ClearRecording();
    void SetRecording(bool on);

  protected:
    // Firmware hooks, called with the device's lock held; a hook reaches the device only
    // through the protected helpers below and the memories.

    // An output report the host wrote to the interface. The base class ignores it.
    virtual void OnOutputReport(std::size_t interfaceIndex, std::span<const std::uint8_t> report);

    // A GET_REPORT for an input report through the control channel; nothing fails the request.
    // The base class fails every one.
    virtual std::optional<std::vector<std::uint8_t>> OnGetInputReport(std::size_t interfaceIndex,
                                                                      std::uint8_t reportId);

    // The device left the bus (unplugged, removed by a fault or reset). The base class does
    // nothing more than drop its queued input reports.
    virtual void OnUnplugged() {}

    // The device arrives on the bus: powered up, plugged back in or back from a reset. Firmware
    // that starts from what its EEPROM holds reads it here. The base class does nothing.
    virtual void OnPluggedIn() {}

    // Queues the answer to the request being carried out, behind the foreign reports the device
    // sends first; a dropped-answer fault swallows it. The answer carries its data in the
    // `dataLength` bytes from `dataOffset` (by default every byte after the report ID); noise
    // that corrupts the answer inverts one of them.
    void Answer(std::size_t interfaceIndex, std::span<const std::uint8_t> report,
                std::size_t dataOffset = 1, std::optional<std::size_t> dataLength = std::nullopt);

    // Asks the bus to unplug or reset the device once the current transfer is over, or, with
    // `afterAnswers`, once the host has taken every answer queued so far (a chip that answers
    // the request that resets it).
    void RequestBus(BusRequest request, bool afterAnswers = false) {
        (afterAnswers ? pendingBusRequest_ : busRequest_) = request;
    }

    std::recursive_mutex& Mutex() const { return mutex_; }

    // The memory's name in messages about its files: "EEPROM", "register space", ...
    virtual std::string MemoryName(unsigned type) const;

    // Where memory type `type` keeps its bytes when it can be kept in a file; null otherwise.
    // The base class has none.
    virtual MemoryStore* Store(unsigned type);

  private:
    friend class SimHidSystem;

    // Transport side, called by SimHidSystem.
    struct ReadResult {
        std::optional<std::vector<std::uint8_t>> report;
        std::optional<platform::ErrorCode> error;
    };
    WriteFault BeginWrite(std::size_t interfaceIndex, std::span<const std::uint8_t> report);
    void DeliverOutput(std::size_t interfaceIndex, std::span<const std::uint8_t> report);
    ReadResult TakeInput(std::size_t interfaceIndex);
    // When the oldest queued input report arrives, if one is queued.
    std::optional<Duration> NextInputDue(std::size_t interfaceIndex) const;
    bool QueryFails(QueryFault step, std::size_t interfaceIndex) const;
    std::optional<std::vector<std::uint8_t>> GetInput(std::size_t interfaceIndex,
                                                      std::uint8_t reportId);
    BusRequest TakeBusRequest();
    void Attach();
    void Detach();

    void Record(ReportDirection direction, std::size_t interfaceIndex,
                std::span<const std::uint8_t> bytes, bool delivered = true);
    void CountReport();
    void QueueForeignLocked(std::size_t count, std::size_t interfaceIndex, Duration delay);
    void QueueLocked(std::size_t interfaceIndex, std::span<const std::uint8_t> report,
                     Duration delay);

    mutable std::recursive_mutex mutex_;
    UsbStrings strings_;
    std::vector<HidInterface> interfaces_;
    // An input report and the time it arrives at the host.
    struct QueuedReport {
        std::vector<std::uint8_t> bytes;
        Duration due;
    };
    std::vector<std::deque<QueuedReport>> inputQueues_;
    std::vector<RecordedReport> recording_;
    bool recordingOn_ = true;
    FaultPlan faults_;
    std::size_t foreignBeforeAnswer_ = 0;
    std::size_t foreignSequence_ = 0;
    Duration latency_{0};
    BusRequest busRequest_ = BusRequest::kNone;
    BusRequest pendingBusRequest_ = BusRequest::kNone;  // once the input queues are empty
    bool requestAnswered_ = false;  // an answer was queued for the request being carried out
    bool dropThisAnswer_ = false;   // ... and a fault swallows it
    Duration thisAnswerDelay_{0};   // ... or delays it
    std::optional<std::size_t> corruptThisAnswer_;  // ... or inverts its byte at this offset
};

}  // namespace sim
