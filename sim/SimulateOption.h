#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/DevicePresets.h"
#include "sim/SimHidSystem.h"

// The --simulate DEVICES option (or the TRELVANE_SIMULATE environment variable) that every
// program accepts: run on simulated devices instead of real ones. DEVICES is one or more device
// descriptions joined by '+'; each is a family name optionally followed by ",key=value" pairs, for
// example "vx441x,pid=0x0010,serial=ABC,nosignature+vx3140". Spaces around family names, keys
// and values are ignored; family names are matched without regard to case.
namespace sim {

inline constexpr std::string_view kSimulateOption = "--simulate";
inline constexpr std::string_view kSimulateEnvironmentVariable = "TRELVANE_SIMULATE";

// The option's description for the programs' --help.
inline constexpr std::string_view kSimulateHelp =
    R"(--simulate DEVICES    Run on simulated devices instead of real ones (also taken from
                      the TRELVANE_SIMULATE environment variable). DEVICES is one or
                      more devices joined by '+'; each is a family name, vx3140,
                      vx441x, vx447x, vx446x, vx455x or vx6620, optionally followed
                      by ,key=value settings (numbers in decimal or 0x hex):
                        vid=N, pid=N, version=N   USB vendor ID, product ID, version
                        manufacturer=TEXT, product=TEXT, serial=TEXT   USB strings
                        signature=TEXT            signature string (string 41)
                        nosignature               no signature string
                        eeprom=BYTES              EEPROM size, a power of two
                        eeprom-file=PATH          keep the EEPROM in PATH (created if
                                                  missing, saved when the program ends)
                        extra=vendor|unmatched    one more HID interface (repeatable)
                        foreign=N                 button reports sent before each answer
                        latency=MICROSECONDS      bus time per report
                      Example: --simulate vx441x,serial=ABC+vx3140
)";

struct DeviceSetup {
    Family family = Family::kVx441x;
    PresetOptions options;
    std::optional<std::filesystem::path> eepromFile;
};

// The devices of an option text, or a message saying what is wrong with it.
struct SimulateSetup {
    std::vector<DeviceSetup> devices;
    std::string error;

    bool Ok() const noexcept { return error.empty(); }
};

SimulateSetup ParseSimulateOption(std::string_view text);

// The ids of the devices plugged, or a message saying why none was.
struct PlugOutcome {
    std::vector<SimHidSystem::DeviceId> ids;
    std::string error;

    bool Ok() const noexcept { return error.empty(); }
};

// Builds the devices and plugs them into the system, in order. A device without a serial
// setting gets "SIM0001", "SIM0002", ... by its place in the list. Recording is off (a long run
// would pile up every report). If an EEPROM file cannot be used, nothing is plugged.
PlugOutcome PlugSimulatedDevices(SimHidSystem& system, const std::vector<DeviceSetup>& devices);

}  // namespace sim
