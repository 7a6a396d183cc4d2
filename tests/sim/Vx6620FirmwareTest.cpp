// SPDX-License-Identifier: MIT
// The VX6620's firmware from the device's side, driven through the HID seam as the host drives
// it: a command frame in output report 1, the reply fetched by GET_REPORT of input report 1.
// Covers every command, the reply timing, the SPI tunnel with its NOR flash, write protection,
// erase failures, power-up and the fault knobs.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/SfsBuilder.h"
#include "sim/Vx6620Firmware.h"
#include "tests/sim/Vx6620TestSupport.h"

namespace {

using namespace vx6620test;
using platform::HidAccess;
using sim::Family;

// Checks a simulated firmware from two sides: Send, Status, Poll and the tunnel helpers exchange
// frames and look at the answers, while the firmware and device objects let a test inspect
// protection, tunnel state and raw flash directly, or inject a fault. The fixture supplies a
// plugged device, and a test that needs other options or a clean start calls Plug first. Commands
// act on state that outlives them (write protection, the open tunnel, its collected data, the
// flash), so the order of steps within a test matters. Writing needs protection lifted, a tunnel
// open and the block erased; data is then collected in frames and programmed by a commit.
class SimVx6620Firmware : public Vx6620Fixture {};

TEST_F(SimVx6620Firmware, AnswersEachCommandAsItsTableSays) {
    struct Case {
        const char* what;
        std::uint16_t command;
        std::uint32_t module;
        Words payload;
        // Zero or more is the number of payload words, so an answer of 4 carries four words; a
        // negative value is an error and comes with no words.
        std::int16_t count;  // the reply's payload count or error code
        Words words;
    };
    // The rows run against one device without a reset, so each relies on the earlier ones leaving
    // protection on and the tunnel closed. Word reads need no alignment, only room for four bytes:
    // 0x3FFFC ends exactly at 0x40000, while 0x3FFFD would end at 0x40001. The read-data row asks
    // for 52 bytes, a length that an open tunnel would not refuse as malformed, so that -9 can
    // only come from the closed tunnel.
    const Case cases[] = {
        {"the firmware version", kVersion, kCommon, {0, 0, 0, 0}, 4, {3, 2, 0, 1}},
        {"a version request with a stray word", kVersion, kCommon, {0, 1, 0, 0}, -22, {}},
        {"a version request of three words", kVersion, kCommon, {0, 0, 0}, -22, {}},
        {"the version asked of the streamer", kVersion, kStreamer, {0, 0, 0, 0}, -38, {}},
        {"chip memory at 0x3F912", kReadWord, kCommon, {1, 0x3F912, 0, 0}, 1, {0xFE456620}},
        {"chip memory's last word", kReadWord, kCommon, {1, 0x3FFFC, 0, 0}, 1, {0x6620FFFF}},
        {"past chip memory", kReadWord, kCommon, {1, 0x3FFFD, 0, 0}, -22, {}},
        {"the flash's first word", kReadWord, kCommon, {0, 0, 0, 0}, 1, {0x45534653}},
        {"past the flash", kReadWord, kCommon, {0, 0x400000, 0, 0}, -22, {}},
        {"memory type 2", kReadWord, kCommon, {2, 0, 0, 0}, -22, {}},
        {"the SPI memory probe", kTunnel, kCommon, {}, -1058, {}},
        {"the I2C probe", kI2cProbe, kCommon, {}, -1058, {}},
        {"the JEDEC identifier", kJedec, kCommon, {0, 0}, 1, {0x001620C2}},
        {"a streamer restart", kRestart, kStreamer, {}, 0, {}},
        {"a streamer restart sent to the other module", kRestart, kCommon, {}, -38, {}},
        {"an unknown command", 0x0777, kCommon, {}, -38, {}},
        {"a protect flag of 2", kProtect, kCommon, {0, 2}, -22, {}},
        {"an erase while protected", kErase, kCommon, {0, 0x1000}, -13, {}},
        {"data while the tunnel is closed", kWriteData, kCommon, {0, 1}, -9, {}},
        {"a commit while the tunnel is closed", kCommit, kCommon, {0, 0, 4}, -9, {}},
        {"a read request while the tunnel is closed", kReadRequest, kCommon, {0, 0, 4}, -9, {}},
        {"read data while the tunnel is closed", kReadData, kCommon, {0, 52}, -9, {}},
        {"closing a closed tunnel", kTunnel, kCommon, {0, 1, 0, 0, 0}, 0, {}},
        {"a tunnel above the maximum", kTunnel, kCommon, {0, 1, 4100, 4100, 0}, -1049, {}},
        {"a tunnel whose two sizes differ", kTunnel, kCommon, {0, 1, 64, 32, 0}, -22, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply reply = Send(c.command, c.payload, c.module);
        // Everything below reads the fetched frame, so a missing reply has to stop the test here.
        // One poll means the reply was ready at the first fetch.
        ASSERT_EQ(reply.polls, 1);
        EXPECT_EQ(reply.Id(), c.command);
        EXPECT_EQ(reply.frame[1], c.module);
        EXPECT_EQ(reply.Count(), c.count);
        EXPECT_EQ(reply.Payload(), c.words);
    }
    // Neither the refused tunnel requests nor the refused protect flag of 2 may have changed any
    // state.
    EXPECT_FALSE(firmware->TunnelOpen());
    EXPECT_TRUE(firmware->WriteProtected());
}

// The wire shows one output report per command and one input report per poll, 62 bytes each.
TEST_F(SimVx6620Firmware, TheReplyIsReadyAfterTheSetPollsAndStaysUntilTheNextCommand) {
    for (unsigned polls : {0U, 1U, 5U}) {
        SCOPED_TRACE(polls);
        sim::PresetOptions options;
        options.replyPolls = polls;
        Plug(options);
        const Reply version = Send(kVersion, {0, 0, 0, 0});
        // Send counts the successful fetch too: with 5 polls of delay the reply arrives on the
        // sixth.
        EXPECT_EQ(version.polls, static_cast<int>(polls) + 1);
        EXPECT_EQ(Poll(), version.frame);  // fetched again, the same reply

        // A new command takes the earlier reply away at once.
        Write(kJedec, {0, 0});
        const Frame first = Poll();
        // Without delay the first poll already holds the new reply, which is compared with that of
        // a second, identical request. With a delay it must be a blank frame, not the version
        // reply left over from before.
        EXPECT_EQ(first, polls == 0 ? Send(kJedec, {0, 0}).frame : Frame{});
        device->ClearRecording();
        // Sent while the delayed identifier reply may still be pending, this command must wait its
        // own full delay: the count starts again with each command.
        EXPECT_EQ(Send(kProtect, {0, 1}).polls, static_cast<int>(polls) + 1);
        const auto wire = device->Recording();
        // One output report plus polls + 1 fetches, so a delay of 5 gives 7 entries.
        ASSERT_EQ(wire.size(), polls + 2);
        EXPECT_EQ(wire.front().direction, sim::ReportDirection::kOut);
        EXPECT_EQ(wire.front().bytes, CommandReport(kProtect, kCommon, {0, 1}));
        EXPECT_EQ(wire.back().direction, sim::ReportDirection::kGetReport);
        EXPECT_EQ(wire.back().bytes.size(), 62u);
        EXPECT_EQ(wire.back().bytes[0], 0x01);
    }
}

TEST_F(SimVx6620Firmware, WithheldRepliesNeverShowTheReplyFlag) {
    for (bool carryOut : {true, false}) {
        SCOPED_TRACE(carryOut);
        // The first round lifts protection for real. Without a fresh device the second round would
        // start unprotected and could not show that its command was dropped.
        Plug();
        firmware->WithholdReplies(1, carryOut);
        // A poll count of 0 is how Send reports that no reply came. The host cannot tell from this
        // whether the command was carried out; only the firmware's own state shows it.
        EXPECT_EQ(Send(kProtect, {0, 0}).polls, 0);
        EXPECT_EQ(firmware->WriteProtected(), !carryOut);
        EXPECT_EQ(Send(kVersion, {0, 0, 0, 0}).polls, 1);  // the next command is answered
    }
}

TEST_F(SimVx6620Firmware, MismatchedRepliesCarryAnotherCommandOrModule) {
    const std::pair<sim::ReplyMismatch, std::pair<std::uint16_t, std::uint32_t>> kCases[] = {
        {sim::ReplyMismatch::kCommandId, {kVersion + 1, kCommon}},
        {sim::ReplyMismatch::kModuleId, {kVersion, kStreamer}},
    };
    for (const auto& [mismatch, ids] : kCases) {
        firmware->MismatchReplies(1, mismatch);
        const Reply wrong = Send(kVersion, {0, 0, 0, 0});
        EXPECT_EQ(wrong.Id(), ids.first);
        EXPECT_EQ(wrong.frame[1], ids.second);
        // The payload is still the right one, so only the identifiers in the frame give the
        // mismatch away.
        EXPECT_EQ(wrong.Payload(), (Words{3, 2, 0, 1}));
        const Reply right = Send(kVersion, {0, 0, 0, 0});
        EXPECT_EQ(right.Id(), kVersion);
        EXPECT_EQ(right.frame[1], kCommon);
    }
}

// A block written as the host does it: 85 frames of 12 words and one of 4, then the commit.
TEST_F(SimVx6620Firmware, AWriteThroughTheTunnelProgramsTheFlashAndReadsBack) {
    OpenForWriting();
    EXPECT_TRUE(firmware->TunnelOpen());
    EXPECT_EQ(firmware->TunnelBufferSize(), 4096u);
    const Bytes data = Pattern(4096, 0x11);
    // The erase has to come first because programming can only clear bits; it sets the whole block
    // to 0xFF.
    ASSERT_EQ(Status(kErase, {0, 300 * 4096}), 0);
    EXPECT_EQ(FlashBytes(300 * 4096, 4096), Bytes(4096, 0xFF));
    device->ClearRecording();
    ASSERT_EQ(TunnelWrite(300 * 4096, data), 0);
    // 85 * 12 + 4 = 1024 words make the 4096 bytes. Those 86 data frames and the commit each cost
    // one output report and one fetch, 174 entries in all.
    EXPECT_EQ(device->Recording().size(), 2u * (86 + 1));
    EXPECT_EQ(FlashBytes(300 * 4096, 4096), data);
    EXPECT_EQ(TunnelRead(300 * 4096, 4096), data);
    // A read may start inside a block: 4032 + 64 = 4096, so this returns the block's last 64
    // bytes.
    EXPECT_EQ(TunnelRead(300 * 4096 + 4032, 64), Bytes(data.end() - 64, data.end()));

    // Programmed again without an erase: the AND of both.
    const Bytes again = Pattern(64, 0x5A);
    ASSERT_EQ(TunnelWrite(300 * 4096, again), 0);
    for (std::size_t i = 0; i < again.size(); ++i) {
        // A bit already at 0 stays 0: 0x3C programmed over 0xF0 would leave 0x30.
        ASSERT_EQ(device->Memory(0)[300 * 4096 + i], data[i] & again[i]) << i;
    }
}

TEST_F(SimVx6620Firmware, TheTunnelRefusesWhatItCannotHold) {
    OpenForWriting(16);
    EXPECT_EQ(Status(kWriteData, {0, 1, 2, 3, 4, 5}), -22);  // 20 bytes
    ASSERT_EQ(Status(kWriteData, {0, 1, 2, 3}), 0);
    // Two more words would make 12 + 8 = 20 bytes in a buffer of 16. The refusal keeps the 12
    // already collected, which the next commit meets.
    EXPECT_EQ(Status(kWriteData, {0, 4, 5}), -22);
    EXPECT_EQ(Status(kCommit, {0, 0x1000, 16}), -22);  // 12 collected
    EXPECT_EQ(Status(kCommit, {0, 0x1000, 4}), -22);   // that commit emptied the buffer
    ASSERT_EQ(Status(kWriteData, {0, 1}), 0);
    // The range is checked by its end, not its start: 0x3FFFFE lies inside the flash, but four
    // bytes from there reach 0x400002.
    EXPECT_EQ(Status(kCommit, {0, 0x400000 - 2, 4}), -22);  // past the flash
    EXPECT_EQ(Status(kReadRequest, {0, 0, 20}), -22);
    EXPECT_EQ(Status(kReadRequest, {0, 0x400000 - 8, 12}), -22);
    EXPECT_EQ(Status(kReadData, {0, 50}), -22);  // not whole words
    EXPECT_EQ(Status(kReadData, {0, 56}), -22);  // more than 13 words

    // A size that is no multiple of 4: whole words up to it are collected, a read of it
    // delivers the last bytes in a word of their own.
    ASSERT_EQ(Status(kTunnel, {0, 1, 10, 10, 0}), 0);
    EXPECT_EQ(Status(kWriteData, {0, 1, 2, 3}), -22);
    // Eight bytes fit into 10 only if nothing is left from the earlier tunnel; the word collected
    // there would make it 12.
    ASSERT_EQ(Status(kWriteData, {0, 0x33221100, 0x77665544}), 0);
    // Erasing between data and commit is allowed and leaves the collected bytes alone.
    ASSERT_EQ(Status(kErase, {0, 0x2000}), 0);
    // A commit may take fewer bytes than were collected. Words go out lowest byte first, so six
    // bytes are 00 to 55, and the 66 and 77 of the second word are never programmed.
    ASSERT_EQ(Status(kCommit, {0, 0x2000, 6}), 0);
    EXPECT_EQ(FlashBytes(0x2000, 8), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xFF, 0xFF}));
    // Ten bytes arrive as two whole words and a third holding the last two bytes, filled up with
    // zeros, which is why twelve are compared.
    EXPECT_EQ(TunnelRead(0x2000, 10),
              (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}));
    ASSERT_EQ(Status(kTunnel, {0, 1, 0, 0, 0}), 0);
    EXPECT_FALSE(firmware->TunnelOpen());
}

