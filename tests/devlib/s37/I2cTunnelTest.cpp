// SPDX-License-Identifier: MIT
// The VX441x family's I2C tunnel against the simulated chip's I2C bus: transactions both ways,
// the two option bits, the argument checks that send nothing, and the read that takes the last
// of several answers.

#include <gtest/gtest.h>

#include <array>

#include "devlib/s37/VxAudioHidDev441x.h"
#include "sim/Vx441xFirmware.h"
#include "tests/support/SimulatedBus.h"

namespace {

using sim::Family;
using sim::Vx441xFirmware;

// Runs I2C transactions through the device's tunnel interface and compares the outcome with what
// the simulated chip holds or has recorded. A test calls Open, which attaches a simulated chip and
// returns it beside the device and the interface; it then drives the interface and looks at the
// chip's registers, last option bits or recording. The interface pointer is borrowed from the
// device, so the three travel together.
class I2cTunnel : public SimulatedBus {
  protected:
    struct Tunnel {
        std::shared_ptr<Vx441xFirmware> chip;
        DevicePtr device;
        // Holds no reference of its own, so it is valid only while device lives.
        IVxAudioHidDevI2C* i2c = nullptr;
    };
    Tunnel Open(Family family = Family::kVx441x) {
        auto [sim, device] = AttachOnly(family);
        auto* i2c = static_cast<IVxAudioHidDevI2C*>(device->QueryInterface("ivxaudiohiddevi2c"));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void;
        // after a failure the caller still gets a Tunnel, with i2c null.
        EXPECT_NE(i2c, nullptr);
        if (i2c != nullptr) {
            i2c->Release();  // the test keeps the device's own reference
        }
        return {std::dynamic_pointer_cast<Vx441xFirmware>(sim), std::move(device), i2c};
    }
};

TEST_F(I2cTunnel, WritesAndReadsSixteenBitRegisters) {
    for (Family family : {Family::kVx441x, Family::kVx447x, Family::kVx455x}) {
        SCOPED_TRACE(sim::FamilyName(family));
        Tunnel t = Open(family);
        // Three bytes from 0x12FE land in 0x12FE, 0x12FF and 0x1300, so the run carries into the
        // address's high byte.
        const std::array<std::uint8_t, 3> data{0x11, 0x22, 0x33};
        ASSERT_EQ(t.i2c->I2cWrite(Vx441xFirmware::kCodecAddress, 0x12FE, data.data(), 3),
                  VXSTATUS_OK);
        const auto registers = t.chip->Bus().Registers(Vx441xFirmware::kCodecAddress);
        EXPECT_EQ(registers[0x12FE], 0x11);
        EXPECT_EQ(registers[0x1300], 0x33);

        // A read of 32 bytes is accepted, while 33 is refused below. Starting one register after
        // the write did, it returns 0x22 first.
        std::array<std::uint8_t, 32> back{};
        ASSERT_EQ(t.i2c->I2cRead(Vx441xFirmware::kCodecAddress, 0x12FF, back.data(), 32),
                  VXSTATUS_OK);
        EXPECT_EQ(back[0], 0x22);
        EXPECT_EQ(back[1], 0x33);

        ASSERT_EQ(t.i2c->I2cWriteByte(Vx441xFirmware::kClockAddress, 0xFFFF, 0x5A), VXSTATUS_OK);
        std::uint8_t value = 0;
        ASSERT_EQ(t.i2c->I2cReadByte(Vx441xFirmware::kClockAddress, 0xFFFF, &value), VXSTATUS_OK);
        EXPECT_EQ(value, 0x5A);
    }
}

TEST_F(I2cTunnel, TheOptionsSetTheCountBytesHighBits) {
    Tunnel t = Open();
    // The order matters: {0, 1} follows {1, 0} and expects 0x40, not 0xC0, so a new configuration
    // replaces the one before.
    const struct {
        std::int32_t first;
        std::int32_t second;
        std::uint8_t bits;
    } cases[] = {{0, 0, 0x00}, {1, 0, 0x80}, {0, 1, 0x40}, {1, 1, 0xC0}};
    for (const auto& c : cases) {
        ASSERT_EQ(t.i2c->I2cConfigure(c.first, c.second), VXSTATUS_OK);
        std::uint8_t value = 0;
        ASSERT_EQ(t.i2c->I2cReadByte(Vx441xFirmware::kCodecAddress, 0, &value), VXSTATUS_OK);
        EXPECT_EQ(t.chip->LastI2cOptions(), c.bits);
        const std::uint8_t one = 1;
        ASSERT_EQ(t.i2c->I2cWrite(Vx441xFirmware::kCodecAddress, 0, &one, 1), VXSTATUS_OK);
        EXPECT_EQ(t.chip->LastI2cOptions(), c.bits);
    }
}

TEST_F(I2cTunnel, BadArgumentsSendNothing) {
    Tunnel t = Open();
    std::array<std::uint8_t, 33> buffer{};
    t.chip->ClearRecording();
    EXPECT_EQ(t.i2c->I2cRead(Vx441xFirmware::kCodecAddress, 0, buffer.data(), 33),
              VXSTATUS_ZERO_BUFFER_SIZE);
    EXPECT_EQ(t.i2c->I2cWrite(Vx441xFirmware::kCodecAddress, 0, buffer.data(), 0),
              VXSTATUS_ZERO_BUFFER_SIZE);
    // Length 1 is valid, which leaves the null pointer as the reason for the refusal.
    EXPECT_EQ(t.i2c->I2cRead(Vx441xFirmware::kCodecAddress, 0, nullptr, 1), VXSTATUS_NULL_BUFFER);
    EXPECT_TRUE(t.chip->Recording().empty());
}

// Every answer that comes before the time-out is taken; the last one's data stands. A device
// that does not acknowledge sends none, and the read fails.
TEST_F(I2cTunnel, AReadTakesTheLastAnswer) {
    Tunnel t = Open();
    t.chip->Bus().Registers(Vx441xFirmware::kCodecAddress)[0x40] = 0x77;
    // The two queued reports differ in byte 1; a value of 0x01 or 0x02 would show that an early
    // answer was kept instead of the register's 0x77.
    std::array<std::uint8_t, 33> early{};
    early[0] = 0x07;
    early[1] = 0x01;
    t.chip->QueueInputReport(0, early);
    early[1] = 0x02;
    t.chip->QueueInputReport(0, early);
    std::uint8_t value = 0;
    ASSERT_EQ(t.i2c->I2cReadByte(Vx441xFirmware::kCodecAddress, 0x40, &value), VXSTATUS_OK);
    EXPECT_EQ(value, 0x77);

    EXPECT_NE(t.i2c->I2cReadByte(0x33, 0x40, &value), VXSTATUS_OK);
}

}  // namespace
