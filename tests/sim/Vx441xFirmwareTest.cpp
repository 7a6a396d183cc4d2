// SPDX-License-Identifier: MIT
// The VX441x family's firmware from the device's side: the patch version it takes from the
// EEPROM when it starts, the software reset that makes it leave the bus and start again, and
// the EEPROM write cycle that loses a write arriving too soon.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/Vx441xFirmware.h"
#include "tests/sim/SimTestSupport.h"

namespace {

using platform::HidAccess;
using platform::IoWait;
using sim::Family;
using simtest::SimFixture;
using namespace std::chrono_literals;

constexpr std::uint32_t kPatchVersionRegister = 0x1584;  // the VX441x's
constexpr std::size_t kVersionBlock = 0x1C0;             // where the preset's patch record points

Bytes EepromWrite(std::uint16_t address, std::uint8_t value) {
    return Padded({0x04, 0x60, 0x01, static_cast<std::uint8_t>(address >> 8U),
                   static_cast<std::uint8_t>(address), value},
                  37);
}

Bytes EepromRead(std::uint16_t address) {
    return Padded({0x04, 0x20, 0x01, static_cast<std::uint8_t>(address >> 8U),
                   static_cast<std::uint8_t>(address)},
                  37);
}

Bytes RegisterWrite(std::uint16_t address, std::uint8_t value) {
    return Padded({0x04, 0x40, 0x01, static_cast<std::uint8_t>(address >> 8U),
                   static_cast<std::uint8_t>(address), value},
                  37);
}

class SimVx441xFirmware : public SimFixture {
  protected:
    std::vector<std::uint8_t> PatchVersion() {
        auto registers = device->Memory(1).subspan(kPatchVersionRegister, 3);
        return {registers.begin(), registers.end()};
    }
};

TEST_F(SimVx441xFirmware, ThePatchVersionFollowsWhatTheEepromHolds) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::uint8_t>> pokes;  // EEPROM address, value
        std::vector<std::uint8_t> version;
    };
    const Case cases[] = {
        {"the board's patch", {}, {0x01, 0x02, 0x00}},
        {"another patch", {{kVersionBlock + 1, 0x07}}, {0x01, 0x07, 0x00}},
        {"no patch marker", {{20, 0x00}}, {0, 0, 0}},
        {"contents not valid", {{0, 0xFF}}, {0, 0, 0}},
        {"no version block", {{21, 0x00}, {22, 0x00}}, {0, 0, 0}},
        {"a full firmware's version block",
         {{20, 0x00},
          {2, '('},
          {3, 'C'},
          {4, ')'},
          {5, ' '},
          {6, 'V'},
          {7, 'E'},
          {8, 'L'},
          {9, 'I'},
          {10, 'S'},
          {11, 'A'},
          {12, 'N'},
          {13, 'T'},
          {14, 0}},
         {0x01, 0x02, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device = sim::MakePresetDevice(Family::kVx441x);
        for (const auto& [at, value] : c.pokes) {
            device->Memory(0)[at] = value;
        }
        system.Plug(device);
        EXPECT_EQ(PatchVersion(), c.version);
    }
}

// Writing 0x42 to register 0x400 takes the chip off the bus and back, started afresh from an
// EEPROM that now holds another patch version; the patch bit is cleared.
TEST_F(SimVx441xFirmware, ASoftwareResetStartsAgainFromTheEeprom) {
    const auto id = PlugPreset(Family::kVx441x);
    std::vector<std::string> changes;
    Hid().RegisterNotifications([&](platform::HidChange change, const std::string&) {
        changes.push_back(change == platform::HidChange::kArrival ? "arrival" : "removal");
    });
    const auto writer = Open(id, HidAccess::kWrite);
    device->Memory(0)[kVersionBlock] = 0x03;
    ASSERT_EQ(Write(writer, RegisterWrite(0x1000, 0x80)), IoWait::kCompleted);
    EXPECT_EQ(PatchVersion(), (std::vector<std::uint8_t>{0x01, 0x02, 0x00}));

    ASSERT_EQ(Write(writer, RegisterWrite(0x400, 0x42)), IoWait::kCompleted);
    EXPECT_EQ(changes, (std::vector<std::string>{"removal", "arrival"}));
    EXPECT_EQ(PatchVersion(), (std::vector<std::uint8_t>{0x03, 0x02, 0x00}));
    EXPECT_EQ(device->Memory(1)[0x1000], 0x00);
    EXPECT_TRUE(system.IsPlugged(id));
}

// A chip whose firmware does not wait for the EEPROM loses a write that comes within the write
// cycle of the one before; waiting the cycle out, or a read in between, keeps it.
TEST_F(SimVx441xFirmware, AWriteInsideTheWriteCycleIsLost) {
    struct Case {
        const char* what;
        Family family;
        std::uint8_t layoutVersion;
        std::optional<std::chrono::microseconds> wait;
        bool readBetween;
        bool kept;
    };
    const Case cases[] = {
        {"old layout, at once", Family::kVx441x, 2, std::nullopt, false, false},
        {"old layout, a moment later", Family::kVx441x, 2, 4900us, false, false},
        {"old layout, after the cycle", Family::kVx441x, 2, 5ms, false, true},
        {"old layout, a read between", Family::kVx441x, 2, std::nullopt, true, true},
        {"current layout", Family::kVx441x, 3, std::nullopt, false, true},
        {"VX447x", Family::kVx447x, 2, std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device = sim::MakePresetDevice(c.family);
        device->Memory(0)[42] = c.layoutVersion;
        const auto id = system.Plug(device);
        const auto writer = Open(id, HidAccess::kWrite);
        ASSERT_EQ(Write(writer, EepromWrite(0x300, 0x11)), IoWait::kCompleted);
        if (c.wait) {
            clock.Advance(*c.wait);
        }
        if (c.readBetween) {
            ASSERT_EQ(Write(writer, EepromRead(0x300)), IoWait::kCompleted);
        }
        ASSERT_EQ(Write(writer, EepromWrite(0x301, 0x22)), IoWait::kCompleted);
        EXPECT_EQ(device->Memory(0)[0x300], 0x11);
        EXPECT_EQ(device->Memory(0)[0x301], c.kept ? 0x22 : 0xFF);
    }
}

}  // namespace