TEST_F(SimVx6620Firmware, ProtectionRefusesWritesAndErasesAndDiscardsTheCollectedData) {
    const Bytes before = FlashBytes(0x3000, 8);
    // Opening the tunnel and collecting data both work under protection; only the commit and the
    // erase are refused.
    ASSERT_EQ(Status(kTunnel, {0, 1, 64, 64, 0}), 0);
    // Zeros would clear any set bit if they reached the flash, so a write that slipped through
    // would show up in the comparison with the earlier contents.
    ASSERT_EQ(Status(kWriteData, {0, 0, 0}), 0);
    EXPECT_EQ(Status(kCommit, {0, 0x3000, 8}), -13);
    EXPECT_EQ(Status(kErase, {0, 0x3000}), -13);
    EXPECT_EQ(FlashBytes(0x3000, 8), before);
    ASSERT_EQ(Status(kProtect, {0, 0}), 0);
    EXPECT_FALSE(firmware->WriteProtected());
    EXPECT_EQ(Status(kCommit, {0, 0x3000, 8}), -22);  // the refused commit took the data
    EXPECT_EQ(Status(kErase, {0, 0x3004}), -22);      // not a block's first byte
    EXPECT_EQ(Status(kErase, {0, 0x400000}), -22);    // past the flash
    ASSERT_EQ(Status(kProtect, {0, 1}), 0);
    EXPECT_TRUE(firmware->WriteProtected());
}

