// SPDX-License-Identifier: MIT
// Devices that arrive, leave and come back on a schedule as simulated time passes: the timings
// of the --simulate settings arrive, leave, back, repeat and every.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "sim/PlugSchedule.h"
#include "sim/SimulateOption.h"
#include "sim/VirtualClock.h"

namespace {

using namespace std::chrono_literals;

// The serial numbers of the devices on the bus, in the order they are enumerated.
std::vector<std::u16string> Present(sim::SimHidSystem& system) {
    std::vector<std::string> paths;
    system.EnumerateInterfaces(paths);
    std::vector<std::u16string> serials;
    for (sim::SimHidSystem::DeviceId id = 1; system.Device(id) != nullptr; ++id) {
        if (system.IsPlugged(id)) {
            serials.push_back(system.Device(id)->Strings().serialNumber);
        }
    }
    return serials;
}

class PlugScheduleTest : public ::testing::Test {
  protected:
    // Plugs the option text's devices with a schedule that starts at the clock's time 0.
    void Start(const std::string& text) {
        const auto parsed = sim::ParseSimulateOption(text);
        ASSERT_TRUE(parsed.Ok()) << parsed.ErrorMessage();
        const auto plugged = sim::PlugSimulatedDevices(system, parsed.Value(), &schedule);
        ASSERT_TRUE(plugged.Ok()) << plugged.ErrorMessage();
        platform::SetClock(&clock);
        schedule.Start(clock.Now());
    }
    void TearDown() override { platform::SetClock(nullptr); }

    // Lets time pass through the scheduled clock, as a program's sleeps do.
    void Pass(std::chrono::milliseconds time) { scheduled.Sleep(time); }

    sim::SimHidSystem system;
    sim::VirtualClock clock;
    sim::PlugSchedule schedule{system};
    sim::ScheduledClock scheduled{clock, schedule};
};

TEST_F(PlugScheduleTest, CopiesArriveOneAfterAnotherWithSerialsCountedUp) {
    Start("vx441x+vx441x,serial=PL0098,repeat=3,every=500,arrive=100");
    EXPECT_EQ(Present(system), (std::vector<std::u16string>{u"SIM0001"}));
    Pass(99ms);
    EXPECT_EQ(Present(system).size(), 1u);
    Pass(1ms);
    EXPECT_EQ(Present(system), (std::vector<std::u16string>{u"SIM0001", u"PL0098"}));
    Pass(1000ms);
    EXPECT_EQ(Present(system),
              (std::vector<std::u16string>{u"SIM0001", u"PL0098", u"PL0099", u"PL0100"}));
}

TEST_F(PlugScheduleTest, SerialsWithoutDigitsGetANumberAndUnnamedOnesTheirPlace) {
    Start("vx441x,serial=ABC,repeat=3,every=0+vx3140,repeat=2,every=0");
    EXPECT_EQ(Present(system),
              (std::vector<std::u16string>{u"ABC", u"ABC2", u"ABC3", u"SIM0004", u"SIM0005"}));
}

TEST_F(PlugScheduleTest, APulledDeviceComesBackOnceWithItsMemory) {
    Start("vx441x,serial=A,leave=300,back=200");
    system.Device(1)->Memory(0)[0x80] = 0x5A;
    Pass(299ms);
    EXPECT_TRUE(system.IsPlugged(1));
    Pass(1ms);
    EXPECT_FALSE(system.IsPlugged(1));
    Pass(199ms);
    EXPECT_FALSE(system.IsPlugged(1));
    Pass(1ms);
    ASSERT_TRUE(system.IsPlugged(1));
    EXPECT_EQ(system.Device(1)->Memory(0)[0x80], 0x5A);
    system.Unplug(1);
    Pass(10s);
    EXPECT_FALSE(system.IsPlugged(1)) << "back only once";
}

// A device that leaves the bus without the schedule (a removal fault part-way through an
// operation; the production-line test shows it with unplug-after) comes back `back` after the
// schedule noticed it gone.
TEST_F(PlugScheduleTest, ADeviceThatLeftOnItsOwnComesBackToo) {
    Start("vx441x,back=50");
    ASSERT_TRUE(system.Unplug(1));
    Pass(10ms);  // noticed here
    Pass(49ms);
    EXPECT_FALSE(system.IsPlugged(1));
    Pass(1ms);
    EXPECT_TRUE(system.IsPlugged(1));
}

TEST(PlugScheduleOption, NeedsAProgramThatRunsTheSchedule) {
    const auto parsed = sim::ParseSimulateOption("vx441x,arrive=10");
    ASSERT_TRUE(parsed.Ok());
    sim::SimHidSystem system;
    EXPECT_EQ(sim::PlugSimulatedDevices(system, parsed.Value()).ErrorMessage(),
              "this program cannot plug devices on a schedule");
}

}  // namespace
