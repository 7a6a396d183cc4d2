// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/DevicePresets.h"
#include "sim/PlugSchedule.h"
#include "sim/Result.h"
#include "sim/SimHidSystem.h"

// The --simulate DEVICES option (or the TRELVANE_SIMULATE environment variable) that every
// program accepts: run on simulated devices instead of real ones. DEVICES is one or more device
// descriptions joined by '+'; each is a family name optionally followed by ",key=value" pairs, for
// example "vx441x,pid=0x0010,serial=ABC,nosignature+vx3140". Spaces around family names, keys
// and values are ignored; family names are matched without regard to case.
namespace sim {

inline constexpr std::string_view kSimulateOption = "--simulate";
inline constexpr std::string_view kSimulateEnvironmentVariable = "TRELVANE_SIMULATE";

// The option's description for the programs' --help, with the families and settings the
// simulator knows.
std::string SimulateHelp();

// A fault of `count` answers or writes that starts once `afterReports` reports have been
// exchanged (0: at once).
struct CountedFault {
    unsigned count = 0;
    unsigned afterReports = 0;

    bool operator==(const CountedFault&) const = default;
};

// One answer, the first once `afterReports` reports have been exchanged, arrives `delay` late.
struct LateAnswer {
    std::chrono::milliseconds delay{0};
    unsigned afterReports = 0;

    bool operator==(const LateAnswer&) const = default;
};

// Faults the device shows from the moment it is plugged in, counted over all its traffic
// (finding and connecting to it included).
struct DeviceFaults {
    std::optional<unsigned> unplugAfter;      // reports until it leaves the bus
    std::optional<CountedFault> dropAnswers;  // answers not sent
    std::optional<CountedFault> failWrites;   // report writes that fail
    std::optional<LateAnswer> lateAnswer;     // one answer late, at a chosen point
    std::optional<double> noise;              // the chance of a fault per answered request
    std::optional<std::uint64_t> seed;        // the noise's seed (default 1)
    bool noAccess = false;  // its interfaces cannot be opened for reports (access denied)
};

// When the device is on the bus: by default plugged in at the start and left there.
struct PlugTiming {
    std::optional<std::chrono::milliseconds> arrive;  // plugged in this long after the start
    std::optional<std::chrono::milliseconds> leave;   // pulled out this long after it arrived
    std::optional<std::chrono::milliseconds> back;    // plugged back in this long after it left
    unsigned repeat = 1;                              // copies, each with its own serial number
    std::chrono::milliseconds every{1000};            // between the copies' arrivals

    bool Scheduled() const { return arrive || leave || back || repeat > 1; }
};

struct DeviceSetup {
    Family family = Family::kVx441x;
    PresetOptions options;
    DeviceFaults faults;
    PlugTiming plug;
    std::optional<std::filesystem::path> eepromFile;
    std::optional<std::filesystem::path> flashFile;        // vx6620: where its flash lives
    std::optional<std::filesystem::path> codecEepromFile;  // vx6620: its codec's EEPROM
    std::optional<std::filesystem::path> replay;           // the devices of this recording instead
};

// The devices of an option text, or what is wrong with it.
Result<std::vector<DeviceSetup>> ParseSimulateOption(std::string_view text);

// Builds the devices and plugs them into the system, in order; their ids, or why none was
// plugged. A device with neither serial nor serial-langid gets "SIM0001", "SIM0002", ... by its
// place in the list (copies of a repeated device count as places). Devices with a plug timing go
// to the schedule instead (an error without one); the copies of a repeated device get the serial
// setting counted up (its trailing digits, kept at their width, else a number appended).
// Recording is off (a long run would pile up every report). An EEPROM, flash or codec EEPROM
// file becomes the memory (SimDevice::AttachMemoryFile): an existing one gives the contents (a
// flash file's size sets the flash size), a missing one is made from the device's contents, and
// every byte the device writes lands in it at once. If a file cannot be used, nothing is plugged.
Result<std::vector<SimHidSystem::DeviceId>> PlugSimulatedDevices(
    SimHidSystem& system, const std::vector<DeviceSetup>& devices,
    PlugSchedule* schedule = nullptr);

}  // namespace sim
