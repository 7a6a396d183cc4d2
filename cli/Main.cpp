// SPDX-License-Identifier: MIT
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "cli/Completion.h"
#include "cli/HelpFormatter.h"
#include "cli/Interrupt.h"
#include "cli/JsonOutput.h"
#include "cli/LogOutput.h"
#include "cli/Report.h"
#include "platform/Arguments.h"
#include "platform/BoardFilter.h"
#include "platform/FileOpen.h"
#include "platform/SystemDevices.h"
#include "platform/Unicode.h"
#include "platform/Version.h"
#include "platform/trace/Recording.h"
#include "sim/SimulateOption.h"
#include "sim/Simulation.h"

namespace {

constexpr const char* kFooter =
    "Simulated devices: trelvane-cli help simulate\n"
    "Exit status: 0 success, 1 the operation failed, 2 usage error, 130 stopped by Ctrl-C.";

// `help [COMMAND...]` prints the program's help or a command's (`help eeprom save`); `help
// simulate` the settings of --simulate.
int RunHelp(const CLI::App& app, const std::vector<std::string>& topic) {
    if (topic.size() == 1 && topic.front() == "simulate") {
        std::printf("%s", sim::SimulateHelp().c_str());
        return cli::kExitOk;
    }
    const CLI::App* command = &app;
    std::string usageName = app.get_name();  // "trelvane-cli eeprom save" in the usage line
    for (const std::string& word : topic) {
        const std::vector<const CLI::App*> named =
            command->get_subcommands([&](const CLI::App* sub) { return sub->get_name() == word; });
        command = named.empty() ? nullptr : named.front();
        if (command == nullptr || word == "help") {
            return cli::ReportUsageError("help: no command or topic '" + word + "'");
        }
        usageName += " " + word;
    }
    // Through the formatter: an App's own help() shows the command being run, this one.
    std::printf("%s", command->get_formatter()
                          ->make_help(command, usageName, CLI::AppFormatMode::Normal)
                          .c_str());
    return cli::kExitOk;
}

// `completion SHELL`: the completion script for bash, zsh or fish on standard output.
void AddCompletionCommand(CLI::App& app, cli::Commands& commands) {
    auto shell = std::make_shared<std::string>();
    auto* completion =
        app.add_subcommand("completion",
                           "Print the shell completion script for bash, zsh or fish (the package "
                           "installs them)");
    completion->add_option("SHELL", *shell, "bash, zsh or fish")->required();
    commands.push_back({completion, [&app, shell] {
                            const std::optional<std::string> script =
                                cli::CompletionScript(app, *shell);
                            if (!script) {
                                return cli::ReportUsageError("completion: no script for '" +
                                                             *shell + "': bash, zsh or fish");
                            }
                            std::printf("%s", script->c_str());
                            return cli::kExitOk;
                        }});
}

// Every command's help lists its commands under "Commands:" (the heading is their group's name).
void NameCommandGroups(CLI::App& app) {
    for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        command->group("Commands");
        NameCommandGroups(*command);
    }
}

void AddHelpCommand(CLI::App& app, cli::Commands& commands) {
    auto topic = std::make_shared<std::vector<std::string>>();
    auto* help = app.add_subcommand(
        "help",
        "Show the help of the program, of a command (help eeprom save) or of the "
        "simulated devices (help simulate)");
    help->add_option("TOPIC", *topic, "A command, or simulate");
    commands.push_back({help, [&app, topic] { return RunHelp(app, *topic); }});
}

// The commands, in the order the help lists them, each group with the names it adds.
struct CommandGroup {
    std::array<std::string_view, 3> names;
    void (*add)(CLI::App& app, cli::Commands& commands);
};

constexpr CommandGroup kCommandGroups[] = {
    {{"list"}, cli::AddListCommand},
    {{"info"}, cli::AddInfoCommand},
    {{"check"}, cli::AddCheckCommand},
    {{"upgrade", "verify", "reset"}, cli::AddFirmwareCommands},
    {{"flash"}, cli::AddFlashCommands},
    {{"eeprom"}, cli::AddEepromCommands},
    {{"serial"}, cli::AddSerialCommands},
    {{"sfs"}, cli::AddSfsCommands},
    {{"read", "write"}, cli::AddMemoryCommands},
    {{"status"}, cli::AddStatusCommand},
};

// The program's options that take a value as the next argument.
constexpr std::string_view kValueOptions[] = {"--log", "--simulate", "--record", "--serial",
                                              "--path"};

// The group of the command that the command line names: its first argument that is not an
// option or an option's value. Only that group is built, which keeps the program's start short
// (the options of every command take a few hundred kilobytes); a command line that names none,
// or asks for help or the version first, gets them all.
const CommandGroup* NamedGroup(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.empty() || argument == "-h" || argument == "--help" ||
            argument == "--version") {
            return nullptr;
        }
        if (std::find(std::begin(kValueOptions), std::end(kValueOptions), argument) !=
            std::end(kValueOptions)) {
            ++i;
            continue;
        }
        if (argument.starts_with('-')) {
            continue;
        }
        for (const CommandGroup& group : kCommandGroups) {
            if (std::find(group.names.begin(), group.names.end(), argument) != group.names.end()) {
                return &group;
            }
        }
        return nullptr;
    }
    return nullptr;
}

