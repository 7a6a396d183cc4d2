// SPDX-License-Identifier: MIT
#include "tools/S37Writer.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

namespace tools {

namespace {

// Records are built as text by one formatter that S3 and S7 share, and two callers put whole files
// together from them: one from bytes in memory, one from a seeded generator straight into a
// stream. Both keep the record size within what the one-byte count can express before they call
// the formatter, which throws on longer data.
constexpr char kDigits[] = "0123456789ABCDEF";

void AppendByte(std::string& out, std::uint8_t byte) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

std::string FormatRecord(char type, std::uint32_t address, std::span<const std::uint8_t> data) {
    if (data.size() > 250) {
        throw std::invalid_argument("an S3 record holds at most 250 data bytes");
    }
    // The count covers what follows it: 4 address bytes, the data and 1 checksum byte. With 250
    // data bytes it is 255, so the cast cannot overflow.
    auto count = static_cast<std::uint8_t>(data.size() + 5);
    std::string line = {'S', type};
    line.reserve(14 + 2 * data.size());
    unsigned sum = count;
    AppendByte(line, count);
    // The address goes out with its highest byte first, as S-records require.
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto byte = static_cast<std::uint8_t>(address >> shift);
        sum += byte;
        AppendByte(line, byte);
    }
    for (std::uint8_t byte : data) {
        sum += byte;
        AppendByte(line, byte);
    }
    // The checksum is the complement of the low byte of the sum over count, address and data. For
    // an S7 record with address 0 the sum is 5, so the line reads S70500000000FA.
    AppendByte(line, static_cast<std::uint8_t>(~sum & 0xFF));
    line += '\n';
    return line;
}

}  // namespace

std::string FormatS3Record(std::uint32_t address, std::span<const std::uint8_t> data) {
    return FormatRecord('3', address, data);
}

std::string FormatS7Record(std::uint32_t entryAddress) {
    return FormatRecord('7', entryAddress, {});
}

std::string FormatS37File(std::uint32_t address, std::span<const std::uint8_t> data,
                          std::size_t recordSize) {
    // At least 1, or the loop below would not advance and the division would be by zero.
    recordSize = std::clamp<std::size_t>(recordSize, 1, 250);
    std::string text;
    text.reserve(data.size() * 2 + (data.size() / recordSize + 2) * 16);
    for (std::size_t offset = 0; offset < data.size(); offset += recordSize) {
        // The last piece may be shorter: 70 bytes in records of 32 give pieces of 32, 32 and 6.
        auto piece = data.subspan(offset, std::min(recordSize, data.size() - offset));
        text += FormatS3Record(address + static_cast<std::uint32_t>(offset), piece);
    }
    text += FormatS7Record();
    return text;
}

bool WriteS37File(std::ostream& out, const S37FileLayout& layout) {
    const std::size_t recordSize = std::min<std::size_t>(layout.recordSize, 250);
    std::mt19937 random(layout.seed);
    std::vector<std::uint8_t> data;
    std::uint32_t address = layout.address;
    // A number of records takes precedence over the size, which is then ignored.
    std::size_t left = layout.records ? *layout.records * recordSize : layout.size;
    std::size_t records = layout.records.value_or(0);
    // A record size of 0 only makes sense with a number of records: it would never end.
    if (recordSize == 0 && !layout.records) {
        left = 0;
    }
    // The second condition is for empty records: with a record size of 0 nothing is left from the
    // start, and only the record count keeps the loop going.
    while (out && (left > 0 || records > 0)) {
        data.resize(std::min(recordSize, left));
        for (auto& byte : data) {
            byte = static_cast<std::uint8_t>(random());
            // The next value is taken without another draw, so the bytes after it are the same as
            // without the option. 0xFF becomes 0x00.
            if (layout.avoid == byte) {
                ++byte;
            }
        }
        out << FormatS3Record(address, data);
        address += static_cast<std::uint32_t>(data.size()) + layout.gap;
        left -= data.size();
        // The count stays at 0 when the size governs the loop; an unsigned value taken below 0
        // would wrap and keep it running.
        records -= records > 0 ? 1 : 0;
    }
    out << FormatS7Record();
    // The flush brings out write errors that buffering has held back until now.
    return static_cast<bool>(out.flush());
}

}  // namespace tools
