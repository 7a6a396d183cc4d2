// SPDX-License-Identifier: MIT
#pragma once

// The host's side of the VX6620's command channel, for tests of its simulated firmware: a
// command frame in output report 1, the reply fetched by GET_REPORT of input report 1.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sim/Vx6620Firmware.h"
#include "tests/sim/SimTestSupport.h"

namespace vx6620test {

using Words = std::vector<std::uint32_t>;
using Frame = std::array<std::uint32_t, 15>;

// Module words go in word 1 of a command frame. kReplyFlag is bit 31 of word 0, which sits above
// the id, so a reply's id has to be masked before it is compared with a command.
constexpr std::uint32_t kCommon = 0xB32D2300;
constexpr std::uint32_t kStreamer = 0xB72D3300;
constexpr std::uint32_t kReplyFlag = 0x80000000;
constexpr int kMaxPolls = 50;

constexpr std::uint16_t kRestart = 0x0001;
constexpr std::uint16_t kVersion = 0x0103;
constexpr std::uint16_t kReadWord = 0x0106;
constexpr std::uint16_t kI2cProbe = 0x0008;
constexpr std::uint16_t kI2cChannel = 0x0008;  // the probe's command with 8 payload words
constexpr std::uint16_t kI2cSetUp = 0x0009;
constexpr std::uint16_t kI2cStart = 0x000A;
constexpr std::uint16_t kI2cReadBack = 0x0109;
constexpr std::uint16_t kTunnel = 0x000C;
constexpr std::uint16_t kWriteData = 0x000D;
constexpr std::uint16_t kCommit = 0x000E;
constexpr std::uint16_t kReadData = 0x010D;
constexpr std::uint16_t kReadRequest = 0x010E;
constexpr std::uint16_t kErase = 0x000F;
constexpr std::uint16_t kProtect = 0x0010;
constexpr std::uint16_t kJedec = 0x010B;

// Stores the low byte first, so 0xB32D2300 becomes 00 23 2D B3. There is no bounds check: the
// buffer must already hold at + 4 bytes.
inline void PutWord(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8U * i));
    }
}

// The inverse of PutWord. It reads four bytes whatever remains, so the span must hold a whole word
// from `at` on.
inline std::uint32_t WordAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        word |= static_cast<std::uint32_t>(bytes[at + i]) << (8U * i);
    }
    return word;
}

// A command frame whose payload count says `count` while `words` fill words 2 onward (a
// frame the host reuses keeps the words of the command before it).
inline Bytes CommandReport(std::uint16_t id, std::uint32_t module, const Words& words,
                           std::size_t count) {
    // Byte 0 is the report id, byte 1 stays zero and 15 words follow from byte 2: 2 + 15 * 4 = 62.
    Bytes report(62, 0);
    report[0] = 0x01;
    // The id takes the high half and the count the low half: kTunnel with five words gives
    // 0x000C0005.
    PutWord(report, 2, (std::uint32_t{id} << 16U) | static_cast<std::uint32_t>(count));
    PutWord(report, 6, module);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Payload starts at byte 10, which leaves room for 13 words; the last one fills bytes 58
        // to 61.
        PutWord(report, 10 + 4 * i, words[i]);
    }
    return report;
}

inline Bytes CommandReport(std::uint16_t id, std::uint32_t module, const Words& payload) {
    return CommandReport(id, module, payload, payload.size());
}

// A reply as the host sees it, and how many polls it took.
struct Reply {
    Frame frame{};
    int polls = 0;  // 0: no reply within kMaxPolls

    // The low half is signed because it doubles as a status: 0xFFFF reads as -1, while a reply
    // with data gives its number of payload words.
    std::int16_t Count() const { return static_cast<std::int16_t>(frame[0] & 0xFFFFU); }
    // Drops the reply flag: word 0 of 0x81030004 has id 0x0103 and count 4.
    std::uint16_t Id() const { return static_cast<std::uint16_t>((frame[0] >> 16U) & 0x7FFFU); }
    // A negative status gives an empty payload. A count above 13 would run past the end of the
    // frame.
    Words Payload() const {
        const auto n = static_cast<std::size_t>(std::max<std::int16_t>(Count(), 0));
        return Words(frame.begin() + 2, frame.begin() + 2 + static_cast<std::ptrdiff_t>(n));
    }
};

class Vx6620Fixture : public simtest::SimFixture {
  protected:
    void SetUp() override {
        SimFixture::SetUp();
        Plug();
    }

    // A test may call this again with other options; the id, the firmware and both handles then
    // refer to the new device.
    void Plug(const sim::PresetOptions& options = {}) {
        id = PlugPreset(sim::Family::kVx6620, options);
        firmware = std::dynamic_pointer_cast<sim::Vx6620Firmware>(device);
        ASSERT_NE(firmware, nullptr);
        writer = Open(id, platform::HidAccess::kWrite);
        query = Open(id, platform::HidAccess::kQuery);
    }

