#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "devlib/s37/HandleS37Records.h"
#include "fuzz/FuzzCheck.h"

// Feeds the input to the S-record reader as a caller's array of lines, through the C++
// interface with and without memory chunks and through the C interface, and checks that the
// readings agree with each other and, when they succeed, with the records the lines hold.
//
// Input: byte 0 holds flags (0x01 lines keep their LF, 0x02 an empty line is passed as a null
// pointer, 0x04 the array is repeated 1 + byte 1 times), byte 2 picks the size of the C
// interface's descriptor, and the rest is the text, cut into lines at each LF.

namespace {

constexpr std::size_t kHeaderSize = 3;

// Repetition makes arrays large enough to fill the 256 KiB chunk buffer from a short input;
// the cap keeps one run fast.
constexpr std::size_t kMaxArrayLines = std::size_t{1} << 16;

constexpr std::uint8_t kKeepLineEnds = 0x01;
constexpr std::uint8_t kEmptyAsNull = 0x02;
constexpr std::uint8_t kRepeat = 0x04;

struct Layout {
    bool keepLineEnds = false;
    bool emptyAsNull = false;
    std::size_t repeat = 1;
    std::uint32_t descriptorSize = 0;  // 0 to sizeof(MemoryChunkList)
};

Layout ReadLayout(const std::uint8_t* header) {
    Layout layout;
    layout.keepLineEnds = (header[0] & kKeepLineEnds) != 0;
    layout.emptyAsNull = (header[0] & kEmptyAsNull) != 0;
    layout.repeat = (header[0] & kRepeat) != 0 ? std::size_t{1} + header[1] : 1;
    layout.descriptorSize = header[2] % (sizeof(MemoryChunkList) + 1);
    return layout;
}

// Each line gets an allocation of its own, exactly as long as the line and its terminator, so
// that AddressSanitizer catches any read past the end of a line.
using LineBuffer = std::vector<char>;

std::vector<LineBuffer> SplitLines(std::string_view text, bool keepLineEnds) {
    std::vector<LineBuffer> lines;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        std::size_t keep = (lf == std::string_view::npos || keepLineEnds) ? next : lf;
        LineBuffer line(keep + 1, '\0');
        std::memcpy(line.data(), text.data(), keep);
        lines.push_back(std::move(line));
        text.remove_prefix(next);
    }
    return lines;
}

std::vector<const char*> LineArray(const std::vector<LineBuffer>& lines, const Layout& layout) {
    std::size_t repeat = layout.repeat;
    if (!lines.empty()) {
        repeat = std::min(repeat, std::max<std::size_t>(1, kMaxArrayLines / lines.size()));
    }
    std::vector<const char*> array;
    array.reserve(lines.size() * repeat);
    for (std::size_t r = 0; r < repeat; ++r) {
        for (const LineBuffer& line : lines) {
            bool empty = line.size() == 1;
            array.push_back(layout.emptyAsNull && empty ? nullptr : line.data());
        }
    }
    return array;
}

// --- What a successful reading must have produced ---------------------------------------------

struct ExpectedChunk {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
};

struct Expected {
    trelvane::S37Counts counts;
    std::vector<ExpectedChunk> chunks;
    std::uint32_t nextAddress = 0;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

// Two hexadecimal digits of a line that the reader has accepted.
std::uint8_t HexByteAt(std::string_view line, std::size_t pos) {
    return static_cast<std::uint8_t>((HexDigit(line[pos]) << 4) | HexDigit(line[pos + 1]));
}

// A record starts a new chunk unless it continues the data of the one before.
void AddRecord(Expected& e, std::string_view line) {
    std::uint32_t length = HexByteAt(line, 2) - 5u;
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        address = (address << 8) | HexByteAt(line, 4 + 2 * i);
    }
    ++e.counts.s3Records;
    e.counts.dataBytes += length;
    std::uint32_t end = address + length - 1u;
    if (end >= e.counts.highestAddress) {
        e.counts.highestAddress = end;
    }
    if (e.chunks.empty() || address != e.nextAddress) {
        e.chunks.push_back({address, {}});
    }
    for (std::size_t i = 0; i < length; ++i) {
        e.chunks.back().data.push_back(HexByteAt(line, 12 + 2 * i));
    }
    e.nextAddress = address + length;
}

