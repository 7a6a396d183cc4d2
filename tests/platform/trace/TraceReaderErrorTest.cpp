// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/trace/Pcapng.h"
#include "platform/trace/TraceReader.h"
#include "platform/trace/Usbmon.h"
#include "tests/platform/trace/TraceSamples.h"
#include "tests/support/TempFile.h"

// What the reader makes of files that are not good recordings: one clear line each, never a
// crash. A file cut at a block boundary (what a killed recording leaves) reads as the
// recording up to there; a file cut inside a block is refused, naming the block's offset.
namespace {

using namespace tracetest;
using namespace platform::trace;
using Bytes = std::vector<std::uint8_t>;

// Writes the sample trace through the real writer and returns the file's raw bytes, for the tests
// to cut and patch. It checks with EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
Bytes GoodFile() {
    TempFile file("", ".pcapng");
    std::string error;
    EXPECT_TRUE(WriteTrace(SampleTrace(), file.Path(), error)) << error;
    // Binary mode keeps the bytes exactly as written; a newline conversion would shift the block
    // offsets.
    std::ifstream in(file.Path(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Offsets at which blocks start, and the file's end.
std::vector<std::size_t> BlockStarts(const Bytes& file) {
    std::vector<std::size_t> starts;
    // A pcapng block starts with a 4-byte type and then its total length, which counts the whole
    // block, so adding the field at +4 lands on the next block. The file must be well formed: a
    // zero length would never move on.
    for (std::size_t at = 0; at < file.size(); at += pcapng::GetU32(file, at + 4)) {
        starts.push_back(at);
    }
    starts.push_back(file.size());
    return starts;
}

// Builds a section header for version 1.0 with one comment. In the finished block the body begins
// after type and length, so the byte-order magic is at offset 8 and the major version at 12; the
// test cases patch those two places.
Bytes Section(std::string_view comment) {
    Bytes body;
    pcapng::PutU32(body, pcapng::kByteOrderMagic);
    pcapng::PutU16(body, 1);
    pcapng::PutU16(body, 0);
    // All ones is pcapng's value for a section whose length is not given.
    pcapng::PutU64(body, ~std::uint64_t{0});
    const pcapng::Option options[] = {{pcapng::kOptComment, pcapng::AsBytes(comment)}};
    pcapng::PutOptions(body, options);
    return pcapng::MakeBlock(pcapng::kSectionHeaderBlock, body);
}

// Builds an interface description without options: link type, two reserved bytes, and a snap
// length of 0, which means no limit.
Bytes Interface(std::uint16_t link) {
    Bytes body;
    pcapng::PutU16(body, link);
    pcapng::PutU16(body, 0);
    pcapng::PutU32(body, 0);
    return pcapng::MakeBlock(pcapng::kInterfaceDescriptionBlock, body);
}

// Builds a packet block around a completed interrupt transfer that carries no report. An empty
// comment leaves the option out altogether, which is how a packet from some other capture looks.
Bytes Packet(std::string_view comment) {
    usbmon::Packet packet;
    packet.type = usbmon::kComplete;
    packet.transferType = usbmon::kTransferInterrupt;
    packet.endpoint = 0x81;
    packet.device = 1;
    const Bytes data = usbmon::Encode(packet, std::chrono::nanoseconds(0));
    Bytes body;
    // The three words are the pcapng interface number and the high and low halves of the
    // timestamp. Interface 0 is the one a preceding Interface() block describes.
    for (std::uint32_t word : {0u, 0u, 0u}) {
        pcapng::PutU32(body, word);
    }
    // Captured and original length are equal: nothing of the packet was cut off.
    pcapng::PutU32(body, static_cast<std::uint32_t>(data.size()));
    pcapng::PutU32(body, static_cast<std::uint32_t>(data.size()));
    pcapng::PutBytes(body, data);
    if (!comment.empty()) {
        const pcapng::Option options[] = {{pcapng::kOptComment, pcapng::AsBytes(comment)}};
        pcapng::PutOptions(body, options);
    }
    return pcapng::MakeBlock(pcapng::kEnhancedPacketBlock, body);
}

Bytes Join(std::initializer_list<Bytes> pieces) {
    Bytes all;
    for (const Bytes& piece : pieces) {
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

// Works on its own copy, so the caller's bytes stay as they were. It overwrites four bytes and
// does not grow the vector, so offset + 4 must lie within it.
Bytes WithU32(Bytes bytes, std::size_t offset, std::uint32_t value) {
    Bytes patch;
    pcapng::PutU32(patch, value);
    std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

Bytes RandomBytes() {
    // The fixed seed gives the same bytes on every run.
    std::mt19937 random(12345);
    Bytes bytes(300);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    bytes[0] = 0x42;  // never a pcapng or pcap start
    return bytes;
}

TEST(TraceReader, RefusesBadFilesWithAClearMessage) {
    const Bytes good = GoodFile();
    // The third block is the one whose length field, four bytes in, the length cases overwrite.
    const std::size_t firstPacket = BlockStarts(good)[2];
    const std::string marker = "trelvane: trace format=1";
    // A block's offset is the sum of the sizes before it: the packet follows section and interface
    // here, and only the section in the stray case below.
    const std::string packetAt = std::to_string(Section(marker).size() + Interface(220).size());
    const std::string strayAt = std::to_string(Section(marker).size());
    struct Case {
        const char* what;
        Bytes file;
        std::string message;
    };
    // Each message is only the beginning of what is expected. Adding 8 to a length makes it
    // disagree with the copy at the block's end, 0x7FFFFFF0 reaches past the file, and 13 is not a
    // multiple of four. The big-endian case stores the magic with its bytes reversed; writing 2 as
    // 32 bits at offset 12 sets major 2 and minor 0.
    const Case cases[] = {
        {"empty", {}, "f is empty, not a pcapng file"},
        {"classic pcap",
         {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "f is a classic pcap file, not pcapng"},
        {"gzip", {0x1F, 0x8B, 8, 0, 0, 0}, "f is gzip-compressed; decompress it first"},
        {"random", RandomBytes(), "f is not a pcapng file (it starts with 42 "},
        {"big-endian", WithU32(Section(marker), 8, 0x4D3C2B1A),
         "f is a big-endian pcapng file, which is not supported"},
        {"version 2", WithU32(Section(marker), 12, 2), "f: pcapng version 2.0 is not supported"},
        {"length lies", WithU32(good, firstPacket + 4, pcapng::GetU32(good, firstPacket + 4) + 8),
         "f: block at offset " + std::to_string(firstPacket) + ": block length inconsistent"},
        {"length too long", WithU32(good, firstPacket + 4, 0x7FFFFFF0),
         "f: truncated block at offset " + std::to_string(firstPacket) + " (it claims"},
        {"length odd", WithU32(good, firstPacket + 4, 13),
         "f: block at offset " + std::to_string(firstPacket) + ": impossible block length 13"},
        {"ethernet", Join({Section(marker), Interface(1)}),
         "f: link type 1 is not Linux USB (220, usbmon with 64-byte headers)"},
        {"foreign capture", Join({Section("captured elsewhere"), Interface(220), Packet("")}),
         "f holds no Trelvane device identity"},
        {"undescribed interface",
         Join({Section(marker), Interface(220), Packet("trelvane: read interface=3")}),
         "f: block at offset " + packetAt + ": an event on interface 3, which was never described"},
        {"malformed record",
         Join({Section(marker), Interface(220), Packet("trelvane: read interface=x")}),
         "f: block at offset " + packetAt + ": malformed record \"trelvane: read interface=x\""},
        {"newer format", Section("trelvane: trace format=2"),
         "f: written in trace format 2 by a newer Trelvane"},
        {"packet before interface", Join({Section(marker), Packet("")}),
         "f: block at offset " + strayAt +
             ": packet on interface 0, which no interface description"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto trace = ParseTrace(c.file, "f", error);
        EXPECT_FALSE(trace.has_value()) << c.what;
        EXPECT_TRUE(error.starts_with(c.message)) << c.what << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
    }
}

TEST(TraceReader, AFileCutAtABlockBoundaryReadsAsTheRecordingUpToThere) {
    const Bytes good = GoodFile();
    std::string error;
    const auto full = ParseTrace(good, "f", error);
    ASSERT_TRUE(full.has_value()) << error;
    const std::vector<std::size_t> starts = BlockStarts(good);
    std::size_t block = 0;  // the block the cut falls in
    std::size_t shorterTraces = 0;
    for (std::size_t cut = 1; cut < good.size(); ++cut) {
        // Moves on to the block that holds the cut. The last entry of starts is the file's size,
        // which cut stays below, so block + 1 stays in range.
        while (starts[block + 1] <= cut) {
            ++block;
        }
        const Bytes cutFile(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        const auto trace = ParseTrace(cutFile, "f", error);
        // Off a boundary the cut is inside a block and must be refused. The first few bytes may
        // get the other message, as they are too few to tell what the file is.
        if (cut != starts[block]) {
            ASSERT_FALSE(trace.has_value()) << cut;
            EXPECT_TRUE(error.find("truncated block at offset " + std::to_string(starts[block])) !=
                            std::string::npos ||
                        error == "f is too short for a pcapng file")
                << cut << ": " << error;
            continue;
        }
        ASSERT_TRUE(trace.has_value()) << cut << ": " << error;
        ++shorterTraces;
        // Asserted before the loops because they index the full trace with the shorter one's
        // positions. Together they show that the shorter trace is a prefix of the full one.
        ASSERT_LE(trace->interfaces.size(), full->interfaces.size());
        ASSERT_LE(trace->events.size(), full->events.size());
        for (std::size_t i = 0; i < trace->interfaces.size(); ++i) {
            EXPECT_TRUE(trace->interfaces[i] == full->interfaces[i]) << cut;
        }
        for (std::size_t i = 0; i < trace->events.size(); ++i) {
            EXPECT_EQ(trace->events[i], full->events[i]) << cut;
        }
    }
    // Offset 0 and the file's end are in starts but are not cuts tried here. With blocks at 0, 28
    // and 48 and the end at 80, starts has four entries and two cuts, 28 and 48, give a trace.
    EXPECT_EQ(shorterTraces, starts.size() - 2);
}

// The root folder and /dev/null exist on any Linux system, so these paths need no preparation.
TEST(TraceReader, SaysWhenTheFileCannotBeOpened) {
    std::string error;
    EXPECT_FALSE(ReadTrace("/nonexistent-folder/x.pcapng", error).has_value());
    EXPECT_EQ(error, "/nonexistent-folder/x.pcapng: No such file or directory (errno 2)");
    EXPECT_FALSE(ReadTrace("/", error).has_value());
    EXPECT_EQ(error, "/: a directory, not a file");
    EXPECT_FALSE(ReadTrace("/dev/null", error).has_value());
    EXPECT_EQ(error, "/dev/null: a character device, not a regular file");
}

}  // namespace
