// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "devlib/s37/HandleS37Records.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzSupport.h"

// Feeds the input to the S-record reader as a caller's array of lines, through the C++
// interface with and without memory chunks and through the C interface, and checks that the
// readings agree with each other and, when they succeed, with the records the lines hold.
//
// Input: byte 0 holds flags (0x01 lines keep their LF, 0x02 an empty line is passed as a null
// pointer, 0x04 the array is repeated 1 + byte 1 times), byte 2 picks the size of the C
// interface's descriptor, and the rest is the text, cut into lines at each LF.
//
// Every run of a short array gets the plain reading, its prefix, the outline and the plain C
// reading, all checked against the records the lines hold. Gathering chunks allocates the
// 256 KiB work buffer twice (C++ and C interface), which costs AddressSanitizer far more than
// all the other readings together, so the chunk readings run on one input in kChunkPeriod
// (picked by the input's hash) and on every input whose chunks come near the end of the work
// buffer, the one place where gathering can end differently from the plain reading. Arrays
// made long by repetition are checked in full on a pick of the runs that shrinks as they grow
// (kCheckedChars). The replay runner checks every input in full.

namespace {

constexpr std::size_t kHeaderSize = 3;

// Repetition makes arrays large enough to fill the 256 KiB chunk buffer from a short input;
// the cap keeps one run fast.
constexpr std::size_t kMaxArrayLines = std::size_t{1} << 16;

constexpr std::uint8_t kKeepLineEnds = 0x01;
constexpr std::uint8_t kEmptyAsNull = 0x02;
constexpr std::uint8_t kRepeat = 0x04;

constexpr std::uint32_t kChunkPeriod = 16;
constexpr unsigned kChunkGroup = 0;

// An array of up to this many characters is checked on every run. A larger one (only repetition
// makes them) is checked on one run in ceil(characters / kCheckedChars), so that on average a
// run reads no more than this many characters per reading, however large its array.
constexpr std::size_t kCheckedChars = 16 * 1024;
constexpr unsigned kLargeArrayGroup = 1;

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

std::size_t CountLines(std::string_view text) {
    std::size_t count = 1;
    for (std::size_t lf = text.find('\n'); lf != std::string_view::npos;
         lf = text.find('\n', lf + 1)) {
        ++count;
    }
    return count;
}

// The lines of the input, each in a fenced region of the store (see LineStore), so that
// AddressSanitizer catches any read past the end of a line.
void SplitLines(std::string_view text, bool keepLineEnds, fuzz::LineStore& store,
                std::vector<std::string_view>& lines) {
    lines.clear();
    store.Reset(text.size(), CountLines(text));
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        std::size_t keep = (lf == std::string_view::npos || keepLineEnds) ? next : lf;
        lines.emplace_back(store.Add(text.substr(0, keep)), keep);
        text.remove_prefix(next);
    }
}

// How often the lines are repeated in the array.
std::size_t RepeatOf(const std::vector<std::string_view>& lines, const Layout& layout) {
    if (lines.empty()) {
        return layout.repeat;
    }
    return std::min(layout.repeat, std::max<std::size_t>(1, kMaxArrayLines / lines.size()));
}

// The lines `repeat` times over; the copies after the first are copied from it in one go.
std::span<const char* const> LineArray(const std::vector<std::string_view>& lines,
                                       std::size_t repeat, const Layout& layout,
                                       fuzz::PointerArray& storage) {
    std::span<const char*> array = storage.Reset(lines.size() * repeat);
    if (array.empty()) {
        return array;
    }
    std::span<const char*> first = array.first(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        first[i] = layout.emptyAsNull && lines[i].empty() ? nullptr : lines[i].data();
    }
    for (std::size_t r = 1; r < repeat; ++r) {
        std::copy(first.begin(), first.end(),
                  array.begin() + static_cast<std::ptrdiff_t>(r * first.size()));
    }
    return array;
}

// The characters the readings go through: those of the lines, as often as they are repeated.
std::size_t ArrayChars(const std::vector<std::string_view>& lines, std::size_t repeat) {
    std::size_t chars = 0;
    for (std::string_view line : lines) {
        chars += line.size();
    }
    return chars * repeat;
}

std::uint32_t CheckPeriod(std::size_t chars) {
    return static_cast<std::uint32_t>(
        std::max<std::size_t>(1, (chars + kCheckedChars - 1) / kCheckedChars));
}

// --- What a successful reading must have produced ---------------------------------------------

