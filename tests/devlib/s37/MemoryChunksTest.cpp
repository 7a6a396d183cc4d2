// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devlib/s37/HandleS37Records.h"
#include "tests/support/LogCapture.h"
#include "tools/S37Writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks how S3 records become memory chunks: where a chunk begins and ends, how chunks lie in the
// work buffer, and what a caller is left with when reading fails. Tests build record text in
// Lines, which lends it out as the array of C strings the readers take. The same input goes
// through HandleS37Records with a caller's descriptor, through ScanS37Lines, or through
// OutlineS37Lines, which reports address and length without keeping data. A descriptor that
// received a buffer must then be released or handed to a MemoryChunks object.
struct Lines {
    std::vector<std::string> text;
    std::vector<const char*> pointers;

    Lines& Add(std::uint32_t address, const Bytes& data) {
        std::string line = tools::FormatS3Record(address, data);
        line.pop_back();  // without its LF, as a caller's array holds it
        text.push_back(line);
        return *this;
    }
    Lines& AddRaw(std::string line) {
        text.push_back(std::move(line));
        return *this;
    }
    // Rebuilds the pointers on each call, because adding a line can move the strings and leave
    // older pointers dangling. Call it after the last Add, and keep this object alive while the
    // array is in use.
    const char* const* Data() {
        pointers.clear();
        for (const auto& t : text) {
            pointers.push_back(t.c_str());
        }
        return pointers.data();
    }
    std::uint32_t Count() const { return static_cast<std::uint32_t>(text.size()); }
};

// Copies the bytes out with memcpy, so the read is valid whatever the alignment of the address or
// the type of the object stored there.
template <typename T>
T Field(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

constexpr std::size_t kLink = sizeof(void*);
// The link is followed by a 32-bit address and a 32-bit length, which makes 16 bytes with 8-byte
// pointers.
constexpr std::size_t kHeader = kLink + 8;

TEST(MemoryChunks, LayoutByteForByte) {
    Lines lines;
    // The second record starts at 0x1000 + 4, where the first ends, so both share a chunk; 0x2000
    // does not adjoin and opens another.
    lines.Add(0x1000, {1, 2, 3, 4}).Add(0x1004, {5, 6, 7, 8}).Add(0x2000, {9, 10, 11, 12, 13});
    MemoryChunkList list{};
    LogCapture log;
    ASSERT_EQ(
        HandleS37Records(VXS37_CHUNKS, nullptr, lines.Data(), lines.Count(), &list, sizeof list),
        VXSTATUS_OK);
    const std::uint8_t* b = list.buffer;
    ASSERT_NE(b, nullptr);

    // Headers sit at multiples of 8: data, fill and end marker of a chunk add up to one.
    // First chunk: 8 bytes, 4 fill bytes, end marker, link just past the marker.
    const std::size_t second = kHeader + 8 + 4 + 4;
    // With 8-byte pointers the second header is at 16 + 8 + 4 + 4 = 32. The link is an absolute
    // pointer into the same buffer, not an offset.
    EXPECT_EQ(Field<const std::uint8_t*>(b), b + second);
    EXPECT_EQ(Field<std::uint32_t>(b + kLink), 0x1000u);
    EXPECT_EQ(Field<std::uint32_t>(b + kLink + 4), 8u);
    EXPECT_EQ(Bytes(b + kHeader, b + kHeader + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Bytes(b + kHeader + 12, b + kHeader + 16), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));

    // Second chunk: 5 bytes, 7 fill bytes, end marker, no link.
    const std::uint8_t* c = b + second;
    EXPECT_EQ(Field<const std::uint8_t*>(c), nullptr);
    EXPECT_EQ(Field<std::uint32_t>(c + kLink), 0x2000u);
    EXPECT_EQ(Field<std::uint32_t>(c + kLink + 4), 5u);
    EXPECT_EQ(Bytes(c + kHeader, c + kHeader + 5), (Bytes{9, 10, 11, 12, 13}));
    EXPECT_EQ(Bytes(c + kHeader + 12, c + kHeader + 16), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));

    // The write position is just past the last end marker, while nextAddress counts data alone:
    // 0x2000 + 5, without the fill.
    EXPECT_EQ(list.writePosition, c + kHeader + 16);
    EXPECT_EQ(list.capacity, 0x40000u);
    EXPECT_EQ(list.nextAddress, 0x2005u);
    EXPECT_EQ(list.chunkCount, 2u);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(list.current), c);
    EXPECT_TRUE(log.Contains("S37:  HandleS37Records::Closing memory chunk: 0x8 (8)\r\n"));
    EXPECT_TRUE(log.Contains("S37:  HandleS37Records::Closing final memory chunk: 0x5 (5)\r\n"));

    // The constructor takes the buffer over and clears the descriptor's pointer, so the buffer
    // keeps a single owner.
    trelvane::MemoryChunks chunks(list);
    ASSERT_EQ(chunks.Count(), 2u);
    EXPECT_EQ(list.buffer, nullptr);
}