int Run(int argc, char** argv) {
    CLI::App app{"trelvane-cli: check, upgrade and verify the firmware of USB audio devices",
                 "trelvane-cli"};
    app.set_version_flag("--version", std::string("trelvane-cli ") + platform::kTrelvaneVersion);
    app.formatter(std::make_shared<cli::HelpFormatter>());
    app.footer(kFooter);
    app.require_subcommand(1);
    app.fallthrough();

    std::string logTarget;
    app.add_option("--log", logTarget,
                   "Append the library's diagnostic lines to FILE ('-' for standard error)")
        ->option_text("FILE");
    std::string simulate;
    app.add_option("--simulate", simulate,
                   "Run on simulated devices (trelvane-cli help simulate; also "
                   "TRELVANE_SIMULATE)")
        ->option_text("DEVICES");
    std::string recordFile;
    app.add_option("--record", recordFile,
                   "Record every HID exchange with the devices into FILE (pcapng: Wireshark "
                   "opens it; --simulate replay=FILE plays it back)")
        ->option_text("FILE");
    std::string boardSerial;
    app.add_option("--serial", boardSerial,
                   "Only the board with this USB serial number (when several are attached)")
        ->option_text("SN");
    std::string boardPath;
    app.add_option("--path", boardPath,
                   "Only the board one of whose interfaces has this path, as list shows it")
        ->option_text("PATH");
    bool realTime = false;
    app.add_flag("--real-time", realTime,
                 "Simulated devices take real time: bus latency, pauses and time-outs are "
                 "waited out (by default they pass at once)");

    cli::Commands commands;
    if (const CommandGroup* named = NamedGroup(argc, argv); named != nullptr) {
        named->add(app, commands);
    } else {
        for (const CommandGroup& group : kCommandGroups) {
            group.add(app, commands);
        }
        AddCompletionCommand(app, commands);
        AddHelpCommand(app, commands);
    }
    NameCommandGroups(app);

    // Both take effect once the command line is read, before any command runs: the log, and
    // the devices (simulated ones when asked for, else the system's real ones).
    cli::LogOutput log;
    sim::Simulation simulation;
    std::optional<platform::SystemDevices> systemDevices;
    platform::trace::Recording recording;              // ends before the devices go away
    std::optional<platform::BoardFilter> boardFilter;  // ends before the recording
    app.parse_complete_callback([&] {
        if (!logTarget.empty() && !log.Open(logTarget)) {
            const int openErrno = errno;
            throw CLI::ValidationError("--log", logTarget + ": " +
                                                    platform::DescribeOpenFailure(
                                                        platform::PathFromUtf8(logTarget),
                                                        platform::FileAccess::kAppend, openErrno));
        }
        std::string devices = sim::SimulatedDevices(simulate);
        std::string error;
        if (devices.empty()) {
            systemDevices.emplace();
        } else if (!simulation.Start(devices, realTime, error)) {
            throw CLI::ValidationError("--simulate", error);
        }
        if (!recordFile.empty() &&
            !recording.Start(platform::PathFromUtf8(recordFile),
                             std::string("trelvane-cli ") + platform::kTrelvaneVersion, error)) {
            throw CLI::ValidationError("--record", error);
        }
        if (!boardSerial.empty() || !boardPath.empty()) {
            boardFilter.emplace(boardSerial, boardPath);
        }
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            return app.exit(e);  // --help and --version print their text and succeed
        }
        return cli::ReportUsageError(
            cli::UsageText(e, std::span<char* const>(argv, static_cast<std::size_t>(argc))));
    }
    for (const cli::Command& command : commands) {
        if (command.subcommand->parsed()) {
            if (const CLI::Option* json = command.subcommand->get_option_no_throw("--json");
                json != nullptr && json->count() > 0) {
                cli::ExpectJson();
            }
            int exitCode = command.run();
            // A command that Ctrl-C stopped failed because of it: the shell's convention says so.
            if (exitCode == cli::kExitFailure && cli::InterruptCatcher::Interrupted()) {
                exitCode = cli::kExitInterrupted;
            }
            if (const std::string failure = recording.Failure(); !failure.empty()) {
                return cli::ReportFailure("--record: " + failure);
            }
            return exitCode;
        }
    }
    return cli::kExitOk;
}

}  // namespace

// Exhausted memory ends every command alike, whatever it was doing: status 5 and exit status 1
// instead of an abort on an uncaught std::bad_alloc. The report itself allocates nothing.
int main(int argc, char** argv) {
    try {
        platform::Utf8Arguments arguments(argc, argv);
        return Run(arguments.Count(), arguments.Values());
    } catch (const std::bad_alloc&) {
        return cli::ReportFailure("", VXSTATUS_NO_MEMORY);
    }
}
