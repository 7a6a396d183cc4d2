// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// The seam between the device library and the system's HID access. One backend serves the whole
// process and is chosen once at start-up: the Linux hidraw backend for real devices, or the
// simulated HID system. Every call that fails sets the thread's last-error value (LastError.h)
// before it returns, so the library can log it.
namespace platform {

// An open HID interface (or, for kQuery, a handle for attribute and string queries only).
using HidHandle = std::int64_t;
inline constexpr HidHandle kInvalidHidHandle = -1;

struct HidAttributes {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t versionNumber = 0;
};

// What the HID parser reports for one top-level collection. Report lengths include the
// report ID byte.
struct HidCaps {
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
    std::uint16_t featureReportLength = 0;
    std::uint16_t inputReportLength = 0;
    std::uint16_t outputReportLength = 0;
    std::uint16_t linkCollectionNodes = 0;
    std::uint16_t inputButtonCaps = 0;
    std::uint16_t inputValueCaps = 0;
    std::uint16_t inputDataIndices = 0;
    std::uint16_t outputButtonCaps = 0;
    std::uint16_t outputValueCaps = 0;
    std::uint16_t outputDataIndices = 0;
    std::uint16_t featureButtonCaps = 0;
    std::uint16_t featureValueCaps = 0;
    std::uint16_t featureDataIndices = 0;

    bool operator==(const HidCaps&) const = default;
};

enum class HidAccess {
    kQuery,  // attributes, capabilities and strings only
    kWrite,  // output reports
    kRead,   // input reports
};

// The USB strings a HID interface can be asked for.
enum class HidString {
    kManufacturer,
    kProduct,
    kSerialNumber,
    kIndexed,  // by string descriptor index
};

// How starting a transfer went.
enum class IoStart {
    kPending,  // started; wait for it with WaitIo
    kFailed,   // could not be started; the last-error value says why
};

// How waiting for a started transfer went.
enum class IoWait {
    kCompleted,  // done; `transferred` holds the byte count
    kTimedOut,   // still pending after the time-out; cancel it before starting another
    kFailed,     // completed with an error; the last-error value says which
};

enum class HidChange {
    kArrival,
    kRemoval,
};

// Called for every HID interface that arrives or leaves, with its path.
using HidChangeCallback = std::function<void(HidChange change, const std::string& path)>;
using HidNotificationId = std::uint64_t;

class HidBackend {
  public:
    using Duration = std::chrono::nanoseconds;

    virtual ~HidBackend() = default;

    // Paths of the HID interfaces present now, one per top-level collection, in a stable order.
    virtual bool EnumerateInterfaces(std::vector<std::string>& paths) = 0;

    // The physical device (board) an interface belongs to: the same text for every interface
    // of one USB device, a different one for each other device; empty when the backend cannot
    // tell (then vendor and product ID are all that ties interfaces together).
    virtual std::string BoardOf(const std::string& path) = 0;

    // Opens an interface. `overlapped` asks for transfers with completion signalling (the
    // interface the library talks through); without it transfers still work through StartWrite,
    // StartRead and WaitIo. Returns kInvalidHidHandle on failure.
    virtual HidHandle Open(const std::string& path, HidAccess access, bool overlapped) = 0;
    virtual bool Close(HidHandle handle) = 0;

    virtual bool GetAttributes(HidHandle handle, HidAttributes& attributes) = 0;
    virtual bool GetCaps(HidHandle handle, HidCaps& caps) = 0;

    // Copies a USB string as UTF-16 with a terminating zero into `buffer`, cut to fit.
    // `index` is used with HidString::kIndexed only.
    virtual bool GetString(HidHandle handle, HidString which, std::uint32_t index,
                           std::span<char16_t> buffer) = 0;

    // The report descriptor of the interface, as the device hands it to the host (for one
    // collection of a device with several, the device's whole descriptor). Works on any handle,
    // kQuery included.
    virtual bool GetReportDescriptor(HidHandle handle, std::vector<std::uint8_t>& descriptor) = 0;

    // Starts writing one output report (its first byte is the report ID).
    virtual IoStart StartWrite(HidHandle handle, std::span<const std::uint8_t> report) = 0;

    // Starts reading one input report into `buffer`, which must stay valid until the transfer
    // completed or was cancelled.
    virtual IoStart StartRead(HidHandle handle, std::span<std::uint8_t> buffer) = 0;

    // Waits up to `timeout` for the transfer pending on the handle.
    virtual IoWait WaitIo(HidHandle handle, Duration timeout, std::size_t& transferred) = 0;

    // Abandons the transfer pending on the handle, if any.
    virtual void CancelIo(HidHandle handle) = 0;

    // Asks for an input report through the control channel (GET_REPORT); the buffer's first
    // byte holds the report ID.
    virtual bool GetInputReport(HidHandle handle, std::span<std::uint8_t> buffer) = 0;

    // Arrival and removal notifications; 0 is never a valid id.
    virtual HidNotificationId RegisterNotifications(HidChangeCallback callback) = 0;
    virtual bool UnregisterNotifications(HidNotificationId id) = 0;
};

// Installs the backend every later HID call goes to; nullptr leaves none installed, and every
// call then fails as if no HID device were present.
void SetHidBackend(HidBackend* backend) noexcept;

// The backend in use (an empty one when none is installed).
HidBackend& CurrentHidBackend() noexcept;

}  // namespace platform
