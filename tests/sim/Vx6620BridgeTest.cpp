// SPDX-License-Identifier: MIT
// The VX6620's I2C bridge from the device's side, driven through the HID seam as the host drives
// it: the probe, the two channels, one byte per transaction with the host's address word, and
// the VX441x codec behind the bridge with its identification registers, its register window,
// its memories and its busy bit.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/Vx441xCodec.h"
#include "sim/Vx6620Firmware.h"
#include "tests/sim/Vx6620TestSupport.h"

namespace {

using namespace vx6620test;
using platform::HidAccess;
using sim::Vx441xCodec;

constexpr std::uint32_t kClockHz = 400000;
constexpr std::uint32_t kRead = 0;
constexpr std::uint32_t kWrite = 1;

// The identification registers and what the codec holds in them.
constexpr std::uint16_t kIdRegisters[] = {0x1000, 0x1001, 0x1002, 0x1005};

struct ByteRead {
    std::int16_t status = 0;
    std::uint8_t value = 0;
};

class SimVx6620Bridge : public Vx6620Fixture {
  protected:
    // Channel 0 reads and channel 1 writes, two address bytes, at the device address.
    void ConfigureChannels(std::uint32_t address) {
        ASSERT_EQ(Status(kI2cChannel, {0, 0, 2, 1, address, 0, 2, kClockHz}), 0);
        ASSERT_EQ(Status(kI2cChannel, {1, 0, 3, 0, address, 0, 2, kClockHz}), 0);
    }

    // The register number with its two bytes swapped, as a two-byte address word carries it.
    static std::uint32_t AddressWord(std::uint16_t reg) {
        return ((reg & 0xFFU) << 8U) | (reg >> 8U);
    }

    // One transaction as the host sends it: the set-up, then the start and (for a read) the
    // read-back in the same frame with only the command and count changed.
    ByteRead Transaction(std::uint32_t channel, std::uint32_t word) {
        const Words frame{channel, 0, 1, word};
        ByteRead outcome;
        outcome.status = SendReport(CommandReport(kI2cSetUp, kCommon, frame, 4)).Count();
        if (outcome.status == 0) {
            outcome.status = SendReport(CommandReport(kI2cStart, kCommon, frame, 1)).Count();
        }
        if (outcome.status == 0 && channel == kRead) {
            const Reply reply = SendReport(CommandReport(kI2cReadBack, kCommon, frame, 3));
            outcome.status = reply.Count();
            if (reply.Count() == 1) {
                outcome.status = 0;
                outcome.value = static_cast<std::uint8_t>(reply.frame[2]);
            }
        }
        return outcome;
    }

    ByteRead ReadRegister(std::uint16_t reg) { return Transaction(kRead, AddressWord(reg)); }

    std::int16_t WriteRegister(std::uint16_t reg, std::uint8_t value) {
        return Transaction(kWrite, AddressWord(reg) | (std::uint32_t{value} << 16U)).status;
    }

    void WriteRegisters(std::uint16_t first, const Bytes& data) {
        for (std::size_t i = 0; i < data.size(); ++i) {
            ASSERT_EQ(WriteRegister(static_cast<std::uint16_t>(first + i), data[i]), 0) << i;
        }
    }

    Bytes ReadRegisters(std::uint16_t first, std::size_t count) {
        Bytes data;
        for (std::size_t i = 0; i < count; ++i) {
            const ByteRead read = ReadRegister(static_cast<std::uint16_t>(first + i));
            EXPECT_EQ(read.status, 0) << i;
            data.push_back(read.value);
        }
        return data;
    }

    // Address and length registers of a window transfer (no address bytes without `address`).
    void SetUpWindow(std::optional<std::uint32_t> address, std::size_t length) {
        if (address.has_value()) {
            WriteRegisters(
                Vx441xCodec::kAddressRegister,
                {static_cast<std::uint8_t>(*address), static_cast<std::uint8_t>(*address >> 8U),
                 static_cast<std::uint8_t>(*address >> 16U)});
        }
        ASSERT_EQ(
            WriteRegister(Vx441xCodec::kLengthRegister, static_cast<std::uint8_t>(length - 1)), 0);
    }

