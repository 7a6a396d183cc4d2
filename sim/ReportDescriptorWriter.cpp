// SPDX-License-Identifier: MIT
#include "sim/ReportDescriptorWriter.h"

namespace sim {

namespace {

// Builds a HID report descriptor by appending short items to one byte vector: a prefix byte, then
// zero to four data bytes. The public methods choose an item's type and tag and hand the value to
// Unsigned or Signed, which pick the shortest data size, or go straight to Item where the size is
// fixed. Items land in the order of the calls and nothing is checked, so callers must set the
// global and local items before the main item they apply to, and must balance Push with Pop and
// Collection with EndCollection.
constexpr std::uint8_t kMain = 0;
constexpr std::uint8_t kGlobal = 1;
constexpr std::uint8_t kLocal = 2;

}  // namespace

// The prefix holds the tag in bits 4 to 7, the type in bits 2 and 3 and the size code in bits 0
// and 1. `bytes` must be 0, 1, 2 or 4. ReportSize(8) has tag 7, type 1 and one data byte, which
// gives 0x75 0x08.
void ReportDescriptorWriter::Item(std::uint8_t type, std::uint8_t tag, std::uint32_t data,
                                  unsigned bytes) {
    // The size code: 0, 1, 2 data bytes as they are, 3 for four.
    const unsigned sizeCode = bytes == 4 ? 3 : bytes;
    bytes_.push_back(
        static_cast<std::uint8_t>((unsigned{tag} << 4U) | (unsigned{type} << 2U) | sizeCode));
    for (unsigned i = 0; i < bytes; ++i) {
        // HID data is little-endian, so the low byte goes first whatever the host's byte order.
        bytes_.push_back(static_cast<std::uint8_t>(data >> (8 * i)));
    }
}

// Zero is written without data bytes, which a parser reads as 0; 256 takes two, 0x00 0x01.
void ReportDescriptorWriter::Unsigned(std::uint8_t type, std::uint8_t tag, std::uint32_t value) {
    const unsigned bytes = value == 0 ? 0 : value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4;
    Item(type, tag, value, bytes);
}

// The sign bit of the last byte counts, so 127 fits in one byte but 128 needs two.
// LogicalRange(-127, 127) gives 0x15 0x81 0x25 0x7F.
void ReportDescriptorWriter::Signed(std::uint8_t type, std::uint8_t tag, std::int32_t value) {
    const unsigned bytes = value == 0                          ? 0
                           : value >= -128 && value <= 127     ? 1
                           : value >= -32768 && value <= 32767 ? 2
                                                               : 4;
    // The conversion keeps the two's complement bits, so the low bytes Item takes still carry the
    // sign.
    Item(type, tag, static_cast<std::uint32_t>(value), bytes);
}

ReportDescriptorWriter& ReportDescriptorWriter::UsagePage(std::uint16_t page) {
    Unsigned(kGlobal, 0x0, page);
    return *this;
}

ReportDescriptorWriter& ReportDescriptorWriter::Usage(std::uint16_t usage) {
    Unsigned(kLocal, 0x0, usage);
    return *this;
}

ReportDescriptorWriter& ReportDescriptorWriter::UsageRange(std::uint16_t minimum,
                                                           std::uint16_t maximum) {
    Unsigned(kLocal, 0x1, minimum);
    Unsigned(kLocal, 0x2, maximum);
    return *this;
}

ReportDescriptorWriter& ReportDescriptorWriter::LogicalRange(std::int32_t minimum,
                                                             std::int32_t maximum) {
    Signed(kGlobal, 0x1, minimum);
    Signed(kGlobal, 0x2, maximum);
    return *this;
}

ReportDescriptorWriter& ReportDescriptorWriter::ReportSize(std::uint32_t bits) {
    Unsigned(kGlobal, 0x7, bits);
    return *this;
}

ReportDescriptorWriter& ReportDescriptorWriter::ReportCount(std::uint32_t count) {
    Unsigned(kGlobal, 0x9, count);
    return *this;
}

ReportDescriptorWriter& ReportDescriptorWriter::ReportId(std::uint8_t id) {
    Unsigned(kGlobal, 0x8, id);
    return *this;
}

// Push saves the parser's global items (usage page, logical range, report size, count and ID) and
// Pop brings them back; local items are not part of that state.
ReportDescriptorWriter& ReportDescriptorWriter::Push() {
    Item(kGlobal, 0xA, 0, 0);
    return *this;
}

ReportDescriptorWriter& ReportDescriptorWriter::Pop() {
    Item(kGlobal, 0xB, 0, 0);
    return *this;
}

ReportDescriptorWriter& ReportDescriptorWriter::Input(std::uint8_t flags) {
    Unsigned(kMain, 0x8, flags);
    return *this;
}

ReportDescriptorWriter& ReportDescriptorWriter::Output(std::uint8_t flags) {
    Unsigned(kMain, 0x9, flags);
    return *this;
}

ReportDescriptorWriter& ReportDescriptorWriter::Feature(std::uint8_t flags) {
    Unsigned(kMain, 0xB, flags);
    return *this;
}

ReportDescriptorWriter& ReportDescriptorWriter::Collection(std::uint8_t type) {
    // Always with its data byte, as descriptors customarily write even the physical type 0.
    Item(kMain, 0xA, type, 1);
    return *this;
}

ReportDescriptorWriter& ReportDescriptorWriter::EndCollection() {
    Item(kMain, 0xC, 0, 0);
    return *this;
}

}  // namespace sim