    // The buffer's first byte tells GET_REPORT which report to fetch, and the words start at byte
    // 2, as they do in a command.
    Frame Poll() {
        Bytes report = Padded({0x01}, 62);
        EXPECT_TRUE(Hid().GetInputReport(query, report));
        Frame frame{};
        for (std::size_t i = 0; i < frame.size(); ++i) {
            frame[i] = WordAt(report, 2 + 4 * i);
        }
        return frame;
    }

    void Write(std::uint16_t command, const Words& payload, std::uint32_t module = kCommon) {
        // The qualified name is needed because this Write hides the base class's. A failed
        // assertion leaves only this helper, so Send still goes on to poll.
        ASSERT_EQ(SimFixture::Write(writer, CommandReport(command, module, payload)),
                  platform::IoWait::kCompleted);
    }

    // Polls until the reply flag shows, at most kMaxPolls times.
    Reply Await() {
        // Counting from 1 keeps 0 free to mean that no reply came.
        for (int polls = 1; polls <= kMaxPolls; ++polls) {
            const Frame frame = Poll();
            if ((frame[0] & kReplyFlag) != 0) {
                return {frame, polls};
            }
            EXPECT_EQ(frame, Frame{}) << "a reply without its flag";
        }
        // This Reply is all zeros, so its Count() is 0 like that of a successful command; only
        // polls == 0 tells the two apart.
        return {};
    }

    Reply Send(std::uint16_t command, const Words& payload, std::uint32_t module = kCommon) {
        Write(command, payload, module);
        return Await();
    }

    // A whole command report as it is, and its reply.
    Reply SendReport(const Bytes& report) {
        EXPECT_EQ(SimFixture::Write(writer, report), platform::IoWait::kCompleted);
        return Await();
    }

    std::int16_t Status(std::uint16_t command, const Words& payload) {
        return Send(command, payload).Count();
    }

    // Both commands must answer 0, and the second is not sent when the first fails.
    void OpenForWriting(std::uint32_t tunnel = 4096) {
        ASSERT_EQ(Status(kTunnel, {0, 1, tunnel, tunnel, 0}), 0);
        ASSERT_EQ(Status(kProtect, {0, 0}), 0);
    }

    // Data frames of up to 12 words, then the commit; the status of the commit.
    std::int16_t TunnelWrite(std::uint32_t address, const Bytes& data) {
        // Each frame carries a zero word and up to 48 bytes, which fills the 13 payload words. 100
        // bytes go out as 12, 12 and 1 data words. The data length must be a multiple of four,
        // since WordAt reads whole words.
        for (std::size_t at = 0; at < data.size(); at += 48) {
            Words payload{0};
            for (std::size_t i = at; i < std::min(data.size(), at + 48); i += 4) {
                payload.push_back(WordAt(data, i));
            }
            // The first failing data frame ends the write, so the commit is never sent for
            // incomplete data.
            if (const std::int16_t status = Status(kWriteData, payload); status != 0) {
                return status;
            }
        }
        return Status(kCommit, {0, address, static_cast<std::uint32_t>(data.size())});
    }

    Bytes TunnelRead(std::uint32_t address, std::uint32_t count) {
        EXPECT_EQ(Status(kReadRequest, {0, address, count}), 0);
        Bytes data;
        for (;;) {
            // 52 bytes are the 13 words a reply can hold.
            const Reply reply = Send(kReadData, {0, 52, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
            EXPECT_GE(reply.Count(), 0);
            // A count of zero ends the data. A negative one has already failed the test and also
            // has to end the loop.
            if (reply.Count() <= 0) {
                return data;
            }
            for (std::uint32_t word : reply.Payload()) {
                for (std::size_t i = 0; i < 4; ++i) {
                    data.push_back(static_cast<std::uint8_t>(word >> (8U * i)));
                }
            }
        }
    }

    // Reads the device's memory directly, without the command channel, so a test can check a write
    // independently of TunnelRead. The range must lie inside the memory.
    Bytes FlashBytes(std::size_t at, std::size_t count) {
        const auto flash = device->Memory(0).subspan(at, count);
        return {flash.begin(), flash.end()};
    }

    sim::SimHidSystem::DeviceId id = 0;
    std::shared_ptr<sim::Vx6620Firmware> firmware;
    platform::HidHandle writer = platform::kInvalidHidHandle;
    platform::HidHandle query = platform::kInvalidHidHandle;
};

inline Bytes Pattern(std::size_t count, std::uint8_t seed) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Multiples of 7 give 256 different bytes before they repeat, and i >> 8 shifts each
        // following run by one: byte 0 is the seed, byte 256 is seed + 1. Data misplaced by 256
        // bytes therefore shows.
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8U));
    }
    return bytes;
}

}  // namespace vx6620test