// After a successful reading every line is an S7 record or a well-formed S3 record.
Expected ExpectFromAcceptedLines(std::span<const char* const> array) {
    Expected e;
    for (const char* text : array) {
        std::string_view line(text);
        if (line[1] == '7') {
            ++e.counts.s7Records;
        } else {
            AddRecord(e, line);
        }
    }
    return e;
}

// --- Checks -------------------------------------------------------------------------------------

void CheckCounts(const trelvane::S37Counts& got, const trelvane::S37Counts& want) {
    FUZZ_REQUIRE(got.s3Records == want.s3Records);
    FUZZ_REQUIRE(got.s7Records == want.s7Records);
    FUZZ_REQUIRE(got.dataBytes == want.dataBytes);
    FUZZ_REQUIRE(got.highestAddress == want.highestAddress);
}

std::string_view LineText(const char* line) {
    return line == nullptr ? std::string_view()
                           : std::string_view(line, strnlen(line, trelvane::kS37MaxLineLength + 1));
}

// The status is one the reading of an array can end with, and a failure names its line.
void CheckOutcome(std::span<const char* const> array, const trelvane::S37ReadResult& r,
                  bool chunks) {
    if (array.empty()) {
        FUZZ_REQUIRE(r.status == VXSTATUS_INVALID_OPERATION);
        return;
    }
    FUZZ_REQUIRE(r.status == VXSTATUS_OK || r.status == VXSTATUS_INVALID_PATCH_FILE ||
                 (chunks && r.status == VXSTATUS_NO_MEMORY));
    if (r.status == VXSTATUS_OK) {
        FUZZ_REQUIRE(r.failedLine == 0 && r.message.empty());
        return;
    }
    FUZZ_REQUIRE(r.failedLine >= 1 && r.failedLine <= array.size());
    std::string_view line = LineText(array[r.failedLine - 1]);
    if (line.size() > trelvane::kS37MaxLineLength) {
        FUZZ_REQUIRE(r.message == "HandleS37Records(line is too long)");
    } else {
        FUZZ_REQUIRE(r.failedLineText == line);
    }
    if (r.status == VXSTATUS_INVALID_PATCH_FILE) {
        FUZZ_REQUIRE(r.message.starts_with("HandleS37Records("));
    }
}

// Gathering chunks changes nothing in the reading, except that it may run out of buffer, in
// which case the plain reading gets at least as far.
void CheckAgreement(const trelvane::S37ReadResult& chunked, const trelvane::S37ReadResult& plain) {
    if (chunked.status == VXSTATUS_NO_MEMORY) {
        FUZZ_REQUIRE(plain.status == VXSTATUS_OK || plain.failedLine >= chunked.failedLine);
        return;
    }
    FUZZ_REQUIRE(chunked.status == plain.status);
    FUZZ_REQUIRE(chunked.failedLine == plain.failedLine);
    FUZZ_REQUIRE(chunked.failedLineText == plain.failedLineText);
    FUZZ_REQUIRE(chunked.message == plain.message);
    CheckCounts(chunked.counts, plain.counts);
}

// The lines before the one a reading failed at read without failure on their own.
void CheckPrefix(std::span<const char* const> array, const trelvane::S37ReadResult& plain) {
    if (plain.status != VXSTATUS_INVALID_PATCH_FILE || plain.failedLine <= 1) {
        return;
    }
    trelvane::S37ScanResult prefix = trelvane::ScanS37Lines(array.first(plain.failedLine - 1), 0);
    FUZZ_REQUIRE(prefix.read.status == VXSTATUS_OK);
}

