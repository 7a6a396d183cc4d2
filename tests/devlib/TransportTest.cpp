// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <thread>

#include "platform/LastError.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SimulatedBus.h"

namespace {

using sim::Family;
using sim::RecordedReport;
using sim::ReportDirection;

// Runs connected device objects against a simulated HID bus and checks status codes, simulated
// memory and the exact reports exchanged. A test usually plugs in a simulated family, connects to
// it and, where reports are compared, clears the recording first, so that only the traffic of the
// tested call counts. Faults such as failed writes, stalls or missing answers are set after the
// connection is made, so that they hit the tested call. Waits add up on the fixture's clock, whose
// total is reset before pauses are measured.
std::vector<RecordedReport> Wire(const std::shared_ptr<sim::SimDevice>& device) {
    return device->Recording();
}

// Out and In build complete expected records in which only the direction and the bytes vary, so
// comparing with a recording also checks the other two members.
RecordedReport Out(Bytes bytes) {
    return {ReportDirection::kOut, 0, std::move(bytes), true};
}
RecordedReport In(Bytes bytes) {
    return {ReportDirection::kIn, 0, std::move(bytes), true};
}

// The braces zero the report before its size is filled in, so a counter that a call leaves alone
// reads 0 and not a stale value.
VxMemoryReport NewReport() {
    VxMemoryReport report{};
    report.size = sizeof report;
    return report;
}

// The empty class only gives these tests a suite name of their own; setup and helpers come from
// SimulatedBus.
class Transport : public SimulatedBus {};

TEST_F(Transport, Vx441xRegisterReadOnTheWire) {
    auto sim = Plug(Family::kVx441x);
    // The temporary array lives until the end of the full expression, so its iterator stays valid
    // during the copy.
    std::copy_n(Bytes{0xA1, 0xB2, 0xC3, 0xD4}.begin(), 4, sim->Memory(1).begin() + 0x1001);
    DevicePtr device = ConnectAny();
    ASSERT_TRUE(device);
    // Drops the reports recorded while connecting; the comparison below covers the whole recording
    // and would fail on them.
    sim->ClearRecording();
    Bytes data(4);
    ASSERT_EQ(device->RegisterRead(0x1001, 4, data.data(), 4, nullptr), VXSTATUS_OK);
    EXPECT_EQ(data, (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
    // The request holds report ID 4, the operation 0x00, the count 4 and the address 0x1001 with
    // its high byte first. The answer holds report ID 5 and then the data, so a 33-byte report has
    // room for 32 data bytes. Both are padded to their full length.
    EXPECT_EQ(Wire(sim), (std::vector<RecordedReport>{
                             Out(Padded({0x04, 0x00, 0x04, 0x10, 0x01}, 37)),
                             In(Padded({0x05, 0xA1, 0xB2, 0xC3, 0xD4}, 33)),
                         }));
}

TEST_F(Transport, Vx441xEepromWriteOnTheWireAndReadBack) {
    auto sim = Plug(Family::kVx441x);
    DevicePtr device = ConnectAny();
    sim->ClearRecording();
    std::uint8_t value = 0x5A;
    ASSERT_EQ(device->EepromWrite(0x1234, 1, &value, 1, nullptr), VXSTATUS_OK);
    // Writes are not answered on this family: one output report, nothing read.
    EXPECT_EQ(Wire(sim),
              (std::vector<RecordedReport>{Out(Padded({0x04, 0x60, 0x01, 0x12, 0x34, 0x5A}, 37))}));
    // Memory(0) is what the EEPROM calls reach and Memory(1) what the register calls reach.
    // Looking at the simulated memory directly proves the write without relying on the read that
    // follows.
    EXPECT_EQ(sim->Memory(0)[0x1234], 0x5A);
    std::uint8_t back = 0;
    ASSERT_EQ(device->EepromRead(0x1234, 1, &back, 1, nullptr), VXSTATUS_OK);
    EXPECT_EQ(back, 0x5A);
}

TEST_F(Transport, Vx3140ReadCarriesTheChecksum) {
    auto sim = Plug(Family::kVx3140);
    sim->Memory(1)[0x1671] = 0x42;
    DevicePtr device = ConnectAny();
    sim->ClearRecording();
    std::uint8_t value = 0;
    ASSERT_EQ(device->RegisterReadByte(0x1671, &value), VXSTATUS_OK);
    EXPECT_EQ(value, 0x42);
    // The size is asserted before the recording is indexed, since a missing answer would make
    // index 1 invalid.
    ASSERT_EQ(Wire(sim).size(), 2u);
    EXPECT_EQ(Wire(sim)[0], Out({0x08, 0x16, 0x71, 0x00, 0x00, 0x75}));
    // On this family the data byte comes at index 2 of the answer, while the Vx441x answers carry
    // data from index 1.
    EXPECT_EQ(Wire(sim)[1].bytes[2], 0x42);
}

TEST_F(Transport, VerifiedWriteOnAFamilyThatDoesNotAnswerWritesReadsEachChunkBack) {
    auto sim = Plug(Family::kVx441x);
    DevicePtr device = ConnectAny();
    sim->ClearRecording();
    // 40 bytes need two chunks, 32 and 8. The second starts at 0x100 + 32 = 0x120, which shows as
    // 0x01, 0x20 in its header.
    Bytes data(40, 0x11);
    VxMemoryReport report = NewReport();
    ASSERT_EQ(device->MemoryWrite(1, VXMEM_VERIFY, 0x100, 40, data.data(), 40, &report),
              VXSTATUS_OK);
    std::vector<RecordedReport> wire = Wire(sim);
    ASSERT_EQ(wire.size(), 6u);  // two chunks: write, read request, answer
    // Only the five header bytes are compared; the payload follows them. The second byte tells a
    // register write (0x40) from a register read (0x00).
    EXPECT_EQ(Bytes(wire[0].bytes.begin(), wire[0].bytes.begin() + 5),
              (Bytes{0x04, 0x40, 32, 0x01, 0x00}));
    EXPECT_EQ(Bytes(wire[1].bytes.begin(), wire[1].bytes.begin() + 5),
              (Bytes{0x04, 0x00, 32, 0x01, 0x00}));
    EXPECT_EQ(wire[2].direction, ReportDirection::kIn);
    EXPECT_EQ(Bytes(wire[3].bytes.begin(), wire[3].bytes.begin() + 5),
              (Bytes{0x04, 0x40, 8, 0x01, 0x20}));
    // One verified flag covers the whole transfer, not each chunk. The last address is inclusive:
    // 0x100 + 40 - 1 = 0x127.
    EXPECT_EQ(report.verified, 1u);
    EXPECT_EQ(report.verificationErrors, 0u);
    EXPECT_EQ(report.bytesDone, 40u);
    EXPECT_EQ(report.firstAddress, 0x100u);
    EXPECT_EQ(report.lastAddress, 0x127u);
}

TEST_F(Transport, HighEepromAddressesSetTheHighFlagAndSendTheLowBits) {
    auto sim = Plug(Family::kVx441x);
    DevicePtr device = ConnectAny();
    sim->ClearRecording();
    Bytes data(2);
    ASSERT_EQ(device->EepromRead(0x12345, 2, data.data(), 2, nullptr), VXSTATUS_OK);
    std::vector<RecordedReport> wire = Wire(sim);
    ASSERT_FALSE(wire.empty());
    // Two address bytes can't hold 0x12345. They carry the low 16 bits, 0x2345, and the bit above
    // them is signalled in the second byte, here 0x30.
    EXPECT_EQ(Bytes(wire[0].bytes.begin(), wire[0].bytes.begin() + 5),
              (Bytes{0x04, 0x30, 0x02, 0x23, 0x45}));
}

TEST_F(Transport, ArgumentChecksComeFirstAndSendNothing) {
    auto sim = Plug(Family::kVx3140);
    DevicePtr device = ConnectAny();
    sim->ClearRecording();
    Bytes buffer(16);
    struct Case {
        const char* name;
        std::int32_t direction;
        std::int32_t memoryType;
        std::uint32_t address;
        std::uint32_t count;
        std::uint8_t* buffer;
        std::uint32_t size;
        VxStatus expected;
    };
    // Ranges are checked against the requested count, not the buffer size. Type 1 may start at
    // 0x1BFF at the latest but may run up to 0x1FFF: count 0x401 ends exactly there and 0x402 goes
    // one past. For the wrapping row, 0x10 + 0xFFFFFFF8 is 8 in 32 bits, so an end computed in 32
    // bits would look valid.
    const Case cases[] = {
        {"direction 2", 2, 1, 0, 1, buffer.data(), 16, VXSTATUS_INVALID_OPERATION},
        {"memory type 5", 0, 5, 0, 1, buffer.data(), 16, VXSTATUS_INVALID_MEMORY_TYPE},
        {"memory type -1", 0, -1, 0, 1, buffer.data(), 16, VXSTATUS_INVALID_MEMORY_TYPE},
        {"EEPROM not writable", 1, 0, 0, 1, buffer.data(), 16, VXSTATUS_INVALID_MEMORY_ACCESS},
        {"region 4 not writable", 1, 4, 0, 1, buffer.data(), 16, VXSTATUS_INVALID_MEMORY_ACCESS},
        {"below lowest start", 0, 2, 0x1BFF, 1, buffer.data(), 16, VXSTATUS_INVALID_MEMORY_ADDRESS},
        {"above highest start", 0, 1, 0x1C00, 1, buffer.data(), 16,
         VXSTATUS_INVALID_MEMORY_ADDRESS},
        {"count 0", 0, 1, 0, 0, buffer.data(), 16, VXSTATUS_INVALID_MEMORY_ACCESS},
        {"one past the end", 0, 1, 0x1BFF, 0x402, buffer.data(), 16,
         VXSTATUS_INVALID_MEMORY_ADDRESS},
        {"wraps past 4 GiB", 0, 1, 0x10, 0xFFFFFFF8u, buffer.data(), 16,
         VXSTATUS_INVALID_MEMORY_ADDRESS},
        {"no buffer", 0, 1, 0, 1, nullptr, 16, VXSTATUS_NULL_BUFFER},
        {"size 0", 0, 1, 0, 1, buffer.data(), 0, VXSTATUS_ZERO_BUFFER_SIZE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device->MemoryAccess(c.direction, c.memoryType, 0, c.address, c.count, c.buffer,
                                       c.size, nullptr),
                  c.expected)
            << c.name;
    }
    // Looked at once after all the cases: a single report from any refused call would show here.
    EXPECT_TRUE(Wire(sim).empty());
    // The last byte of the range may lie at the highest end address.
    EXPECT_EQ(device->MemoryAccess(0, 1, 0, 0x1BFF, 0x401, buffer.data(), 16, nullptr),
              VXSTATUS_OK);
}

TEST_F(Transport, DeviceTypeAndDescriptorChecks) {
    // A device object made without a family has no memory layout to check against, so the call
    // ends with its own status before the memory type or address matters.
    VxAudioHidDevice bare;
    std::uint8_t byte = 0;
    EXPECT_EQ(bare.MemoryRead(1, 0, 0, 1, &byte, 1, nullptr), VXSTATUS_INVALID_DEVICE_TYPE);
    Plug(Family::kVx6620);
    DevicePtr device = ConnectAny();
    ASSERT_TRUE(device);
    // The VX6620 is a known family but doesn't offer this memory access, hence a status other than
    // the one for the bare object.
    EXPECT_EQ(device->MemoryRead(1, 0, 0, 1, &byte, 1, nullptr), VXSTATUS_INVALID_OPERATION);
}

TEST_F(Transport, ReadNeverWritesPastTheBufferAndFillRepeatsItsByte) {
    auto sim = Plug(Family::kVx441x);
    DevicePtr device = ConnectAny();
    Bytes buffer(4);
    VxMemoryReport report = NewReport();
    // The count of 10 is cut to the buffer size of 4, and the report gives the cut count as the
    // requested one. The call still succeeds, so a caller must look at bytesDone to notice a short
    // read.
    ASSERT_EQ(device->MemoryRead(1, 0, 0x200, 10, buffer.data(), 4, &report), VXSTATUS_OK);
    EXPECT_EQ(report.bytesRequested, 4u);
    EXPECT_EQ(report.bytesDone, 4u);

    ASSERT_EQ(device->MemoryFill(0, 0x40, 8, 0xA7), VXSTATUS_OK);
    // Nine bytes are compared for a fill of eight: the last one, at 0x48, must still be 0xFF,
    // which shows that the fill stops in time.
    EXPECT_EQ(Bytes(sim->Memory(0).begin() + 0x40, sim->Memory(0).begin() + 0x49),
              (Bytes{0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xFF}));
}

TEST_F(Transport, ForeignReportsAreSkipped) {
    struct Case {
        std::size_t foreign;  // button reports the device sends before each answer
        VxStatus expected;
        const char* logged;
    };
    // The limit lies between the last two rows: 1000 foreign reports are skipped and the answer
    // after them is still found, while the 1001st ends the read.
    const Case cases[] = {
        {3, VXSTATUS_OK, "ReadInputReport: Got unexpected report: 0x"},
        {1000, VXSTATUS_OK, "ReadInputReport: Got unexpected report: 0x"},
        {1001, VXSTATUS_DEVICE_READ_ERROR,
         "ReadInputReport: Exceeded allowed read attempts: 0x3E9 (1001)"},
    };
    for (const Case& c : cases) {
        // Each case attaches a device afresh, so foreign reports left unread by a failed case
        // can't reach the next one.
        auto [sim, device] = AttachOnly(Family::kVx441x);
        sim->Memory(1)[0x10] = 0x6B;
        sim->SetForeignReportsBeforeAnswer(c.foreign);
        LogCapture log;
        std::uint8_t value = 0;
        EXPECT_EQ(device->RegisterReadByte(0x10, &value), c.expected) << c.foreign;
        // On failure the caller's byte must stay as it was, here 0, and must not take data from a
        // foreign report.
        EXPECT_EQ(value, c.expected == VXSTATUS_OK ? 0x6B : 0) << c.foreign;
        EXPECT_TRUE(log.Mentions(c.logged)) << c.foreign;
        // Skipped reports are logged as errors even when the read succeeds in the end, so an error
        // line alone doesn't mean a failed call.
        EXPECT_TRUE(log.Mentions("IO:   ERROR(")) << c.foreign;
    }
}

// Records the size of each step in the vector passed as context and returns 1, which stops the
// transfer, once 32 bytes are done. The report is tested for null before use; without one the
// transfer goes on.
std::int32_t StopAfterFirst(void* context, std::uint32_t bytes, const VxMemoryReport* report) {
    auto* seen = static_cast<std::vector<std::uint32_t>*>(context);
    seen->push_back(bytes);
    return report != nullptr && report->bytesDone >= 32 ? 1 : 0;
}

TEST_F(Transport, TransferCallbackCanStopTheTransfer) {
    Plug(Family::kVx441x);
    DevicePtr device = ConnectAny();
    std::vector<std::uint32_t> seen;
    device->SetTransferCallback(&seen, &StopAfterFirst);
    Bytes data(100);
    VxMemoryReport report = NewReport();
    EXPECT_EQ(device->RegisterRead(0, 100, data.data(), 100, &report), VXSTATUS_ABORTED);
    // The callback runs after a chunk has been counted, so the first call already sees 32 bytes
    // done. Stopping there leaves 100 - 32 = 68 bytes, and no second call comes.
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{32}));
    EXPECT_EQ(report.bytesDone, 32u);
    EXPECT_EQ(report.bytesRemaining, 68u);
}

TEST_F(Transport, BitFields) {
    auto sim = Plug(Family::kVx441x);
    DevicePtr device = ConnectAny();
    // This is a view of the simulated memory, not a copy: values set through it reach the device,
    // and later device writes show in it.
    auto regs = sim->Memory(1);
    regs[0x50] = 0b1010'0110;
    std::uint32_t value = 0;
    struct Case {
        std::int32_t direction;
        std::uint32_t width, first, last, value;
        VxStatus expected;
    };
    // The rows cover an unknown direction, a width of 3 bytes, bit 8 in a one-byte register, a
    // first bit above the last, and the value 4 for a field of two bits, which holds 3 at most.
    const Case checks[] = {
        {2, 1, 0, 0, 0, VXSTATUS_INVALID_OPERATION},
        {0, 3, 0, 0, 0, VXSTATUS_INVALID_BIT_FIELD},
        {0, 1, 0, 8, 0, VXSTATUS_INVALID_BIT_FIELD},
        {0, 2, 4, 3, 0, VXSTATUS_INVALID_BIT_FIELD},
        {1, 1, 2, 3, 4, VXSTATUS_INVALID_BIT_FIELD_VALUE},
    };
    for (const Case& c : checks) {
        value = c.value;
        EXPECT_EQ(
            device->RegisterAccessBitField(c.direction, 0x50, c.width, c.first, c.last, &value),
            c.expected);
    }
    EXPECT_EQ(device->RegisterAccessBitField(0, 0x50, 1, 0, 0, nullptr), VXSTATUS_NULL_BUFFER);

    // Bits 1 to 3 of 1010'0110 are 011, so the field reads as 3 after the shift down by one.
    ASSERT_EQ(device->RegisterAccessBitField(0, 0x50, 1, 1, 3, &value), VXSTATUS_OK);
    EXPECT_EQ(value, 0b011u);
    value = 0b100;
    // The write keeps the bits outside the field: clearing bits 1 to 3 leaves 1010'0000, and 100
    // shifted up by one adds 1000, giving 1010'1000.
    ASSERT_EQ(device->RegisterAccessBitField(1, 0x50, 1, 1, 3, &value), VXSTATUS_OK);
    EXPECT_EQ(regs[0x50], 0b1010'1000);
    value = 0xDEADBEEF;
    // A field of all 32 bits is the edge case for the mask, since shifting a 32-bit value by 32 is
    // undefined in C++. The bytes lie in memory with the lowest first.
    ASSERT_EQ(device->RegisterAccessBitField(1, 0x60, 4, 0, 31, &value), VXSTATUS_OK);
    EXPECT_EQ(Bytes(regs.begin() + 0x60, regs.begin() + 0x64), (Bytes{0xEF, 0xBE, 0xAD, 0xDE}));
    ASSERT_EQ(device->RegisterSetBit(0x70, 7), VXSTATUS_OK);
    ASSERT_EQ(device->RegisterWriteWord(0x72, 0x1234), VXSTATUS_OK);
    std::uint16_t word = 0;
    ASSERT_EQ(device->RegisterReadWord(0x72, &word), VXSTATUS_OK);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(regs[0x70], 0x80);
    // Words are stored low byte first too, so 0x34 lies at 0x72, although addresses travel high
    // byte first.
    EXPECT_EQ(regs[0x72], 0x34);
}

TEST_F(Transport, GeneralFailuresAreRetriedFiveTimesAtMost) {
    auto sim = Plug(Family::kVx441x);
    DevicePtr device = ConnectAny();
    LogCapture log;
    // Four failures leave the fifth attempt to succeed. With five, the attempts are used up and
    // the write error is returned.
    sim->FailWrites(4);
    std::uint8_t value = 1;
    clock.ResetSlept();
    EXPECT_EQ(device->RegisterWriteByte(0x10, value), VXSTATUS_OK);
    EXPECT_TRUE(log.Mentions("GetOverlappedResult::RetryWrite: 0x4 (4)"));
    EXPECT_EQ(clock.TotalSlept(), 4ms);  // the retry pauses

    log.Clear();
    sim->FailWrites(5);
    EXPECT_EQ(device->RegisterWriteByte(0x10, value), VXSTATUS_DEVICE_WRITE_ERROR);
    EXPECT_TRUE(log.Contains("IO:   ERROR(0000001F): GetOverlappedResult::WriteFile\r\n"));
}

TEST_F(Transport, StalledWritesAreResentWithinABound) {
    auto sim = Plug(Family::kVx441x);
    DevicePtr device = ConnectAny();
    clock.ResetSlept();
    // Each stalled write costs 100 ms on the test clock before it is sent again, so two stalls
    // make 200 ms.
    sim->StallWrites(2);
    EXPECT_EQ(device->RegisterWriteByte(0x10, 7), VXSTATUS_OK);
    EXPECT_EQ(clock.TotalSlept(), 200ms);
    EXPECT_EQ(sim->Memory(1)[0x10], 7);

    // More stalls than the device object puts up with: the call must give up with an error and not
    // resend forever.
    sim->StallWrites(100);
    EXPECT_EQ(device->RegisterWriteByte(0x10, 8), VXSTATUS_DEVICE_WRITE_ERROR);
    // Removes any stalls still pending before the device object is released.
    sim->ClearFaults();
}

TEST_F(Transport, MissingAnswerTimesOutAfterTheReadTimeOut) {
    auto sim = Plug(Family::kVx441x);
    DevicePtr device = ConnectAny();
    // Only one answer is lost, so the second read below shows that a time-out leaves the
    // connection usable.
    sim->DropAnswers(1);
    clock.ResetSlept();
    // Created after the connection, so that the check for an empty log concerns the timed-out read
    // alone.
    LogCapture log;
    std::uint8_t value = 0;
    EXPECT_EQ(device->RegisterReadByte(0x10, &value), VXSTATUS_DEVICE_READ_ERROR);
    EXPECT_EQ(clock.TotalSlept(), 100ms);
    EXPECT_TRUE(log.Lines().empty());  // a time-out logs nothing
    EXPECT_EQ(device->RegisterReadByte(0x10, &value), VXSTATUS_OK);
}

TEST_F(Transport, FailedReadsEndOrRetryByTheirError) {
    struct Case {
        unsigned count;
        platform::ErrorCode error;
        VxStatus expected;
    };
    // The error decides what happens. A missing device or a general failure ends the read at its
    // first occurrence, unlike a general failure on a write, which is retried. An aborted read is
    // tried again: three in a row are survived, fifty are not.
    const Case cases[] = {
        {1, platform::ERROR_DEVICE_NOT_CONNECTED, VXSTATUS_DEVICE_READ_ERROR},
        {1, platform::ERROR_GEN_FAILURE, VXSTATUS_DEVICE_READ_ERROR},
        {3, platform::ERROR_OPERATION_ABORTED, VXSTATUS_OK},
        {50, platform::ERROR_OPERATION_ABORTED, VXSTATUS_DEVICE_READ_ERROR},
    };
    for (const Case& c : cases) {
        auto [sim, device] = AttachOnly(Family::kVx441x);
        sim->Memory(1)[0x10] = 0x29;
        LogCapture log;
        sim->FailReads(c.count, c.error);
        std::uint8_t value = 0;
        EXPECT_EQ(device->RegisterReadByte(0x10, &value), c.expected) << c.error;
        EXPECT_EQ(value, c.expected == VXSTATUS_OK ? 0x29 : 0) << c.error;
        EXPECT_TRUE(log.Mentions("GetOverlappedResult::ReadFile"));
    }
}

TEST_F(Transport, RemovedDeviceFailsTheTransfer) {
    auto sim = Plug(Family::kVx441x);
    DevicePtr device = ConnectAny();
    // Two reports are the request and the answer of the first chunk, so the device vanishes before
    // the second chunk and bytesDone stays at 32.
    sim->RemoveAfterReports(2);
    Bytes data(100);
    VxMemoryReport report = NewReport();
    EXPECT_NE(device->RegisterRead(0, 100, data.data(), 100, &report), VXSTATUS_OK);
    EXPECT_EQ(report.bytesDone, 32u);
}

// A device that comes back after a removal (a reset) is a new arrival: the object connected
// before keeps failing, and only a new connection reaches the device.
TEST_F(Transport, ADeviceBackAfterARemovalNeedsANewConnection) {
    auto sim = Plug(Family::kVx441x);
    sim->Memory(1)[0x40] = 0x5D;
    DevicePtr before = ConnectAny();
    ASSERT_TRUE(before);
    ASSERT_TRUE(hid.Unplug(1));
    ASSERT_TRUE(hid.Replug(1));
    std::uint8_t value = 0;
    // The old object fails with a write error, not a read error, because a read begins by sending
    // its request.
    EXPECT_EQ(before->RegisterReadByte(0x40, &value), VXSTATUS_DEVICE_WRITE_ERROR);
    DevicePtr after = ConnectAny();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->RegisterReadByte(0x40, &value), VXSTATUS_OK);
    EXPECT_EQ(value, 0x5D);
}

TEST_F(Transport, DeviceMutexKeepsOtherThreadsOutAndIsRecursive) {
    Plug(Family::kVx441x);
    DevicePtr device = ConnectAny();
    VxAudioHidDevice& base = Base(device.get());
    ASSERT_EQ(base.AcquireDeviceMutex(), VXSTATUS_OK);
    std::uint8_t value = 0;
    // The inner call takes and releases the mutex once more; the outer hold must survive that, or
    // the other thread below would get in.
    EXPECT_EQ(device->RegisterReadByte(0x10, &value), VXSTATUS_OK);  // same thread: recursive

    VxStatus other = VXSTATUS_OK;
    LogCapture log;
    clock.ResetSlept();
    // Joining at once keeps the captured references valid and makes it fine to read the result
    // without further locking.
    std::thread([&] { other = device->RegisterReadByte(0x10, &value); }).join();
    EXPECT_EQ(other, VXSTATUS_SYSTEM_ERROR);
    // The wait for the mutex lasts at least five seconds on the test clock before the call gives
    // up.
    EXPECT_GE(clock.TotalSlept(), 5000ms);
    EXPECT_TRUE(log.Mentions("WaitForSingleObject(MUTEX, WAIT_TIMEOUT)"));
    EXPECT_EQ(base.ReleaseDeviceMutex(), VXSTATUS_OK);

    // The single release above was enough, which shows that the nested read had balanced its own
    // acquire.
    std::thread([&] { other = device->RegisterReadByte(0x10, &value); }).join();
    EXPECT_EQ(other, VXSTATUS_OK);
    EXPECT_EQ(base.ReleaseDeviceMutex(), VXSTATUS_SYSTEM_ERROR);  // this thread no longer holds it
}

TEST_F(Transport, ReportPrimitives) {
    auto sim = Plug(Family::kVx441x);
    DevicePtr device = ConnectAny();
    Bytes report(33);
    std::uint32_t read = 0;
    EXPECT_EQ(device->ReadInputReport(4, 5, report.data(), 33, &read), VXSTATUS_DEVICE_READ_ERROR);
    // Neither 4, the ID of output reports, nor 1 is accepted as an input report on this family;
    // only 5 is used for answers.
    EXPECT_EQ(device->ReadInputReport(1, 5, report.data(), 33, &read), VXSTATUS_DEVICE_READ_ERROR);
    EXPECT_EQ(device->DeviceGetInputReport(platform::kInvalidHidHandle, report.data(), 33),
              VXSTATUS_INVALID_OPERATION);
    // A hand-made request for one register byte at address 0x0010. It must be written before the
    // read below, which collects the answer to it.
    Bytes request = Padded({0x04, 0x00, 0x01, 0x00, 0x10}, 37);
    std::uint32_t written = 0;
    ASSERT_EQ(device->DeviceWriteReport(request.data(), 37, &written), VXSTATUS_OK);
    EXPECT_EQ(written, 37u);
    ASSERT_EQ(device->DeviceReadReport(5, report.data(), 33, &read), VXSTATUS_OK);
    EXPECT_EQ(read, 33u);
    EXPECT_EQ(report[0], 5);
}

}  // namespace
