#include "devlib/s37/S37Reader.h"

#include <array>

#include "devlib/VxLog.h"

namespace trelvane {

namespace {

// Value of each character as a hexadecimal digit, or -1.
constexpr std::array<std::int8_t, 256> kHexValue = [] {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) {
        v = -1;
    }
    for (std::size_t c = 0; c < 10; ++c) {
        table['0' + c] = static_cast<std::int8_t>(c);
    }
    for (std::size_t c = 0; c < 6; ++c) {
        table['A' + c] = static_cast<std::int8_t>(10 + c);
        table['a' + c] = static_cast<std::int8_t>(10 + c);
    }
    return table;
}();

// Reads two hexadecimal digits at `pos`; -1 when the line is too short or a digit is bad.
inline int HexByte(std::string_view line, std::size_t pos) {
    if (pos + 2 > line.size()) {
        return -1;
    }
    int high = kHexValue[static_cast<unsigned char>(line[pos])];
    int low = kHexValue[static_cast<unsigned char>(line[pos + 1])];
    return (high | low) < 0 ? -1 : (high << 4) | low;
}

constexpr std::uint32_t kFailureFlags = VXLOG_S37 | VXLOG_ERROR;

// Positions of the fields in a line.
constexpr std::size_t kCountPos = 2;
constexpr std::size_t kAddressPos = 4;
constexpr std::size_t kDataPos = 12;

}  // namespace

void S37FailSystemStep(S37ReadResult& result, const char* readerName, const char* step,
                       VxStatus status) {
    result.status = status;
    result.message = std::string(readerName) + "::" + step;
    VxLog(VXLOG_S37 | VXLOG_ERROR | VXLOG_OSERROR, result.message.c_str());
}

S37ReadResult S37Reader::Read(S37LineSource& source) {
    S37ReadResult result;
    std::string_view line;
    for (;;) {
        S37LineRead read = source.Next(line);
        if (read == S37LineRead::kEnd) {
            break;
        }
        if (read == S37LineRead::kError) {
            S37FailSystemStep(result, name_, "fgets", VXSTATUS_FILE_READ_ERROR);
            break;
        }
        if (read == S37LineRead::kTooLong) {
            result.failedLine = source.LineNumber();
            Fail(result, "(line is too long)");
            break;
        }
        if (ReadLine(line, result) == LineOutcome::kStop) {
            result.failedLine = source.LineNumber();
            result.failedLineText.assign(line);
            break;
        }
    }
    return result;
}

S37Reader::LineOutcome S37Reader::ReadLine(std::string_view line, S37ReadResult& result) {
    char type = line.empty() ? '\0' : line[0];
    if (type == 's') {
        type = 'S';
    }
    char kind = line.size() < 2 ? '\0' : line[1];
    if (type == 'S' && kind == '7') {
        ++result.counts.s7Records;
        return LineOutcome::kNext;
    }
    if (type != 'S' || kind != '3') {
        return Fail(result, "(invalid 'S')");
    }
    ++result.counts.s3Records;
    return ReadS3Line(line, result);
}

S37Reader::LineOutcome S37Reader::ReadS3Line(std::string_view line, S37ReadResult& result) {
    S37Record& r = record_;
    int count = HexByte(line, kCountPos);
    if (count < 0) {
        return Fail(result, "(invalid size part)");
    }
    if (count < 5) {
        return Fail(result, "(size is too small)");
    }
    r.count = static_cast<std::uint8_t>(count);
    r.length = static_cast<std::uint8_t>(count - 5);
    result.counts.dataBytes += r.length;

    std::uint32_t address = 0;
    unsigned sum = r.count;
    for (std::size_t i = 0; i < 4; ++i) {
        int byte = HexByte(line, kAddressPos + 2 * i);
        if (byte < 0) {
            return Fail(result, "(invalid Address part)");
        }
        address = (address << 8) | static_cast<std::uint32_t>(byte);
        sum += static_cast<unsigned>(byte);
    }
    r.address = address;
    std::uint32_t end = address + r.length - 1u;
    if (end >= result.counts.highestAddress) {
        result.counts.highestAddress = end;
    }
    if (VxStatus status = handler_.OnAddress(r); status != VXSTATUS_OK) {
        return Stop(result, status);
    }

    std::size_t pos = kDataPos;
    for (std::size_t i = 0; i < r.length; ++i, pos += 2) {
        int byte = HexByte(line, pos);
        if (byte < 0) {
            handler_.OnData(r, i);
            return Fail(result, "(invalid Payload part)");
        }
        r.data[i] = static_cast<std::uint8_t>(byte);
        sum += static_cast<unsigned>(byte);
    }
    handler_.OnData(r, r.length);

    int checksum = HexByte(line, pos);
    if (checksum < 0) {
        return Fail(result, "(invalid Checksum part)");
    }
    r.checksum = static_cast<std::uint8_t>(checksum);
    sum = (sum + r.checksum) & 0xFF;
    if (sum != 0xFF) {
        std::string label = std::string(name_) + "(Bad Checksum)";
        VxLogChange(kFailureFlags, label.c_str(), checksum,
                    (checksum - static_cast<int>(sum) - 1) & 0xFF);
        result.message = std::move(label);
        result.status = VXSTATUS_INVALID_PATCH_FILE;
        return LineOutcome::kStop;
    }

    pos += 2;
    if (pos < line.size() && (line[pos] == '\r' || line[pos] == '\n')) {
        ++pos;
    }
    if (pos < line.size()) {
        std::string label = std::string(name_) + "(tail detected)";
        VxLogValue(kFailureFlags, label.c_str(), static_cast<unsigned char>(line[pos]));
        result.message = std::move(label);
        result.status = VXSTATUS_INVALID_PATCH_FILE;
        return LineOutcome::kStop;
    }
    if (VxStatus status = handler_.OnRecord(r); status != VXSTATUS_OK) {
        return Stop(result, status);
    }
    return LineOutcome::kNext;
}

S37Reader::LineOutcome S37Reader::Stop(S37ReadResult& result, VxStatus status) {
    result.status = status;
    result.message = handler_.FailureMessage();
    return LineOutcome::kStop;
}

S37Reader::LineOutcome S37Reader::Fail(S37ReadResult& result, const char* what) {
    result.message = std::string(name_) + what;
    VxLog(kFailureFlags, result.message.c_str());
    result.status = VXSTATUS_INVALID_PATCH_FILE;
    return LineOutcome::kStop;
}

}  // namespace trelvane