void CheckChunkView(const trelvane::MemoryChunks& chunks, const Expected& e) {
    FUZZ_REQUIRE(chunks.Count() == e.chunks.size());
    for (std::size_t i = 0; i < chunks.Count(); ++i) {
        const trelvane::MemoryChunks::Chunk& got = chunks.Chunks()[i];
        FUZZ_REQUIRE(got.address == e.chunks[i].address);
        FUZZ_REQUIRE(std::ranges::equal(got.data, e.chunks[i].data));
    }
}

template <typename T>
T Load(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// One chunk of a handed-over work buffer: header, data, fill and end marker inside the buffer,
// the link just past the end marker (none for the last). Returns the offset of the next chunk.
std::size_t CheckChunkAt(const MemoryChunkList& list, std::size_t offset, const ExpectedChunk& want,
                         bool last) {
    FUZZ_REQUIRE(offset + trelvane::kMemoryChunkHeaderSize <= list.capacity);
    const std::uint8_t* header = list.buffer + offset;
    FUZZ_REQUIRE(Load<std::uint32_t>(header + offsetof(MemoryChunk, address)) == want.address);
    auto length = Load<std::uint32_t>(header + offsetof(MemoryChunk, length));
    FUZZ_REQUIRE(length == want.data.size());
    std::size_t dataOffset = offset + trelvane::kMemoryChunkHeaderSize;
    std::size_t markerOffset = dataOffset + length + trelvane::MemoryChunkFill(length);
    FUZZ_REQUIRE(markerOffset + sizeof trelvane::kMemoryChunkEndMarker <= list.capacity);
    FUZZ_REQUIRE(std::equal(want.data.begin(), want.data.end(), list.buffer + dataOffset));
    FUZZ_REQUIRE(std::memcmp(list.buffer + markerOffset, trelvane::kMemoryChunkEndMarker,
                             sizeof trelvane::kMemoryChunkEndMarker) == 0);
    std::size_t end = markerOffset + sizeof trelvane::kMemoryChunkEndMarker;
    const auto* next = Load<const std::uint8_t*>(header + offsetof(MemoryChunk, next));
    FUZZ_REQUIRE(next == (last ? nullptr : list.buffer + end));
    return end;
}

// Walks a full descriptor as a C caller would, by the links and the chunk count.
void CheckChunkBuffer(const MemoryChunkList& list, const Expected& e) {
    FUZZ_REQUIRE(list.buffer != nullptr);
    FUZZ_REQUIRE(list.capacity == trelvane::kMemoryChunkBufferSize);
    FUZZ_REQUIRE(list.chunkCount == e.chunks.size());
    FUZZ_REQUIRE(list.nextAddress == e.nextAddress);
    std::size_t offset = 0;
    std::size_t lastOffset = 0;
    for (std::size_t i = 0; i < e.chunks.size(); ++i) {
        lastOffset = offset;
        offset = CheckChunkAt(list, offset, e.chunks[i], i + 1 == e.chunks.size());
    }
    FUZZ_REQUIRE(list.writePosition == list.buffer + offset);
    const auto* current = reinterpret_cast<const std::uint8_t*>(list.current);
    FUZZ_REQUIRE(current == (e.chunks.empty() ? nullptr : list.buffer + lastOffset));
}

constexpr unsigned char kUntouched = 0xA5;

MemoryChunkList UntouchedDescriptor() {
    MemoryChunkList list;
    std::memset(&list, kUntouched, sizeof list);
    return list;
}

bool UntouchedFrom(const MemoryChunkList& list, std::size_t offset) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&list);
    return std::all_of(bytes + offset, bytes + sizeof list,
                       [](unsigned char b) { return b == kUntouched; });
}