    // Reads the control register until bit 7 clears, at most `limit` times; the reads that
    // showed it set.
    unsigned AwaitTransfer(unsigned limit = 100) {
        for (unsigned busy = 0; busy < limit; ++busy) {
            const ByteRead control = ReadRegister(Vx441xCodec::kControlRegister);
            EXPECT_EQ(control.status, 0);
            if ((control.value & 0x80U) == 0) {
                return busy;
            }
        }
        return limit;
    }

    Bytes CodecBytes(unsigned type, std::size_t at, std::size_t count) {
        const auto memory = firmware->Codec().Memory(type).subspan(at, count);
        return {memory.begin(), memory.end()};
    }

    void ClearWindow() {
        const auto registers = firmware->Codec().Registers();
        std::fill_n(registers.begin() + Vx441xCodec::kWindowRegister, Vx441xCodec::kWindowSize,
                    std::uint8_t{0});
    }
};

TEST_F(SimVx6620Bridge, TheProbeFindsI2cUnlessTheFirmwareLacksIt) {
    EXPECT_EQ(Status(kI2cProbe, {}), -1058);
    sim::PresetOptions options;
    options.noI2c = true;
    Plug(options);
    EXPECT_EQ(Status(kI2cProbe, {}), -38);
    EXPECT_EQ(Status(kI2cChannel, {0, 0, 2, 1, 0x14, 0, 2, kClockHz}), -38);
    EXPECT_EQ(Status(kI2cSetUp, {0, 0, 1, 0}), -38);
    EXPECT_EQ(Status(kI2cStart, {0}), -38);
    EXPECT_EQ(Status(kI2cReadBack, {0, 0, 1}), -38);
    EXPECT_EQ(Status(kTunnel, {}), -1058);  // SPI memory is still there
    firmware->SetI2c(true);
    EXPECT_EQ(Status(kI2cProbe, {}), -1058);
}

TEST_F(SimVx6620Bridge, ChannelsTakeWhatMovesOneByteAndRefuseTheRest) {
    struct Case {
        const char* what;
        Words payload;
        std::int16_t status;
    };
    const Case cases[] = {
        {"the read channel", {0, 0, 2, 1, 0x14, 0, 2, kClockHz}, 0},
        {"the write channel", {1, 0, 3, 0, 0x54, 0, 2, kClockHz}, 0},
        {"one address byte, flag 1", {0, 0, 1, 1, 0x7F, 1, 1, 100000}, 0},
        {"three address bytes, 1 MHz", {1, 0, 4, 0, 0x01, 0, 3, 1000000}, 0},
        {"channel 2", {2, 0, 2, 1, 0x14, 0, 2, kClockHz}, -22},
        {"mode 1", {0, 1, 2, 1, 0x14, 0, 2, kClockHz}, -22},
        {"device address 0", {0, 0, 2, 1, 0, 0, 2, kClockHz}, -22},
        {"an 8-bit device address", {0, 0, 2, 1, 0x80, 0, 2, kClockHz}, -22},
        {"flag 2", {0, 0, 2, 1, 0x14, 2, 2, kClockHz}, -22},
        {"no address bytes", {0, 0, 0, 1, 0x14, 0, 0, kClockHz}, -22},
        {"four address bytes", {0, 0, 4, 1, 0x14, 0, 4, kClockHz}, -22},
        {"clock 0", {0, 0, 2, 1, 0x14, 0, 2, 0}, -22},
        {"a clock above 1 MHz", {0, 0, 2, 1, 0x14, 0, 2, 1000001}, -22},
        {"a read of two bytes", {0, 0, 2, 2, 0x14, 0, 2, kClockHz}, -22},
        {"a write and a read", {0, 0, 3, 1, 0x14, 0, 2, kClockHz}, -22},
        {"no data byte at all", {0, 0, 2, 0, 0x14, 0, 2, kClockHz}, -22},
        {"a write length short of the address", {1, 0, 1, 0, 0x14, 0, 2, kClockHz}, -22},
        {"seven words", {0, 0, 2, 1, 0x14, 0, 2}, -22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plug();
        EXPECT_EQ(Status(kI2cChannel, c.payload), c.status);
        const unsigned number = c.payload[0] < 2 ? c.payload[0] : 0;
        const std::optional<sim::I2cChannel> channel = firmware->Channel(number);
        ASSERT_EQ(channel.has_value(), c.status == 0);
        if (channel.has_value()) {
            EXPECT_EQ(channel->writeLength, c.payload[2]);
            EXPECT_EQ(channel->readLength, c.payload[3]);
            EXPECT_EQ(channel->deviceAddress, c.payload[4]);
            EXPECT_EQ(channel->flag, c.payload[5]);
            EXPECT_EQ(channel->addressWidth, c.payload[6]);
            EXPECT_EQ(channel->clockHz, c.payload[7]);
        }
    }
}

// Register 0x1234 travels as 0x3412, the data byte above it.
TEST_F(SimVx6620Bridge, ARegisterIsWrittenAndReadThroughTheTwoChannels) {
    ConfigureChannels(0x14);
    const auto registers = firmware->Codec().Registers();
    EXPECT_EQ(Transaction(kWrite, 0x5A3412).status, 0);
    EXPECT_EQ(registers[0x1234], 0x5A);
    EXPECT_EQ(registers[0x3412], 0x00);
    registers[0x2345] = 0xC3;
    const ByteRead read = Transaction(kRead, 0x4523);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.value, 0xC3);
    EXPECT_EQ(ReadRegister(0x1234).value, 0x5A);
    EXPECT_EQ(WriteRegister(0xFFFF, 0x11), 0);
    EXPECT_EQ(registers[0xFFFF], 0x11);

    // One address byte as it is; three without a swap, the bus's devices taking 16 bits.
    ASSERT_EQ(Status(kI2cChannel, {0, 0, 1, 1, 0x14, 0, 1, kClockHz}), 0);
    ASSERT_EQ(Status(kI2cChannel, {1, 0, 4, 0, 0x14, 0, 3, kClockHz}), 0);
    EXPECT_EQ(Transaction(kWrite, 0x77011234).status, 0);
    EXPECT_EQ(registers[0x1234], 0x77);
    registers[0x0040] = 0x99;
    EXPECT_EQ(Transaction(kRead, 0x40).value, 0x99);
}

TEST_F(SimVx6620Bridge, TransactionsNeedAConfiguredChannelAndAWordThatFitsIt) {
    EXPECT_EQ(Status(kI2cSetUp, {0, 0, 1, 0x0010}), -22);  // not configured yet
    EXPECT_EQ(Status(kI2cStart, {0}), -22);
    EXPECT_EQ(Status(kI2cReadBack, {0, 0, 1}), -22);
    ConfigureChannels(0x14);
    struct Case {
        const char* what;
        Words payload;
        std::int16_t status;
    };
    const Case cases[] = {
        {"channel 2", {2, 0, 1, 0x0010}, -22},
        {"word 3 not 0", {0, 1, 1, 0x0010}, -22},
        {"word 4 not 1", {0, 0, 2, 0x0010}, -22},
        {"a read word above its two bytes", {0, 0, 1, 0x010010}, -22},
        {"a write word above its three bytes", {1, 0, 1, 0x01000010}, -22},
        {"three words", {0, 0, 1}, -22},
        {"a read", {0, 0, 1, 0xFFFF}, 0},
        {"a write", {1, 0, 1, 0xFFFFFF}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Status(kI2cSetUp, c.payload), c.status);
    }
    ASSERT_EQ(Status(kI2cSetUp, {0, 0, 1, 0x0010}), 0);
    EXPECT_EQ(Status(kI2cReadBack, {0, 0, 1}), -22);  // nothing read yet
    EXPECT_EQ(Status(kI2cStart, {2}), -22);
    ASSERT_EQ(Status(kI2cStart, {0}), 0);
    EXPECT_EQ(Status(kI2cReadBack, {0, 1, 1}), -22);
    EXPECT_EQ(Status(kI2cReadBack, {1, 0, 1}), -22);  // the write channel reads nothing
    EXPECT_EQ(Send(kI2cReadBack, {0, 0, 1}).Payload(), (Words{0x03}));  // register 0x1000
    EXPECT_EQ(Send(kI2cReadBack, {0, 0, 1}).Payload(), (Words{0x03}));  // as often as asked

    // A new set-up forgets the byte; a power-up forgets the channels.
    ASSERT_EQ(Status(kI2cSetUp, {0, 0, 1, 0x0010}), 0);
    EXPECT_EQ(Status(kI2cReadBack, {0, 0, 1}), -22);
    ASSERT_TRUE(system.Unplug(id));
    ASSERT_TRUE(system.Replug(id));
    writer = Open(id, HidAccess::kWrite);
    query = Open(id, HidAccess::kQuery);
    EXPECT_FALSE(firmware->Channel(0).has_value());
    EXPECT_FALSE(firmware->Channel(1).has_value());
    EXPECT_EQ(Status(kI2cSetUp, {0, 0, 1, 0x0010}), -22);
}

// A write nobody acknowledges fails; a read completes with 0xFF, as the bus floats high.
TEST_F(SimVx6620Bridge, NoDeviceAtTheChannelsAddressIsNotAcknowledged) {
    ConfigureChannels(0x54);
    EXPECT_EQ(ReadRegister(0x1000).status, 0);
    EXPECT_EQ(ReadRegister(0x1000).value, 0xFF);
    EXPECT_EQ(WriteRegister(0x1000, 1), -121);

    firmware->Bus().AddDevice(0x54);
    firmware->Bus().Registers(0x54)[0x1000] = 0x42;
    EXPECT_EQ(ReadRegister(0x1000).value, 0x42);

    sim::PresetOptions options;
    options.noCodec = true;
    Plug(options);
    EXPECT_FALSE(firmware->CodecAddress().has_value());
    EXPECT_TRUE(device->Memory(sim::kCodecEepromMemory).empty());
    ConfigureChannels(0x14);
    EXPECT_EQ(ReadRegister(0x1000).value, 0xFF);
    EXPECT_EQ(WriteRegister(0x2FC, 0), -121);
    firmware->SetCodecAddress(0x14);
    EXPECT_EQ(ReadRegister(0x1000).value, 0x03);
    firmware->SetCodecAddress(std::nullopt);
    EXPECT_EQ(ReadRegister(0x1000).value, 0xFF);
}

// The host looks at 0x14, then at 0x54, and wants 0x1000 in 1..5, 0x1001 = 2, 0x1002 = 5 and
// 0x1005 in 1..9.
TEST_F(SimVx6620Bridge, TheCodecIdentifiesItselfAtItsAddress) {
    struct Case {
        const char* what;
        std::optional<std::uint8_t> address;  // none: the default
        bool wrongId;
        std::uint8_t answering;
        Bytes identification;
    };
    const Case cases[] = {
        {"the default address", std::nullopt, false, 0x14, {0x03, 0x02, 0x05, 0x07}},
        {"0x54", 0x54, false, 0x54, {0x03, 0x02, 0x05, 0x07}},
        {"0x54, a wrong identification", 0x54, true, 0x54, {0x03, 0x01, 0x05, 0x07}},
        {"0x14, a wrong identification", 0x14, true, 0x14, {0x03, 0x01, 0x05, 0x07}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::PresetOptions options;
        options.codecAddress = c.address;
        options.codecWrongId = c.wrongId;
        Plug(options);
        EXPECT_EQ(firmware->CodecAddress(), c.answering);
        for (std::uint32_t address : {0x14U, 0x54U}) {
            ConfigureChannels(address);
            Bytes identification;
            for (std::uint16_t reg : kIdRegisters) {
                const ByteRead read = ReadRegister(reg);
                EXPECT_EQ(read.status, 0);
                EXPECT_TRUE(address == c.answering || read.value == 0xFF);
                identification.push_back(read.value);
            }
            if (address == c.answering) {
                EXPECT_EQ(identification, c.identification);
            }
        }
    }
}

// 256 bytes through the window into the EEPROM, then back out of it into a cleared window.
TEST_F(SimVx6620Bridge, AWindowTransferWritesTheEepromAndAnotherReadsItBack) {
    ConfigureChannels(0x14);
    const Bytes data = Pattern(256, 0x21);
    SetUpWindow(0x012345, 256);
    WriteRegisters(Vx441xCodec::kWindowRegister, data);
    ASSERT_EQ(WriteRegister(Vx441xCodec::kControlRegister, 0x83), 0);
    EXPECT_EQ(ReadRegister(Vx441xCodec::kControlRegister).value, 0x83);  // running
    EXPECT_EQ(ReadRegister(Vx441xCodec::kControlRegister).value, 0x03);  // done
    EXPECT_EQ(CodecBytes(0, 0x012345, 256), data);

    ClearWindow();
    SetUpWindow(0x012345, 256);
    ASSERT_EQ(WriteRegister(Vx441xCodec::kControlRegister, 0x82), 0);
    EXPECT_EQ(AwaitTransfer(), 1u);
    EXPECT_EQ(ReadRegisters(Vx441xCodec::kWindowRegister, 256), data);

    // Part of the window, in code memory, wrapping at its end.
    const Bytes tail = Pattern(32, 0x90);
    SetUpWindow(0x01FFF0, 32);
    WriteRegisters(Vx441xCodec::kWindowRegister, tail);
    ASSERT_EQ(WriteRegister(Vx441xCodec::kControlRegister, 0x81), 0);
    EXPECT_EQ(AwaitTransfer(), 1u);
    EXPECT_EQ(CodecBytes(1, 0x01FFF0, 16), Bytes(tail.begin(), tail.begin() + 16));
    EXPECT_EQ(CodecBytes(1, 0, 16), Bytes(tail.begin() + 16, tail.end()));

    const std::vector<sim::CodecTransfer> transfers = firmware->Codec().Transfers();
    ASSERT_EQ(transfers.size(), 3u);
    EXPECT_EQ(transfers[0], (sim::CodecTransfer{0x83, 0, true, 0x012345, 256}));
    EXPECT_EQ(transfers[1], (sim::CodecTransfer{0x82, 0, false, 0x012345, 256}));
    EXPECT_EQ(transfers[2], (sim::CodecTransfer{0x81, 1, true, 0x01FFF0, 32}));
}

// The host's memory-3 pattern: address bytes before the first transfer only, 0x08 after.
TEST_F(SimVx6620Bridge, Memory3TransfersContinueWithoutNewAddressBytes) {
    ConfigureChannels(0x14);
    const Bytes data = Pattern(48, 0x05);
    SetUpWindow(0xFFF8, 16);
    WriteRegisters(Vx441xCodec::kWindowRegister, Bytes(data.begin(), data.begin() + 16));
    ASSERT_EQ(WriteRegister(Vx441xCodec::kControlRegister, 0x85), 0);
    ASSERT_EQ(AwaitTransfer(), 1u);
    // The address registers change, but the continuation does not look at them.
    SetUpWindow(0x000100, 32);
    WriteRegisters(Vx441xCodec::kWindowRegister, Bytes(data.begin() + 16, data.end()));
    ASSERT_EQ(WriteRegister(Vx441xCodec::kControlRegister, 0x8D), 0);
    ASSERT_EQ(AwaitTransfer(), 1u);
    EXPECT_EQ(CodecBytes(3, 0xFFF8, 8), Bytes(data.begin(), data.begin() + 8));  // wraps at 64 KiB
    EXPECT_EQ(CodecBytes(3, 0, 40), Bytes(data.begin() + 8, data.end()));
    EXPECT_EQ(CodecBytes(3, 0x100, 4), Bytes(4, 0));

    // A read that starts afresh, then one that continues.
    ClearWindow();
    SetUpWindow(0xFFF8, 16);
    ASSERT_EQ(WriteRegister(Vx441xCodec::kControlRegister, 0x84), 0);
    ASSERT_EQ(AwaitTransfer(), 1u);
    EXPECT_EQ(ReadRegisters(Vx441xCodec::kWindowRegister, 16),
              Bytes(data.begin(), data.begin() + 16));
    SetUpWindow(std::nullopt, 32);
    ASSERT_EQ(WriteRegister(Vx441xCodec::kControlRegister, 0x8C), 0);
    ASSERT_EQ(AwaitTransfer(), 1u);
    EXPECT_EQ(ReadRegisters(Vx441xCodec::kWindowRegister, 32),
              Bytes(data.begin() + 16, data.end()));

    const std::vector<sim::CodecTransfer> transfers = firmware->Codec().Transfers();
    ASSERT_EQ(transfers.size(), 4u);
    EXPECT_EQ(transfers[1].address, 0x0008u);
    EXPECT_EQ(transfers[3].address, 0x0008u);
}

// Control bytes the codec does not take: no transfer, and bit 7 reads clear.
TEST_F(SimVx6620Bridge, ControlBytesThatStartNothing) {
    ConfigureChannels(0x14);
    SetUpWindow(0, 1);
    for (const std::uint8_t control : Bytes{0x03, 0x42, 0x86, 0x89, 0x8B, 0x90, 0xC1}) {
        SCOPED_TRACE(static_cast<int>(control));
        ASSERT_EQ(WriteRegister(Vx441xCodec::kControlRegister, control), 0);
        EXPECT_EQ(ReadRegister(Vx441xCodec::kControlRegister).value, control & 0x7F);
    }
    EXPECT_TRUE(firmware->Codec().Transfers().empty());
}

TEST_F(SimVx6620Bridge, TheBusyBitShowsForTheSetPollsOrForEver) {
    for (unsigned polls : {0U, 1U, 3U}) {
        SCOPED_TRACE(polls);
        sim::PresetOptions options;
        options.codecBusyPolls = polls;
        Plug(options);
        ConfigureChannels(0x14);
        SetUpWindow(0x40, 1);
        ASSERT_EQ(WriteRegister(Vx441xCodec::kWindowRegister, 0xA5), 0);
        ASSERT_EQ(WriteRegister(Vx441xCodec::kControlRegister, 0x81), 0);
        // The bytes move when the transfer ends, not before.
        EXPECT_EQ(firmware->Codec().Busy(), polls > 0);
        EXPECT_EQ(CodecBytes(1, 0x40, 1), Bytes{polls > 0 ? std::uint8_t{0} : std::uint8_t{0xA5}});
        EXPECT_EQ(AwaitTransfer(), polls);
        EXPECT_EQ(CodecBytes(1, 0x40, 1), Bytes{0xA5});
    }

    sim::PresetOptions options;
    options.codecStuckBusy = true;
    Plug(options);
    ConfigureChannels(0x14);
    SetUpWindow(0x40, 1);
    ASSERT_EQ(WriteRegister(Vx441xCodec::kWindowRegister, 0xA5), 0);
    ASSERT_EQ(WriteRegister(Vx441xCodec::kControlRegister, 0x81), 0);
    EXPECT_EQ(AwaitTransfer(100), 100u);
    EXPECT_EQ(CodecBytes(1, 0x40, 1), Bytes{0});
    // A control byte written meanwhile is not taken.
    ASSERT_EQ(WriteRegister(Vx441xCodec::kControlRegister, 0x83), 0);
    EXPECT_EQ(ReadRegister(Vx441xCodec::kControlRegister).value, 0x81);
    EXPECT_EQ(firmware->Codec().Transfers().size(), 1u);

    // A power-up ends it; without the fault the next transfer ends again.
    firmware->Codec().SetStuckBusy(false);
    ASSERT_TRUE(system.Unplug(id));
    ASSERT_TRUE(system.Replug(id));
    writer = Open(id, HidAccess::kWrite);
    query = Open(id, HidAccess::kQuery);
    EXPECT_FALSE(firmware->Codec().Busy());
    ConfigureChannels(0x14);
    EXPECT_EQ(ReadRegister(Vx441xCodec::kControlRegister).value, 0x00);
    ASSERT_EQ(WriteRegister(Vx441xCodec::kControlRegister, 0x81), 0);
    EXPECT_EQ(AwaitTransfer(), 1u);
    EXPECT_EQ(CodecBytes(1, 0x40, 1), Bytes{0xA5});
}

// The codec's EEPROM arrives as a programmed VX441x board's and is offered as a memory of the
// VX6620 for memory files.
TEST_F(SimVx6620Bridge, TheCodecEepromHoldsAVx441xImage) {
    const auto eeprom = firmware->Codec().Memory(0);
    ASSERT_EQ(eeprom.size(), 0x20000u);
    EXPECT_EQ(eeprom[0], 0x4C);
    EXPECT_EQ(eeprom[20], 'P');
    EXPECT_EQ(eeprom[41], 'S');
    EXPECT_EQ(WordAt(eeprom, 44) & 0xFFFFU, 0x1209u);
    EXPECT_EQ(WordAt(eeprom, 46) & 0xFFFFU, 0x0002u);
    EXPECT_EQ(device->Memory(sim::kCodecEepromMemory).data(), eeprom.data());
    EXPECT_EQ(firmware->Codec().Memory(1).size(), 0x20000u);
    EXPECT_EQ(firmware->Codec().Memory(3).size(), 0x10000u);
    EXPECT_TRUE(firmware->Codec().Memory(2).empty());

    sim::Vx441xCodec bare;
    EXPECT_EQ(bare.Memory(0)[0], 0x4C);
    EXPECT_EQ(bare.Memory(0)[1], 0xFF);
}

}  // namespace