// A C caller walks the chunks through the public struct; under UBSan a misaligned header
// would stop the test.
TEST(MemoryChunks, CallersWalkTheLinksThroughTheStruct) {
    Lines lines;
    // Lengths 0 to 11 cover each remainder modulo 8, and so each amount of fill. With starts 0x100
    // apart no record continues another, and even the empty one gets its own chunk.
    for (std::uint32_t length = 0; length < 12; ++length) {
        lines.Add(0x100 * (length + 1), Bytes(length, static_cast<std::uint8_t>(length)));
    }
    MemoryChunkList list{};
    ASSERT_EQ(
        HandleS37Records(VXS37_CHUNKS, nullptr, lines.Data(), lines.Count(), &list, sizeof list),
        VXSTATUS_OK);
    std::uint32_t seen = 0;
    for (const auto* chunk = reinterpret_cast<const MemoryChunk*>(list.buffer); chunk != nullptr;
         chunk = chunk->next) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(chunk) % alignof(MemoryChunk), 0u);
        EXPECT_EQ(chunk->address, 0x100 * (seen + 1));
        EXPECT_EQ(chunk->length, seen);
        // The data follows the struct directly, so sizeof(MemoryChunk) has to equal the header
        // size used in the buffer.
        const auto* data = reinterpret_cast<const std::uint8_t*>(chunk + 1);
        EXPECT_EQ(Bytes(data, data + chunk->length), Bytes(seen, static_cast<std::uint8_t>(seen)));
        ++seen;
    }
    EXPECT_EQ(seen, list.chunkCount);
    // Here the descriptor still owns the buffer, so it has to be released by hand.
    trelvane::ReleaseMemoryChunks(list);
}

// A record joins the open chunk only when its address is exactly where that chunk ends. In the gap
// case the record at 1 would continue the first chunk, but the record at 5 has closed it, so a
// third chunk opens.
TEST(MemoryChunks, ChunksFollowTheFileAndAreNeverMergedOrSorted) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, Bytes>> records;
        std::vector<std::pair<std::uint32_t, Bytes>> chunks;
    };
    const Case cases[] = {
        {"first record at address 0 opens a chunk", {{0, {1}}, {1, {2}}}, {{0, {1, 2}}}},
        {"going back", {{0x10, {1, 2}}, {0x0, {3}}}, {{0x10, {1, 2}}, {0x0, {3}}}},
        {"overlap", {{0x0, {1, 2, 3}}, {0x1, {4}}}, {{0x0, {1, 2, 3}}, {0x1, {4}}}},
        {"gap then back to continue",
         {{0, {1}}, {5, {2}}, {1, {3}}},
         {{0, {1}}, {5, {2}}, {1, {3}}}},
        {"empty record continues", {{0, {1}}, {1, {}}, {1, {2}}}, {{0, {1, 2}}}},
    };
    for (const Case& c : cases) {
        Lines lines;
        for (const auto& [address, data] : c.records) {
            lines.Add(address, data);
        }
        trelvane::S37ScanResult r =
            trelvane::ScanS37Lines({lines.Data(), lines.Count()}, VXS37_CHUNKS);
        ASSERT_EQ(r.read.status, VXSTATUS_OK) << c.name;
        ASSERT_EQ(r.chunks.Count(), c.chunks.size()) << c.name;
        // The outline is made without the chunk option, yet has to show the same boundaries as the
        // chunks that carry data.
        trelvane::S37ScanResult outlined =
            trelvane::ScanS37Lines({lines.Data(), lines.Count()}, 0, true);
        ASSERT_EQ(outlined.outline.size(), c.chunks.size()) << c.name;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            EXPECT_EQ(outlined.outline[i].address, c.chunks[i].first) << c.name;
            EXPECT_EQ(outlined.outline[i].length, c.chunks[i].second.size()) << c.name;
        }
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const auto& got = r.chunks.Chunks()[i];
            EXPECT_EQ(got.address, c.chunks[i].first) << c.name;
            EXPECT_EQ(Bytes(got.data.begin(), got.data.end()), c.chunks[i].second) << c.name;
        }
    }
}

