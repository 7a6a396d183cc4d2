// SPDX-License-Identifier: MIT
// trelvane: the firmware tool's window.

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gui/TrelvaneApp.h"
#include "platform/SystemDevices.h"
#include "platform/Version.h"
#include "platform/trace/Recording.h"
#include "sim/SimulateOption.h"
#include "sim/Simulation.h"

namespace {

// Parses the command line, prepares the devices and hands over to the application object. main
// strips the program's own options first, answers help and version without creating a
// QApplication, and passes what remains to Qt and then to InitInstance. Starting the devices is
// wrapped in a callback so that InitInstance can run it after the dialog's guard has decided; a
// failure there sets the status that main returns.
constexpr int kExitUsage = 2;
// Used both as the timer's period and as the time handed to the simulation per tick, so the two
// stay equal.
constexpr std::chrono::milliseconds kIdleTick{100};

// The application object, one for the program.
CTrelvaneApp theApp;

void PrintHelp() {
    // The whole text is one printf format whose only %s takes the simulator's help, so a literal
    // percent sign added here must be doubled.
    std::printf(
        "trelvane: check, upgrade and verify the firmware of USB audio devices in a window\n"
        "\n"
        "Usage: trelvane [OPTIONS] [FIRMWARE-FILE]\n"
        "       trelvane [OPTIONS] /patch FIRMWARE-FILE   (also /patchfile, -patch, -patchfile)\n"
        "\n"
        "The firmware file (.ptc, .s37 or .sfs) is checked against the attached device when\n"
        "the window opens.\n"
        "\n"
        "Options:\n"
        "  -h, --help          Print this help and exit\n"
        "  --version           Print the program's version and exit\n"
        "  --simulate DEVICES  Run on simulated devices (see below; also TRELVANE_SIMULATE)\n"
        "  --real-time         Simulated devices take real time: bus latency, pauses and\n"
        "                      time-outs are waited out (by default they pass at once)\n"
        "  --record FILE       Record every HID exchange with the devices into FILE (pcapng:\n"
        "                      Wireshark opens it; --simulate replay=FILE plays it back)\n"
        "\n"
        "Hot keys: Ctrl+Alt+Super+C cycles the device type (any, VX6620 only, VX441x or the\n"
        "codec behind a VX6620's I2C bridge); Ctrl+Alt+Super+L switches the logging of every\n"
        "report into Trelvane.log (in the working directory) on and off. F1 opens the about\n"
        "box.\n"
        "\n"
        "Simulated devices:\n%s\n"
        "Exit status: 0 when the window was closed, 1 when another copy runs or the device\n"
        "library is in use, 2 usage error.\n",
        sim::SimulateHelp().c_str());
}

struct ProgramOptions {
    bool help = false;
    bool version = false;
    std::string simulate;
    std::string record;
    bool realTime = false;
    std::string error;
    // Holds pointers into argv, not copies.
    std::vector<char*> rest;  // the program name and every argument not ours
};

// Takes the program's own options out of the command line; what is left (Qt's options, the
// firmware file and its options) stays in order.
ProgramOptions ParseProgramOptions(int argc, char** argv) {
    ProgramOptions options;
    // QApplication expects the program name in front; main skips it again when it builds the span
    // for InitInstance.
    options.rest.push_back(argv[0]);
    constexpr std::string_view kSimulateEquals = "--simulate=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--real-time") {
            options.realTime = true;
        } else if (argument == "--simulate") {
            if (i + 1 == argc) {
                options.error = "--simulate needs the devices to simulate";
            } else {
                // The next argument is taken as the value whatever it looks like, and ++i keeps
                // the loop from parsing it again.
                options.simulate = argv[++i];
            }
        } else if (argument.starts_with(kSimulateEquals)) {
            options.simulate = argument.substr(kSimulateEquals.size());
        } else if (argument == "--record") {
            if (i + 1 == argc) {
                options.error = "--record needs the file to record into";
            } else {
                options.record = argv[++i];
            }
        } else {
            // An unknown option is no error here, since it may belong to Qt or to the firmware
            // file's options.
            options.rest.push_back(argv[i]);
        }
    }
    // An argument array ends in a null pointer that is not counted, hence the - 1 in main's
    // qtArgc.
    options.rest.push_back(nullptr);
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    ProgramOptions options = ParseProgramOptions(argc, argv);
    // Help and version are answered before errors are looked at: `--help --simulate` prints the
    // help and returns 0.
    if (options.help) {
        PrintHelp();
        return 0;
    }
    if (options.version) {
        std::printf("trelvane %s\n", platform::kTrelvaneVersion);
        return 0;
    }
    int status = 0;
    const auto usageError = [&status](const std::string& error) {
        std::fprintf(stderr, "trelvane: %s\nRun 'trelvane --help' for more information.\n",
                     error.c_str());
        status = kExitUsage;
    };
    if (!options.error.empty()) {
        usageError(options.error);
        return status;
    }
    // QApplication keeps a reference to this count and removes the options it knows, so the count
    // and the array must outlive it. With "trelvane -style fusion fw.ptc" it starts at 4, Qt
    // leaves 2, and the span below holds just fw.ptc.
    int qtArgc = static_cast<int>(options.rest.size()) - 1;
    QApplication application(qtArgc, options.rest.data());

    // Simulated devices when asked for, else the system's real ones; both, and the recording,
    // start only once the single-instance guard has let this copy run.
    sim::Simulation simulation;
    std::optional<platform::SystemDevices> systemDevices;
    platform::trace::Recording recording;  // ends before the devices go away
    // Simulated devices on a plug schedule arrive and leave while the window waits.
    QTimer idleTime;
    QObject::connect(&idleTime, &QTimer::timeout,
                     [&simulation] { simulation.PassIdleTime(kIdleTick); });
    const auto startDevices = [&]() {
        std::string error;
        const std::string devices = sim::SimulatedDevices(options.simulate);
        if (!devices.empty() && !simulation.Start(devices, options.realTime, error)) {
            usageError("--simulate: " + error);
            return false;
        }
        if (devices.empty()) {
            systemDevices.emplace();
        }
        if (!options.record.empty() &&
            !recording.Start(options.record, std::string("trelvane ") + platform::kTrelvaneVersion,
                             error)) {
            usageError("--record: " + error);
            return false;
        }
        // The ticks arrive once an event loop runs, such as the dialog's.
        if (simulation.System() != nullptr) {
            idleTime.start(kIdleTick);
        }
        return true;
    };
    // The result is not needed: InitInstance returns false on both of its paths, and status alone
    // tells a usage error (2) from a normal end (0).
    theApp.InitInstance(
        std::span<const char* const>(options.rest.data() + 1, static_cast<std::size_t>(qtArgc - 1)),
        startDevices);
    return status;
}
