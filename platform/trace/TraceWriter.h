// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trace/Trace.h"
#include "platform/trace/Usbmon.h"

// Writes a recording (the format Trace.h describes) as it happens: each block goes to the file
// with one write(2) the moment it is complete, so a program that is killed leaves a file that
// reads up to its last whole block. Thread-safe: interfaces and events may come from any
// thread; the file holds them in the order the calls took the writer's lock.
namespace platform::trace {

class TraceWriter {
  public:
    TraceWriter() = default;
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Creates (or truncates) the file and writes the section header and interface description.
    // A symbolic link as the file's last component is refused, not followed.
    bool Open(const std::filesystem::path& path, std::string_view application, std::string& error);

    // Describes an interface (its device's enumeration) and returns its index. Without an open
    // file (or after a write failed) the interface is still counted, only nothing is written.
    std::uint32_t AddInterface(const InterfaceIdentity& identity);

    // Writes one event. Events naming an interface never added are dropped.
    void Write(const TraceEvent& event);

    void Close();

    // Why writing stopped (disk full, ...); empty while all is well.
    std::string Failure() const;

  private:
    struct Device {
        InterfaceIdentity identity;          // its first interface's (what groups them)
        std::vector<std::uint32_t> members;  // interface indexes, by interface number
        std::uint8_t address = 0;
        std::uint16_t bus = 1;
    };
    struct Placement {
        std::size_t device = 0;
        std::uint8_t number = 0;  // interface number within the device
    };
    struct Transfer;

    std::size_t DeviceFor(const InterfaceIdentity& identity);
    void Enumerate(std::uint32_t interface, std::chrono::nanoseconds time,
                   const std::string& record, const std::string& human);
    void ControlIn(const Device& device, const usbmon::Setup& setup,
                   std::span<const std::uint8_t> answer, std::chrono::nanoseconds time,
                   std::span<const std::string> comments = {});
    Transfer TransferOf(const TraceEvent& event) const;
    void WriteTransfer(const Transfer& transfer, std::chrono::nanoseconds time,
                       std::span<const std::string> comments);
    void WritePacket(const usbmon::Packet& packet, std::chrono::nanoseconds time,
                     std::span<const std::string> comments);
    void WriteBlock(std::span<const std::uint8_t> block);
    void UpdateSummary();

    mutable std::mutex mutex_;
    int fd_ = -1;
    std::string name_;
    std::string failure_;
    std::string application_;
    std::size_t summaryOffset_ = 0;  // of the section comment's reserved text in the file
    std::vector<InterfaceIdentity> interfaces_;
    std::vector<Placement> placements_;
    std::vector<Device> devices_;
    std::uint64_t nextUrb_ = 1;
};

}  // namespace platform::trace