// The outline of a failed reading holds the chunks of the good records before the failing
// one; the failing record neither opens a chunk nor lengthens the open one.
TEST(MemoryChunks, OutlineOfAFailedReadingEndsWithTheLastGoodRecord) {
    // The bytes 09, 20, 01, 02, 03 and 04 add up to 0x33, whose complement is CC, so DD fails the
    // checksum.
    const std::string badChecksumAt0x2000 = "S3090000200001020304DD";
    const std::string badChecksumAt0x1004 = "S3090000100401020304DD";
    const std::string badPayloadAt0x3000 = "S30600003000ZZF9";
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, Bytes>> good;
        std::string bad;
        std::vector<trelvane::S37ChunkSpan> chunks;
    };
    // In the last case the count of 4 covers the address but leaves no room for a checksum, which
    // needs 5. FB is the right complement of 04, so the count is what gets the line refused.
    const Case cases[] = {
        {"failing first record", {}, badChecksumAt0x2000, {}},
        {"failing record at a new address",
         {{0x1000, {1, 2, 3, 4}}},
         badChecksumAt0x2000,
         {{0x1000, 4}}},
        {"failing record continuing the chunk",
         {{0x1000, {1, 2, 3, 4}}},
         badChecksumAt0x1004,
         {{0x1000, 4}}},
        {"bad payload after two chunks",
         {{0x1000, {1, 2, 3, 4}}, {0x2000, {5, 6}}},
         badPayloadAt0x3000,
         {{0x1000, 4}, {0x2000, 2}}},
        {"too small count", {{0x10, {1}}}, "S30400000000FB", {{0x10, 1}}},
    };
    for (const Case& c : cases) {
        Lines lines;
        for (const auto& [address, data] : c.good) {
            lines.Add(address, data);
        }
        // The good record after the bad one would add a chunk at 0x4000 if reading went on past
        // the failure.
        lines.AddRaw(c.bad).Add(0x4000, {7});
        std::span<const char* const> all(lines.Data(), lines.Count());
        std::vector<trelvane::S37ChunkSpan> streamed;
        trelvane::S37ReadResult read = trelvane::OutlineS37Lines(
            all, [&streamed](const trelvane::S37ChunkSpan& s) { streamed.push_back(s); });
        EXPECT_EQ(read.status, VXSTATUS_INVALID_PATCH_FILE) << c.name;
        // Lines are numbered from 1: after two good records the failing line is 3.
        EXPECT_EQ(read.failedLine, c.good.size() + 1) << c.name;
        trelvane::S37ScanResult scan = trelvane::ScanS37Lines(all, 0, true);
        ASSERT_EQ(streamed.size(), c.chunks.size()) << c.name;
        ASSERT_EQ(scan.outline.size(), c.chunks.size()) << c.name;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            EXPECT_EQ(streamed[i].address, c.chunks[i].address) << c.name << " " << i;
            EXPECT_EQ(streamed[i].length, c.chunks[i].length) << c.name << " " << i;
            EXPECT_EQ(scan.outline[i].address, c.chunks[i].address) << c.name << " " << i;
            EXPECT_EQ(scan.outline[i].length, c.chunks[i].length) << c.name << " " << i;
        }
    }
}