struct ExpectedChunk {
    std::uint32_t address = 0;
    std::size_t offset = 0;  // of its data in Expected::data
    std::size_t length = 0;
};

// Kept from run to run, so that a run allocates nothing once the vectors have grown.
struct Expected {
    trelvane::S37Counts counts;
    std::vector<ExpectedChunk> chunks;
    std::vector<std::uint8_t> data;  // the data of every chunk, one after the other
    std::uint32_t nextAddress = 0;

    std::span<const std::uint8_t> DataOf(const ExpectedChunk& chunk) const {
        return std::span(data).subspan(chunk.offset, chunk.length);
    }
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

// One accepted line, parsed once however often the array repeats it.
struct ParsedLine {
    bool s7 = false;
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::size_t dataOffset = 0;  // of its data bytes in the parsed data
};

void ParseAcceptedLine(std::string_view line, std::vector<ParsedLine>& parsed,
                       std::vector<std::uint8_t>& data) {
    ParsedLine p;
    if (line[1] == '7') {
        p.s7 = true;
        parsed.push_back(p);
        return;
    }
    p.length = HexByteAt(line, 2) - 5u;
    for (std::size_t i = 0; i < 4; ++i) {
        p.address = (p.address << 8) | HexByteAt(line, 4 + 2 * i);
    }
    p.dataOffset = data.size();
    for (std::size_t i = 0; i < p.length; ++i) {
        data.push_back(HexByteAt(line, 12 + 2 * i));
    }
    parsed.push_back(p);
}

// A record starts a new chunk unless it continues the data of the one before.
void AddRecord(Expected& e, const ParsedLine& p, std::span<const std::uint8_t> lineData) {
    ++e.counts.s3Records;
    e.counts.dataBytes += p.length;
    std::uint32_t end = p.address + p.length - 1u;
    if (end >= e.counts.highestAddress) {
        e.counts.highestAddress = end;
    }
    if (e.chunks.empty() || p.address != e.nextAddress) {
        e.chunks.push_back({p.address, e.data.size(), 0});
    }
    std::span<const std::uint8_t> bytes = lineData.subspan(p.dataOffset, p.length);
    e.data.insert(e.data.end(), bytes.begin(), bytes.end());
    e.chunks.back().length += p.length;
    e.nextAddress = p.address + p.length;
}

// After a successful reading every line is an S7 record or a well-formed S3 record. The array
// holds the lines `repeat` times over.
const Expected& ExpectFromAcceptedLines(std::span<const char* const> array,
                                        const std::vector<std::string_view>& lines,
                                        std::size_t repeat) {
    static Expected e;
    static std::vector<ParsedLine> parsed;
    static std::vector<std::uint8_t> lineData;
    FUZZ_REQUIRE(array.size() == lines.size() * repeat);
    e.counts = trelvane::S37Counts{};
    e.chunks.clear();
    e.data.clear();
    e.nextAddress = 0;
    parsed.clear();
    lineData.clear();
    for (std::string_view line : lines) {
        ParseAcceptedLine(line, parsed, lineData);
    }
    for (std::size_t r = 0; r < repeat; ++r) {
        for (const ParsedLine& p : parsed) {
            if (p.s7) {
                ++e.counts.s7Records;
            } else {
                AddRecord(e, p, lineData);
            }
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
        FUZZ_REQUIRE(std::ranges::equal(got.data, e.DataOf(e.chunks[i])));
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
std::size_t CheckChunkAt(const MemoryChunkList& list, std::size_t offset, const Expected& e,
                         const ExpectedChunk& want, bool last) {
    FUZZ_REQUIRE(offset + trelvane::kMemoryChunkHeaderSize <= list.capacity);
    const std::uint8_t* header = list.buffer + offset;
    FUZZ_REQUIRE(Load<std::uint32_t>(header + offsetof(MemoryChunk, address)) == want.address);
    auto length = Load<std::uint32_t>(header + offsetof(MemoryChunk, length));
    FUZZ_REQUIRE(length == want.length);
    std::size_t dataOffset = offset + trelvane::kMemoryChunkHeaderSize;
    std::size_t markerOffset = dataOffset + length + trelvane::MemoryChunkFill(length);
    FUZZ_REQUIRE(markerOffset + sizeof trelvane::kMemoryChunkEndMarker <= list.capacity);
    std::span<const std::uint8_t> data = e.DataOf(want);
    FUZZ_REQUIRE(std::equal(data.begin(), data.end(), list.buffer + dataOffset));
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
        offset = CheckChunkAt(list, offset, e, e.chunks[i], i + 1 == e.chunks.size());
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
                  const Expected* expected) {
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
        FUZZ_REQUIRE(expected != nullptr);
        CheckChunkBuffer(list, *expected);
    }
    if (status == VXSTATUS_OK) {
        trelvane::ReleaseMemoryChunks(list);
    }
}

// An outline reads like the plain reading and lists the chunks that gathering would make.
void CheckOutline(const trelvane::S37ScanResult& outlined, const trelvane::S37ReadResult& plain,
                  const Expected* expected) {
    FUZZ_REQUIRE(outlined.read.status == plain.status);
    FUZZ_REQUIRE(outlined.read.failedLine == plain.failedLine);
    FUZZ_REQUIRE(outlined.read.message == plain.message);
    CheckCounts(outlined.read.counts, plain.counts);
    if (expected == nullptr) {
        return;
    }
    FUZZ_REQUIRE(outlined.outline.size() == expected->chunks.size());
    for (std::size_t i = 0; i < outlined.outline.size(); ++i) {
        FUZZ_REQUIRE(outlined.outline[i].address == expected->chunks[i].address);
        FUZZ_REQUIRE(outlined.outline[i].length == expected->chunks[i].length);
    }
}

// Whether the chunks of the outline, plus one more of the largest record, could overrun the
// work buffer: there gathering may stop where the plain reading goes on.
bool NearBufferEnd(std::span<const trelvane::S37ChunkSpan> outline) {
    constexpr std::size_t kEndMarker = sizeof trelvane::kMemoryChunkEndMarker;
    constexpr std::size_t kLargestChunk =
        trelvane::kMemoryChunkHeaderSize + 250 + trelvane::MemoryChunkFill(250) + kEndMarker;
    std::size_t need = 0;
    for (const trelvane::S37ChunkSpan& span : outline) {
        need += trelvane::kMemoryChunkHeaderSize + span.length +
                trelvane::MemoryChunkFill(span.length) + kEndMarker;
    }
    return need + kLargestChunk > trelvane::kMemoryChunkBufferSize;
}

void CheckReadings(std::span<const char* const> array, const std::vector<std::string_view>& lines,
                   std::size_t repeat, std::uint32_t descriptorSize, std::uint64_t hash) {
    trelvane::S37ScanResult plain = trelvane::ScanS37Lines(array, 0);
    CheckOutcome(array, plain.read, false);
    CheckPrefix(array, plain.read);
    const Expected* expected = nullptr;
    if (plain.read.status == VXSTATUS_OK) {
        expected = &ExpectFromAcceptedLines(array, lines, repeat);
        CheckCounts(plain.read.counts, expected->counts);
    }
    trelvane::S37ScanResult outlined = trelvane::ScanS37Lines(array, 0, true);
    CheckOutline(outlined, plain.read, expected);
    CheckCPlain(array, descriptorSize, plain.read.status);

    if (!fuzz::Picked(hash, kChunkGroup, kChunkPeriod) && !NearBufferEnd(outlined.outline)) {
        return;
    }
    trelvane::S37ScanResult chunked = trelvane::ScanS37Lines(array, VXS37_CHUNKS);
    CheckOutcome(array, chunked.read, true);
    CheckAgreement(chunked.read, plain.read);
    if (chunked.read.status == VXSTATUS_OK) {
        FUZZ_REQUIRE(expected != nullptr);
        CheckChunkView(chunked.chunks, *expected);
    }
    CheckCChunks(array, descriptorSize, chunked.read.status, expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InstallLogSink();
    if (size < kHeaderSize) {
        return 0;
    }
    // Kept from run to run: allocating fresh memory on every run is what costs most.
    static fuzz::LineStore store;
    static fuzz::PointerArray arrayStorage;
    static std::vector<std::string_view> lines;

    Layout layout = ReadLayout(data);
    std::string_view text(reinterpret_cast<const char*>(data + kHeaderSize), size - kHeaderSize);
    SplitLines(text, layout.keepLineEnds, store, lines);
    std::size_t repeat = RepeatOf(lines, layout);
    std::uint64_t hash = fuzz::InputHash(data, size);
    if (!fuzz::Picked(hash, kLargeArrayGroup, CheckPeriod(ArrayChars(lines, repeat)))) {
        return 0;
    }
    std::span<const char* const> array = LineArray(lines, repeat, layout, arrayStorage);
    CheckReadings(array, lines, repeat, layout.descriptorSize, hash);
    return 0;
}
