#include "tools/S37Writer.h"

#include <algorithm>
#include <stdexcept>

namespace tools {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void AppendByte(std::string& out, std::uint8_t byte) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

std::string FormatRecord(char type, std::uint32_t address, std::span<const std::uint8_t> data) {
    if (data.size() > 250) {
        throw std::invalid_argument("an S3 record holds at most 250 data bytes");
    }
    auto count = static_cast<std::uint8_t>(data.size() + 5);
    std::string line = {'S', type};
    line.reserve(14 + 2 * data.size());
    unsigned sum = count;
    AppendByte(line, count);
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto byte = static_cast<std::uint8_t>(address >> shift);
        sum += byte;
        AppendByte(line, byte);
    }
    for (std::uint8_t byte : data) {
        sum += byte;
        AppendByte(line, byte);
    }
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
    recordSize = std::clamp<std::size_t>(recordSize, 1, 250);
    std::string text;
    text.reserve(data.size() * 2 + (data.size() / recordSize + 2) * 16);
    for (std::size_t offset = 0; offset < data.size(); offset += recordSize) {
        auto piece = data.subspan(offset, std::min(recordSize, data.size() - offset));
        text += FormatS3Record(address + static_cast<std::uint32_t>(offset), piece);
    }
    text += FormatS7Record();
    return text;
}

}  // namespace tools
