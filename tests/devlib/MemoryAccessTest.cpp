// SPDX-License-Identifier: MIT
// Memory transfers through the library onto simulated chips of both framings: what goes over
// the wire, what lands in the chip's memories, verification, pauses and stale answers.

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>

#include "sim/MemoryFirmware.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SimulatedBus.h"

namespace {

using sim::Family;
using sim::RecordedReport;
using sim::ReportDirection;

class MemoryAccess : public SimulatedBus {};

// The memory descriptors are the families' to change; a test reaches them as a family does.
struct Pauses : VxAudioHidDevice {
    using VxAudioHidDevice::Descriptor;
};

VxMemoryReport NewReport() {
    VxMemoryReport report{};
    report.size = sizeof report;
    return report;
}

// The framing-0 checksum of bytes 1 to n - 1 of a report.
std::uint8_t Checksum(const Bytes& report, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 1; i < n; ++i) {
        sum += 255U - report[i];
    }
    return static_cast<std::uint8_t>(sum);
}

Bytes Range(std::span<const std::uint8_t> memory, std::size_t address, std::size_t count) {
    return Bytes(memory.begin() + static_cast<std::ptrdiff_t>(address),
                 memory.begin() + static_cast<std::ptrdiff_t>(address + count));
}

std::vector<RecordedReport> Outputs(const std::vector<RecordedReport>& wire) {
    std::vector<RecordedReport> out;
    std::copy_if(wire.begin(), wire.end(), std::back_inserter(out),
                 [](const RecordedReport& r) { return r.direction == ReportDirection::kOut; });
    return out;
}

// Framing 0 answers every request, writes included: one output and one input report per byte,
// each output carrying its checksum; a verified write needs no second request.
TEST_F(MemoryAccess, Framing0WritesAreAnsweredAndVerifiedFromTheAnswer) {
    for (const bool verify : {false, true}) {
        auto [sim, device] = AttachOnly(Family::kVx3140);
        sim->ClearRecording();
        const Bytes data{0x11, 0x22, 0x33};
        VxMemoryReport report = NewReport();
        ASSERT_EQ(
            device->MemoryWrite(1, verify ? VXMEM_VERIFY : 0, 0x0123, 3, data.data(), 3, &report),
            VXSTATUS_OK);
        EXPECT_EQ(Range(sim->Memory(1), 0x0123, 3), data);
        const auto wire = sim->Recording();
        ASSERT_EQ(wire.size(), 6u) << verify;
        for (std::size_t i = 0; i < 3; ++i) {
            const Bytes& out = wire[2 * i].bytes;
            EXPECT_EQ(out[1], 0x80 | 0x01) << i;  // write bit and address bits 8-12
            EXPECT_EQ(out[2], 0x23 + i);
            EXPECT_EQ(out[4], data[i]);
            EXPECT_EQ(out[5], Checksum(out, 5));
            EXPECT_EQ(wire[2 * i + 1].direction, ReportDirection::kIn);
            EXPECT_EQ(wire[2 * i + 1].bytes[2], data[i]);
        }
        EXPECT_EQ(report.verified, verify ? 1u : 0u);
        EXPECT_EQ(report.verificationErrors, 0u);
    }
}

// Memory type 3 of framing 0 goes two bytes a report; the last chunk of an odd count carries
// one byte with its checksum at byte 4 while byte 5 keeps the chunk before's checksum. Data
// whose previous checksum is 0xFF makes that report valid both ways: the chip must still write
// one byte only.
TEST_F(MemoryAccess, Framing0Type3WritesStayInsideTheirRange) {
    const std::uint32_t address = 0x0210;
    const std::uint8_t command = 0x80 | 0x40 | 0x02;  // write, memory type 3, address bits 8-12
    Bytes ambiguous{0x5A, 0, 0x77};
    // The first chunk's second byte equals the checksum of the bytes before it, so that
    // chunk's checksum at byte 5 comes out as 0xFF.
    ambiguous[1] = Checksum(Bytes{0x08, command, 0x10, ambiguous[0]}, 4);
    const Bytes cases[] = {{0x01, 0x02, 0x03}, ambiguous, {0x9C}, {1, 2, 3, 4, 5}};
    for (const Bytes& data : cases) {
        SCOPED_TRACE(testing::PrintToString(data));
        auto [sim, device] = AttachOnly(Family::kVx3140);
        auto memory = sim->Memory(3);
        std::fill(memory.begin(), memory.end(), std::uint8_t{0xC3});
        const auto count = static_cast<std::uint32_t>(data.size());
        ASSERT_EQ(device->MemoryWrite(3, VXMEM_VERIFY, address, count, data.data(), count, nullptr),
                  VXSTATUS_OK);
        EXPECT_EQ(Range(memory, address, count), data);
        EXPECT_EQ(memory[address + count], 0xC3) << "the byte after the range";
        Bytes back(count);
        ASSERT_EQ(device->MemoryRead(3, 0, address, count, back.data(), count, nullptr),
                  VXSTATUS_OK);
        EXPECT_EQ(back, data);
    }
}