// Without the chunk option the C interface leaves the descriptor alone.
void CheckCPlain(std::span<const char* const> array, std::uint32_t size, VxStatus status) {
    MemoryChunkList list = UntouchedDescriptor();
    auto count = static_cast<std::uint32_t>(array.size());
    FUZZ_REQUIRE(HandleS37Records(0, nullptr, array.data(), count, &list, size) == status);
    FUZZ_REQUIRE(UntouchedFrom(list, 0));
}

// With chunks the first `size` bytes of the descriptor are written: on success the buffer is
// the caller's, on failure the buffer field is empty. A descriptor too short to hold the
// buffer's address gets no buffer, as it could never free it: its bytes are those of an empty
// field.
void CheckCChunks(std::span<const char* const> array, std::uint32_t size, VxStatus status,
                  const std::optional<Expected>& expected) {
    MemoryChunkList list = UntouchedDescriptor();
    auto count = static_cast<std::uint32_t>(array.size());
    FUZZ_REQUIRE(HandleS37Records(VXS37_CHUNKS, nullptr, array.data(), count, &list, size) ==
                 status);
    FUZZ_REQUIRE(UntouchedFrom(list, size));
    if (size < sizeof(std::uint8_t*)) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&list);
        FUZZ_REQUIRE(std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; }));
        return;
    }
    FUZZ_REQUIRE((status == VXSTATUS_OK) == (list.buffer != nullptr));
    if (status == VXSTATUS_OK && size == sizeof list) {
        CheckChunkBuffer(list, *expected);
    }
    if (status == VXSTATUS_OK) {
        trelvane::ReleaseMemoryChunks(list);
    }
}

// An outline reads like the plain reading and lists the chunks that gathering would make.
void CheckOutline(std::span<const char* const> array, const trelvane::S37ReadResult& plain,
                  const std::optional<Expected>& expected) {
    trelvane::S37ScanResult outlined = trelvane::ScanS37Lines(array, 0, true);
    FUZZ_REQUIRE(outlined.read.status == plain.status);
    FUZZ_REQUIRE(outlined.read.failedLine == plain.failedLine);
    FUZZ_REQUIRE(outlined.read.message == plain.message);
    CheckCounts(outlined.read.counts, plain.counts);
    if (!expected) {
        return;
    }
    FUZZ_REQUIRE(outlined.outline.size() == expected->chunks.size());
    for (std::size_t i = 0; i < outlined.outline.size(); ++i) {
        FUZZ_REQUIRE(outlined.outline[i].address == expected->chunks[i].address);
        FUZZ_REQUIRE(outlined.outline[i].length == expected->chunks[i].data.size());
    }
}

void CheckReadings(std::span<const char* const> array, std::uint32_t descriptorSize) {
    trelvane::S37ScanResult chunked = trelvane::ScanS37Lines(array, VXS37_CHUNKS);
    trelvane::S37ScanResult plain = trelvane::ScanS37Lines(array, 0);
    CheckOutcome(array, chunked.read, true);
    CheckOutcome(array, plain.read, false);
    CheckAgreement(chunked.read, plain.read);
    CheckPrefix(array, plain.read);
    std::optional<Expected> expected;
    if (plain.read.status == VXSTATUS_OK) {
        expected = ExpectFromAcceptedLines(array);
        CheckCounts(plain.read.counts, expected->counts);
    }
    if (chunked.read.status == VXSTATUS_OK) {
        CheckChunkView(chunked.chunks, *expected);
    }
    CheckOutline(array, plain.read, expected);
    CheckCPlain(array, descriptorSize, plain.read.status);
    CheckCChunks(array, descriptorSize, chunked.read.status, expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InstallLogSink();
    if (size < kHeaderSize) {
        return 0;
    }
    Layout layout = ReadLayout(data);
    std::string_view text(reinterpret_cast<const char*>(data + kHeaderSize), size - kHeaderSize);
    std::vector<LineBuffer> lines = SplitLines(text, layout.keepLineEnds);
    std::vector<const char*> array = LineArray(lines, layout);
    CheckReadings(array, layout.descriptorSize);
    return 0;
}