TEST_F(SimVx6620Firmware, AFailingEraseLeavesTheBlockOrErasesItAnyway) {
    for (bool erasesAnyway : {false, true}) {
        SCOPED_TRACE(erasesAnyway);
        Plug();
        firmware->SetEraseFault(sim::EraseFault{.block = 5, .erasesAnyway = erasesAnyway});
        const Bytes before = FlashBytes(5 * 4096, 4096);
        // A block that was already blank would look the same whether the erase happened or not.
        ASSERT_NE(before, Bytes(4096, 0xFF));
        OpenForWriting();
        // The error is the same in both rounds, so a host has to read the block back to learn
        // whether it was erased.
        EXPECT_EQ(Status(kErase, {0, 5 * 4096}), -62);
        EXPECT_EQ(FlashBytes(5 * 4096, 4096), erasesAnyway ? Bytes(4096, 0xFF) : before);
        // The fault is tied to its one block; the neighbour erases normally.
        EXPECT_EQ(Status(kErase, {0, 6 * 4096}), 0);
    }
    sim::PresetOptions options;
    // The same fault, this time set through the preset options instead of on the running firmware.
    options.failingEraseBlock = 7;
    Plug(options);
    OpenForWriting();
    EXPECT_EQ(Status(kErase, {0, 7 * 4096}), -62);
}