// Framing 0 reads of memory types 1 and 4 look the same on the wire; the chip answers from
// the memory its own state selects, and the library gets the bytes in that type's layout.
TEST_F(MemoryAccess, Framing0Type4ReadsComeInTheirOwnLayout) {
    for (const Family family : {Family::kVx3140, Family::kVx446x}) {
        auto [sim, device] = AttachOnly(family);
        auto region4 = sim->Memory(4);
        std::iota(region4.begin(), region4.end(), std::uint8_t{0x40});
        auto data = sim->Memory(1);
        std::iota(data.begin(), data.end(), std::uint8_t{0x90});

        auto& chip = dynamic_cast<sim::MemoryFirmware&>(*sim);
        chip.SetPlainReadMemory(4);
        Bytes got(5);
        ASSERT_EQ(device->MemoryRead(4, 0, 0x20, 5, got.data(), 5, nullptr), VXSTATUS_OK);
        EXPECT_EQ(got, Range(region4, 0x20, 5));

        chip.SetPlainReadMemory(1);
        ASSERT_EQ(device->MemoryRead(1, 0, 0x20, 5, got.data(), 5, nullptr), VXSTATUS_OK);
        EXPECT_EQ(got, Range(data, 0x20, 5));
    }
}

// Register framing of the VX441x family: the sub-function travels in bits 3-5 of the command,
// memory type 3 adds 0x80; no address or length is sent. A verified write is read back by the
// same report without the write bit.
TEST_F(MemoryAccess, Vx441xRegisterFramingCarriesTheSubFunction) {
    struct Case {
        std::int32_t memoryType;
        std::uint32_t options;
        std::uint8_t readCommand;
        std::uint32_t registerOffset;  // where the sub-function's register lies in the file
    };
    const Case cases[] = {
        {3, 0x00, 0x80, 0}, {3, 0x04, 0x90, 4}, {3, 0x0E, 0x98 | 0x20, 14},
        {4, 0x00, 0x00, 0}, {4, 0x06, 0x18, 6}, {4, 0x0A, 0x28, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.memoryType << " options " << c.options);
        auto [sim, device] = AttachOnly(Family::kVx447x);
        auto file = sim->Memory(static_cast<unsigned>(c.memoryType));
        file[c.registerOffset] = 0xB1;
        file[c.registerOffset + 1] = 0xB2;
        sim->ClearRecording();
        Bytes got(2);
        ASSERT_EQ(device->MemoryRead(c.memoryType, c.options, 0, 2, got.data(), 2, nullptr),
                  VXSTATUS_OK);
        EXPECT_EQ(got, (Bytes{0xB1, 0xB2}));
        EXPECT_EQ(sim->Recording().front().bytes[1], c.readCommand);
        if (c.memoryType != 3) {
            continue;  // memory type 4 is read only
        }
        sim->ClearRecording();
        const Bytes value{0x4D, 0x4E};
        ASSERT_EQ(device->MemoryWrite(3, c.options | VXMEM_VERIFY, 0, 2, value.data(), 2, nullptr),
                  VXSTATUS_OK);
        EXPECT_EQ(Range(file, c.registerOffset, 2), value);
        const auto out = Outputs(sim->Recording());
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].bytes[1], c.readCommand | 0x40);
        EXPECT_EQ(out[1].bytes[1], c.readCommand);
        EXPECT_EQ(Bytes(out[0].bytes.begin() + 4, out[0].bytes.begin() + 6), value);
    }
}

// Verification against a chip that keeps some bytes from being written: every differing byte
// counts, and the compare table of the last chunk says which.
TEST_F(MemoryAccess, VerifyCountsRealMismatches) {
    struct Case {
        Family family;
        std::uint32_t count;
        std::uint32_t mismatches;  // protected bytes 0x105-0x107 and 0x126 differ from 0xEE
        std::uint32_t lastChunk;   // bytes of the last chunk, in its compare table
    };
    const Case cases[] = {
        {Family::kVx441x, 40, 4, 8},  // chunks of 32 and 8 bytes
        {Family::kVx3140, 8, 3, 1},   // one byte a report
    };
    for (const Case& c : cases) {
        auto [sim, device] = AttachOnly(c.family);
        auto& chip = dynamic_cast<sim::MemoryFirmware&>(*sim);
        chip.ProtectRange(1, 0x105, 0x107);
        chip.ProtectRange(1, 0x126, 0x126);
        const Bytes data(c.count, 0xEE);
        VxMemoryReport report = NewReport();
        ASSERT_EQ(
            device->MemoryWrite(1, VXMEM_VERIFY, 0x100, c.count, data.data(), c.count, &report),
            VXSTATUS_OK);
        EXPECT_EQ(report.verificationErrors, c.mismatches);
        EXPECT_EQ(report.mismatchesFound, c.mismatches);
        EXPECT_EQ(report.verified, 1u);
        EXPECT_EQ(report.lastTransferBytes, c.lastChunk);
        const std::uint32_t chunkStart = 0x100 + c.count - c.lastChunk;
        for (std::uint32_t i = 0; i < c.lastChunk; ++i) {
            const trelvane::CompareEntry& entry = report.compare[i];
            const std::uint32_t at = chunkStart + i;
            const bool locked = (at >= 0x105 && at <= 0x107) || at == 0x126;
            EXPECT_EQ(entry.mismatch, locked ? 1u : 0u) << at;
            EXPECT_EQ(entry.address, at);
            EXPECT_EQ(entry.written, 0xEE);
            EXPECT_EQ(entry.readBack, locked ? 0x00 : 0xEE) << at;
        }
    }
}

