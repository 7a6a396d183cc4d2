// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace {

// 2>&1 puts error messages into the same captured text as normal output, so the tests can look for
// either in `out`.
ProgramRun Cli(const std::string& arguments) {
    return RunProgram(std::string(TRELVANE_CLI) + " " + arguments + " 2>&1");
}

// The command names a help lists under "Commands:".
std::vector<std::string> ListedCommands(const std::string& help) {
    std::vector<std::string> names;
    std::istringstream lines(help);
    bool inList = false;
    for (std::string line; std::getline(lines, line);) {
        // The heading must be the whole line. From there to the next empty line, lines belong to
        // the list.
        if (line == "Commands:") {
            inList = true;
        } else if (line.empty()) {
            inList = false;
        } else if (inList && line.starts_with("  ") && line[2] != ' ') {
            // Names are indented by exactly two spaces; deeper lines continue a description and
            // are skipped. In "  save FILE" the next space is at index 6, so 6 - 2 = 4 characters
            // give "save". With no space after the name, the length is huge and substr takes the
            // rest of the line.
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return names;
}

// Every command's help, nested commands included, reached through `help COMMAND...`: the usage
// line names the whole command, the option column holds only names and value names, and the
// footer is two lines that point at `help simulate`.
void CheckHelpTree(const std::string& path) {
    const ProgramRun run = Cli("help " + path);
    // ASSERT returns from this call alone: the commands below a failing one are skipped, while its
    // siblings are still checked.
    ASSERT_EQ(run.exitCode, 0) << path << "\n" << run.out;
    // The space at the end makes the name match as a whole word and not as the start of a longer
    // one.
    const std::string usage = "Usage: trelvane-cli" + (path.empty() ? "" : " " + path) + " ";
    EXPECT_NE(run.out.find(usage), std::string::npos) << path << "\n" << run.out;
    // The leading space in " INT" keeps it from matching inside a longer word.
    for (const char* leftover : {" TEXT", "REQUIRED", "{", "Needs:", "UINT", " INT", "VALUE"}) {
        EXPECT_EQ(run.out.find(leftover), std::string::npos)
            << "'" << leftover << "' in the help of '" << path << "':\n"
            << run.out;
    }
    EXPECT_NE(run.out.find("\nSimulated devices: trelvane-cli help simulate\nExit status: 0 "),
              std::string::npos)
        << path;
    EXPECT_EQ(run.out.find("eeprom-file=PATH"), std::string::npos) << path;
    // The recursion ends at commands whose help lists no further commands.
    for (const std::string& command : ListedCommands(run.out)) {
        if (command != "help") {
            CheckHelpTree(path.empty() ? command : path + " " + command);
        }
    }
}

TEST(Help, EveryCommandsHelpIsShortAndPlain) {
    CheckHelpTree("");
    // If the layout of the list changed, ListedCommands would find nothing and the walk above
    // would pass after the top level alone. These two checks pin the form it parses.
    EXPECT_NE(Cli("help").out.find("\nCommands:\n  list "), std::string::npos);
    EXPECT_NE(Cli("help eeprom").out.find("\nCommands:\n  save "), std::string::npos);
}

TEST(Help, TopicsAndTheHelpOption) {
    struct Case {
        const char* arguments;
        int exitCode;
        const char* output;
    };
    // The expected text is a part of the output, so one command can have several rows. For an
    // unknown nested topic the message names just the word that was not found.
    const Case cases[] = {
        {"help simulate", 0, "Example: --simulate vx441x,serial=ABC+vx3140\n"},
        {"help simulate", 0, "replay=FILE"},
        {"eeprom save --help", 0, "Usage: trelvane-cli eeprom save [OPTIONS] FILE\n"},
        {"help", 0, "Commands:\n  list "},
        {"help nosuch", 2, "trelvane-cli: help: no command or topic 'nosuch'\n"},
        {"help eeprom nosuch", 2, "trelvane-cli: help: no command or topic 'nosuch'\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = Cli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.out;
        EXPECT_NE(run.out.find(c.output), std::string::npos) << c.arguments << "\n" << run.out;
    }
}

}  // namespace