// The protection switches itself back on after the set number of commits, once: an upgrade
// that lifted it finds its next write refused.
TEST_F(SimVx6620Firmware, ProtectionComesBackAfterTheSetCommits) {
    sim::PresetOptions options;
    options.protectAfterCommits = 2;
    Plug(options);
    OpenForWriting();
    // This one erase covers 0x10000 to 0x10FFF, which holds every address written below.
    ASSERT_EQ(Status(kErase, {0, 0x10000}), 0);
    EXPECT_EQ(TunnelWrite(0x10000, Pattern(64, 1)), 0);
    EXPECT_FALSE(firmware->WriteProtected());
    // The second commit itself still succeeds; protection returns behind it and meets the third.
    EXPECT_EQ(TunnelWrite(0x10040, Pattern(64, 2)), 0);
    EXPECT_TRUE(firmware->WriteProtected());
    EXPECT_EQ(TunnelWrite(0x10080, Pattern(64, 3)), -13);
    // This address starts a valid block, so -13 comes from protection and not from the range or
    // alignment check.
    EXPECT_EQ(Status(kErase, {0, 0x11000}), -13);
    EXPECT_EQ(FlashBytes(0x10080, 64), Bytes(64, 0xFF));
    ASSERT_EQ(Status(kProtect, {0, 0}), 0);
    EXPECT_EQ(TunnelWrite(0x10080, Pattern(64, 3)), 0);
    // This is the second commit since protection was lifted again. It would trip a repeating
    // counter, but the setting is used up.
    EXPECT_EQ(TunnelWrite(0x100C0, Pattern(64, 4)), 0);
    EXPECT_FALSE(firmware->WriteProtected());

    // Refused commits do not count; 0 refuses the very next one.
    firmware->ProtectAfterCommits(1);
    ASSERT_EQ(Status(kWriteData, {0, 0}), 0);
    // The address is the first one past the flash, so the commit fails and must not use up the
    // single one allowed.
    EXPECT_EQ(Status(kCommit, {0, 0x400000, 4}), -22);
    EXPECT_FALSE(firmware->WriteProtected());
    EXPECT_EQ(TunnelWrite(0x10100, Pattern(4, 5)), 0);
    EXPECT_TRUE(firmware->WriteProtected());
    ASSERT_EQ(Status(kProtect, {0, 0}), 0);
    firmware->ProtectAfterCommits(0);
    EXPECT_EQ(TunnelWrite(0x10104, Pattern(4, 6)), -13);
    EXPECT_TRUE(firmware->WriteProtected());
}

