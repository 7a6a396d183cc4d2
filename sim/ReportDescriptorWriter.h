// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

// Writes HID report descriptors item by item, each item in its shortest form, for the simulated
// devices to present. Values of Usage Page, Usage, Report ID and the main items' flags are
// unsigned; logical extents are signed (Logical Maximum 255 takes two bytes, as 0xFF alone would
// read as -1).
namespace sim {

// Flags of an Input, Output or Feature item.
inline constexpr std::uint8_t kDataVariable = 0x02;   // Data, Variable, Absolute
inline constexpr std::uint8_t kConstantField = 0x01;  // Constant

// Collection types.
inline constexpr std::uint8_t kPhysicalCollection = 0x00;
inline constexpr std::uint8_t kApplicationCollection = 0x01;

class ReportDescriptorWriter {
  public:
    ReportDescriptorWriter& UsagePage(std::uint16_t page);
    ReportDescriptorWriter& Usage(std::uint16_t usage);
    ReportDescriptorWriter& UsageRange(std::uint16_t minimum, std::uint16_t maximum);
    ReportDescriptorWriter& LogicalRange(std::int32_t minimum, std::int32_t maximum);
    ReportDescriptorWriter& ReportSize(std::uint32_t bits);
    ReportDescriptorWriter& ReportCount(std::uint32_t count);
    ReportDescriptorWriter& ReportId(std::uint8_t id);
    ReportDescriptorWriter& Push();
    ReportDescriptorWriter& Pop();
    ReportDescriptorWriter& Input(std::uint8_t flags);
    ReportDescriptorWriter& Output(std::uint8_t flags);
    ReportDescriptorWriter& Feature(std::uint8_t flags);
    ReportDescriptorWriter& Collection(std::uint8_t type);
    ReportDescriptorWriter& EndCollection();

    const std::vector<std::uint8_t>& Bytes() const noexcept { return bytes_; }

  private:
    // An item of type `type` (0 main, 1 global, 2 local) and tag `tag` with its data.
    void Unsigned(std::uint8_t type, std::uint8_t tag, std::uint32_t value);
    void Signed(std::uint8_t type, std::uint8_t tag, std::int32_t value);
    void Item(std::uint8_t type, std::uint8_t tag, std::uint32_t data, unsigned bytes);

    std::vector<std::uint8_t> bytes_;
};

}  // namespace sim