// A chunk reaches the sink as soon as the next chunk begins, while later lines are still
// unread: the sink here spoils the third line, and the reading meets the spoilt line.
TEST(MemoryChunks, OutlineHandsOverEachChunkWhileTheReadingGoesOn) {
    Lines lines;
    lines.Add(0x1000, {1, 2}).Add(0x2000, {3}).Add(0x2001, {4});
    // The pointers are taken once, before reading starts. The sink overwrites a character in
    // place, which moves no string, so they stay valid and the reader sees the change.
    const char* const* data = lines.Data();
    std::vector<trelvane::S37ChunkSpan> streamed;
    trelvane::S37ReadResult read =
        trelvane::OutlineS37Lines({data, lines.Count()}, [&](const trelvane::S37ChunkSpan& s) {
            if (streamed.empty()) {
                lines.text[2][0] = 'X';
            }
            streamed.push_back(s);
        });
    EXPECT_EQ(read.status, VXSTATUS_INVALID_PATCH_FILE);
    EXPECT_EQ(read.failedLine, 3u);
    // The chunk still open at the failure is handed over too, with length 1, because the spoilt
    // line at 0x2001 adds nothing to it.
    ASSERT_EQ(streamed.size(), 2u);
    EXPECT_EQ(streamed[0].address, 0x1000u);
    EXPECT_EQ(streamed[0].length, 2u);
    EXPECT_EQ(streamed[1].address, 0x2000u);
    EXPECT_EQ(streamed[1].length, 1u);
}

TEST(MemoryChunks, FailedReadReleasesTheBufferAndStillCopiesTheDescriptor) {
    Lines lines;
    lines.Add(0x1000, {1, 2, 3, 4}).AddRaw("S3090000200001020304DD");
    MemoryChunkList list{};
    EXPECT_EQ(
        HandleS37Records(VXS37_CHUNKS, nullptr, lines.Data(), lines.Count(), &list, sizeof list),
        VXSTATUS_INVALID_PATCH_FILE);
    EXPECT_EQ(list.buffer, nullptr);
    EXPECT_EQ(list.current, nullptr);
    EXPECT_EQ(list.chunkCount, 2u);  // the failing line had opened its chunk
    // The descriptor started as zeros, so a capacity here shows that it was copied despite the
    // failure.
    EXPECT_EQ(list.capacity, 0x40000u);
}

TEST(MemoryChunks, DescriptorCopyIsLimitedToTheCallersSize) {
    Lines lines;
    lines.Add(0, {1});
    MemoryChunkList list;
    // A known pattern shows afterwards which bytes the call wrote.
    std::memset(&list, 0xAB, sizeof list);
    ASSERT_EQ(
        HandleS37Records(VXS37_CHUNKS, nullptr, lines.Data(), lines.Count(), &list, sizeof(void*)),
        VXSTATUS_OK);
    EXPECT_NE(list.buffer, nullptr);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&list);
    for (std::size_t i = sizeof(void*); i < sizeof list; ++i) {
        EXPECT_EQ(raw[i], 0xAB) << "byte " << i;
    }
    // The other fields still hold the 0xAB pattern, so the release has to manage with the buffer
    // pointer alone.
    trelvane::ReleaseMemoryChunks(list);

    // A descriptor too small for the buffer field gets no buffer it could not free.
    std::memset(&list, 0xAB, sizeof list);
    ASSERT_EQ(HandleS37Records(VXS37_CHUNKS, nullptr, lines.Data(), lines.Count(), &list, 4),
              VXSTATUS_OK);
    // The OR is zero only if each of the four bytes is; the fifth lies beyond the stated size and
    // keeps its pattern.
    EXPECT_EQ(raw[0] | raw[1] | raw[2] | raw[3], 0);
    EXPECT_EQ(raw[4], 0xAB);

    // Without the chunk option the descriptor is left alone.
    std::memset(&list, 0xAB, sizeof list);
    ASSERT_EQ(HandleS37Records(0, nullptr, lines.Data(), lines.Count(), &list, sizeof list),
              VXSTATUS_OK);
    EXPECT_EQ(raw[0], 0xAB);
}