// Partition 1's header is block 1; its IMAGE item lies at block 2 + 128 + 3.
TEST_F(SimVx6620Firmware, PowerUpProtectsClosesAndReadsTheVersionFromTheActivePartition) {
    constexpr std::size_t kImage1 = 133 * 4096;
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::uint32_t>> pokes;  // flash address, word
        Words version;
    };
    const Case cases[] = {
        {"partition 0", {}, {3, 2, 0, 1}},
        {"partition 1, header 0 temporary",
         {{0, 0x40534653}, {kImage1 + 20, 3}, {kImage1 + 28, 0}},
         {3, 3, 0, 0}},
        {"no header", {{0, 0x40534653}, {4096, 0x40534653}}, {7, 0, 0, 9}},
        {"a header that names no IMAGE", {{12, 0x0035}}, {7, 0, 0, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::PresetOptions options;
        options.firmwareVersion = sim::FirmwareVersion{7, 0, 0, 9};
        Plug(options);
        const std::span<std::uint8_t> flash = device->Memory(0);
        // The preset flash carries the preset's version: bring back the board's default.
        for (std::size_t at : {std::size_t{5 * 4096}, kImage1}) {
            const std::uint32_t board[] = {3, 2, 0, 1};
            for (std::size_t i = 0; i < 4; ++i) {
                for (std::size_t b = 0; b < 4; ++b) {
                    flash[at + 16 + 4 * i + b] = static_cast<std::uint8_t>(board[i] >> (8 * b));
                }
            }
        }
        for (const auto& [at, word] : c.pokes) {
            for (std::size_t b = 0; b < 4; ++b) {
                flash[at + b] = static_cast<std::uint8_t>(word >> (8 * b));
            }
        }
        // Lifts protection and opens the tunnel, so that the checks after the replug show a real
        // change and not the state the device started in.
        OpenForWriting();
        ASSERT_TRUE(system.Unplug(id));
        ASSERT_TRUE(system.Replug(id));
        // The handles belong to the connection that was unplugged, so both are opened anew before
        // Send is used.
        writer = Open(id, HidAccess::kWrite);
        query = Open(id, HidAccess::kQuery);
        EXPECT_TRUE(firmware->WriteProtected());
        EXPECT_FALSE(firmware->TunnelOpen());
        EXPECT_EQ(Send(kVersion, {0, 0, 0, 0}).Payload(), c.version);
    }
}

TEST_F(SimVx6620Firmware, WithoutSpiMemoryOnlyChipMemoryAnswers) {
    sim::PresetOptions options;
    options.noSpiMemory = true;
    Plug(options);
    EXPECT_EQ(Status(kTunnel, {}), -38);
    EXPECT_EQ(Status(kTunnel, {0, 1, 64, 64, 0}), -38);
    EXPECT_EQ(Status(kJedec, {0, 0}), -38);
    EXPECT_EQ(Status(kErase, {0, 0}), -38);
    // A word read names its memory type in the payload, so missing flash counts as a bad argument
    // (-22), whereas the commands that need the SPI memory answer as unknown (-38).
    EXPECT_EQ(Status(kReadWord, {0, 0, 0, 0}), -22);
    // Status returns the reply's count, so success here is 1 word, and 4 for the version, not 0.
    EXPECT_EQ(Status(kReadWord, {1, 0, 0, 0}), 1);
    EXPECT_EQ(Status(kVersion, {0, 0, 0, 0}), 4);
    // The memory can come back while the device stays plugged in; the probe then gives its usual
    // -1058 at once.
    firmware->SetSpiMemory(true);
    EXPECT_EQ(Status(kTunnel, {}), -1058);
}

// The flash scales with its size, carries the default layout's header and the version, and
// reports its part's identifier unless told otherwise.
TEST_F(SimVx6620Firmware, ThePresetFlashFollowsItsSize) {
    // The identifiers have to be listed because they follow no single rule: 0x16 in the third byte
    // matches 2^22 = 0x400000, but 0x80000 and 0x200000 have parts whose third byte is not the
    // exponent.
    const std::pair<std::size_t, std::uint32_t> kSizes[] = {
        {0x10000, 0x001020C2},   {0x80000, 0x0001441F},  {0x100000, 0x001440C8},
        {0x200000, 0x004125BF},  {0x400000, 0x001620C2}, {0x800000, 0x001720C2},
        {0x1000000, 0x001820C2},
    };
    for (const auto& [size, jedec] : kSizes) {
        SCOPED_TRACE(size);
        sim::PresetOptions options;
        options.flashSize = size;
        Plug(options);
        EXPECT_EQ(device->Memory(0).size(), size);
        EXPECT_EQ(WordAt(device->Memory(0), 0), 0x45534653u);
        EXPECT_EQ(Send(kJedec, {0, 0}).Payload(), (Words{jedec}));
        EXPECT_EQ(Send(kVersion, {0, 0, 0, 0}).Payload(), (Words{3, 2, 0, 1}));
    }
    sim::PresetOptions options;
    options.jedecId = 0x00123456;
    options.maxTunnelBuffer = 1024;
    Plug(options);
    EXPECT_EQ(Send(kJedec, {0, 0}).Payload(), (Words{0x00123456}));
    // The limit is inclusive: 2048 is refused, while exactly 1024 opens.
    EXPECT_EQ(Status(kTunnel, {0, 1, 2048, 2048, 0}), -1049);
    EXPECT_EQ(Status(kTunnel, {0, 1, 1024, 1024, 0}), 0);
    // Clearing the override returns to the identifier that goes with the flash size, here the
    // default 0x400000.
    firmware->SetJedecId(std::nullopt);
    EXPECT_EQ(firmware->JedecId(), 0x001620C2u);
}

}  // namespace