// The descriptor's pauses follow every request of their kind: the write pause after each
// write report (also when a stalled one is sent again), the read pause after each read
// request, the verify read-back included.
TEST_F(MemoryAccess, DescriptorPausesFollowEveryRequestAndResend) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::int32_t direction;
        std::uint32_t options;
        unsigned stalls;
        std::chrono::milliseconds slept;
    };
    // Two chunks of 32 bytes; write pause 3 ms, read pause 5 ms; a stalled write waits out the
    // 100 ms write time-out before it is sent again.
    const Case cases[] = {
        {"read", 0, 0, 0, 2 * 5ms},
        {"write", 1, 0, 0, 2 * 3ms},
        {"verified write", 1, VXMEM_VERIFY, 0, 2 * (3ms + 5ms)},
        {"write, first report stalled", 1, 0, 1, 3ms + 100ms + 2 * 3ms},
    };
    for (const Case& c : cases) {
        auto [sim, device] = AttachOnly(Family::kVx441x);
        VxMemoryDescriptor& eeprom = (Base(device.get()).*&Pauses::Descriptor)(0);
        eeprom.writePauseMs = 3;
        eeprom.readPauseMs = 5;
        sim->StallWrites(c.stalls);
        Bytes data(64, 0x42);
        clock.ResetSlept();
        ASSERT_EQ(
            device->MemoryAccess(c.direction, 0, c.options, 0x400, 64, data.data(), 64, nullptr),
            VXSTATUS_OK)
            << c.name;
        EXPECT_EQ(clock.TotalSlept(), c.slept) << c.name;
    }
}

// A late answer to a read that gave up never passes for a later request's: every read returns
// its own bytes or fails. The late answer is dropped, and the log says so.
TEST_F(MemoryAccess, LateAnswersAreNeverTakenForALaterRequests) {
    using namespace std::chrono_literals;
    struct Case {
        std::chrono::milliseconds delay;  // from the request to its answer
        unsigned late;                    // how many answers come that late
        unsigned failed;                  // reads that give up
    };
    const Case cases[] = {
        {60ms, 3, 0},  // in time
        {150ms, 1, 1}, {150ms, 3, 3},
        {600ms, 2, 2}, {1100ms, 1, 1},  // the read time-out plus the late-answer window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay.count());
        auto [sim, device] = AttachOnly(Family::kVx441x);
        auto registers = sim->Memory(1);
        std::iota(registers.begin() + 0x100, registers.begin() + 0x200, std::uint8_t{0});
        sim->DelayAnswers(c.late, c.delay);
        LogCapture log;
        unsigned failed = 0;
        for (std::uint32_t i = 0; i < 8; ++i) {
            Bytes got(4, 0xEE);
            const VxStatus status = device->RegisterRead(0x100 + 16 * i, 4, got.data(), 4, nullptr);
            if (status == VXSTATUS_OK) {
                EXPECT_EQ(got, Range(registers, 0x100 + 16 * i, 4)) << "read " << i;
            } else {
                EXPECT_EQ(status, VXSTATUS_DEVICE_READ_ERROR);
                ++failed;
            }
        }
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(log.Mentions("ReadInputReport: Dropped stale reports"), c.failed != 0);
    }
}

// A report left waiting before a request (one the device sent on its own) is dropped first.
TEST_F(MemoryAccess, ReportsWaitingBeforeARequestAreDropped) {
    auto [sim, device] = AttachOnly(Family::kVx441x);
    sim->Memory(1)[0x30] = 0x31;
    sim->QueueInputReport(0, Padded({0x05, 0x99}, 33));
    sim->QueueForeignReports(2);
    LogCapture log;
    std::uint8_t value = 0;
    ASSERT_EQ(device->RegisterReadByte(0x30, &value), VXSTATUS_OK);
    EXPECT_EQ(value, 0x31);
    EXPECT_TRUE(log.Mentions("ReadInputReport: Dropped stale reports: 0x3 (3)"));
}

}  // namespace