TEST(MemoryChunks, DataBeyondTheWorkBufferFailsWithoutOverrunning) {
    struct Case {
        const char* name;
        std::uint32_t stride;  // address step between records of `size` bytes
        std::size_t size;
        std::size_t records;
    };
    // The buffer holds 0x40000 = 262144 bytes. The first case exceeds it with data alone; in the
    // second, a stride of 2 leaves a gap after each byte, so 12000 chunks need 288000 bytes.
    const Case cases[] = {
        {"one contiguous chunk", 250, 250, 1100},  // 275000 data bytes
        {"many small chunks", 2, 1, 12000},        // 24 bytes each
    };
    for (const Case& c : cases) {
        Lines lines;
        for (std::size_t i = 0; i < c.records; ++i) {
            lines.Add(static_cast<std::uint32_t>(i * c.stride), Bytes(c.size, 0x5A));
        }
        LogCapture log;
        MemoryChunkList list{};
        EXPECT_EQ(HandleS37Records(VXS37_CHUNKS, nullptr, lines.Data(), lines.Count(), &list,
                                   sizeof list),
                  VXSTATUS_NO_MEMORY)
            << c.name;
        EXPECT_EQ(list.buffer, nullptr);
        EXPECT_TRUE(log.Mentions("HandleS37Records(memory chunks exceed the work buffer)"));
        // Calling Data() twice gives one valid range, because clear() keeps the vector's capacity
        // and the refill does not reallocate.
        std::vector<const char*> all(lines.Data(), lines.Data() + lines.Count());
        trelvane::S37ScanResult scan = trelvane::ScanS37Lines(all, VXS37_CHUNKS);
        EXPECT_EQ(scan.read.status, VXSTATUS_NO_MEMORY);
        EXPECT_EQ(scan.read.message, "HandleS37Records(memory chunks exceed the work buffer)");
        EXPECT_NE(scan.read.failedLine, 0u);
        // The outline has no work buffer to outgrow.
        scan = trelvane::ScanS37Lines(all, 0, true);
        EXPECT_EQ(scan.read.status, VXSTATUS_OK);
        EXPECT_EQ(scan.outline.size(), c.stride == 250 ? 1u : c.records);
    }
}

// One chunk fills the work buffer exactly when header, data and end marker take all of it.
TEST(MemoryChunks, OneChunkFitsTheWorkBufferExactly) {
    // With a 16-byte header this is 262144 - 16 - 4 = 262124. Data and marker then make 262128, a
    // multiple of 8, so no fill is needed and one more byte cannot fit.
    const std::size_t fits =
        trelvane::kMemoryChunkBufferSize - trelvane::kMemoryChunkHeaderSize - 4;
    for (std::size_t total : {fits, fits + 1}) {
        Lines lines;
        for (std::size_t done = 0; done < total;) {
            // An S3 record's count is one byte, at most 255, and includes 4 address bytes and the
            // checksum, which leaves 250 for data.
            const std::size_t n = std::min<std::size_t>(250, total - done);
            lines.Add(static_cast<std::uint32_t>(done), Bytes(n, 0x3C));
            done += n;
        }
        trelvane::S37ScanResult scan =
            trelvane::ScanS37Lines({lines.Data(), lines.Count()}, VXS37_CHUNKS);
        if (total == fits) {
            ASSERT_EQ(scan.read.status, VXSTATUS_OK);
            ASSERT_EQ(scan.chunks.Count(), 1u);
            EXPECT_EQ(scan.chunks.Chunks()[0].data.size(), fits);
        } else {
            EXPECT_EQ(scan.read.status, VXSTATUS_NO_MEMORY);
        }
    }
}

// A record running across address 0xFFFFFFFF is continued by a record at the wrapped address.
TEST(MemoryChunks, DataCrossingTheTopOfTheAddressSpace) {
    Lines lines;
    // 0xFFFFFFFE + 4 wraps to 2 in 32 bits, so the second record continues the chunk, whose
    // address stays at 0xFFFFFFFE.
    lines.Add(0xFFFFFFFE, {1, 2, 3, 4}).Add(0x00000002, {5, 6});
    trelvane::S37ScanResult scan =
        trelvane::ScanS37Lines({lines.Data(), lines.Count()}, VXS37_CHUNKS);
    ASSERT_EQ(scan.read.status, VXSTATUS_OK);
    ASSERT_EQ(scan.chunks.Count(), 1u);
    EXPECT_EQ(scan.chunks.Chunks()[0].address, 0xFFFFFFFEu);
    const auto data = scan.chunks.Chunks()[0].data;
    EXPECT_EQ(Bytes(data.begin(), data.end()), (Bytes{1, 2, 3, 4, 5, 6}));
    // The end address wraps in 32 bits: 0xFFFFFFFE + 4 - 1 is 1, then the second record's 3.
    EXPECT_EQ(scan.read.counts.highestAddress, 3u);
}

}  // namespace
