// SPDX-License-Identifier: MIT
// The shell completions trelvane-cli writes of itself, run in the shells they are for.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/RunProgram.h"
#include "tests/support/TempFile.h"

namespace {

// Has the program write its completion script for one shell into a temporary file, which lasts as
// long as this object. A test must keep the object while a shell still sources the file.
class Script {
  public:
    explicit Script(const char* shell) : file_("", std::string(".") + shell) {
        const ProgramRun run = RunProgram(std::string(TRELVANE_CLI) + " completion " + shell +
                                          " > '" + file_.Path().string() + "'");
        // A constructor cannot use the ASSERT forms, which return from the function, so a failed
        // run is only noted here.
        EXPECT_EQ(run.exitCode, 0);
    }
    // The quotes are part of the result, ready to be put into a shell command.
    std::string Path() const { return "'" + file_.Path().string() + "'"; }

  private:
    TempFile file_;
};

// What bash offers for the word being completed (the last of `line`).
std::string BashOffers(const Script& script, const std::string& line) {
    // Sets up by hand what bash gives a completion function: the words of the line and the index
    // of the one being completed. For "trelvane-cli eeprom s" that is three words and index 2. A
    // line ending in a space gets an empty last word, as when nothing has been typed yet. The
    // offers are joined by spaces.
    return RunProgram("bash -c 'source " + script.Path() + "; read -ra COMP_WORDS <<< \"" + line +
                      " \"; COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); [[ \"" + line +
                      "\" == *\" \" ]] && COMP_WORDS+=(\"\") && COMP_CWORD=${#COMP_WORDS[@]}-1;"
                      " _trelvane_cli; echo \"${COMPREPLY[*]}\"'")
        .out;
}

TEST(Completion, BashOffersCommandsOptionsFamiliesAndFiles) {
    const Script script("bash");
    struct Case {
        const char* line;
        const char* offers;
    };
    const Case cases[] = {
        {"trelvane-cli eeprom s", "save\n"},
        {"trelvane-cli ser", "serial\n"},
        {"trelvane-cli info --device-type vx44", "vx441x vx447x vx446x\n"},
        {"trelvane-cli upgrade --dr", "--dry-run\n"},
        {"trelvane-cli help eep", "eeprom\n"},
        {"trelvane-cli help sim", "simulate\n"},
        {"trelvane-cli --simulate vx31", "vx3140\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BashOffers(script, c.line), c.offers) << c.line;
    }
    const TempFile file("", ".ptc");
    const std::string path = file.Path().string();
    // Two characters are cut from the end, leaving ".p", and the full path must come back. The
    // file has to exist for this to work.
    EXPECT_EQ(BashOffers(script, "trelvane-cli upgrade " + path.substr(0, path.size() - 2)),
              path + "\n");
}

// zsh and fish read their scripts without a complaint; fish, which can be asked without a
// terminal, offers what bash does.
TEST(Completion, ZshAndFishScriptsLoad) {
    const Script zsh("zsh");
    // With -n the shell only parses the script. The ok follows only a zero exit code, and the
    // exact comparison also catches a warning printed before it.
    EXPECT_EQ(RunProgram("zsh -n " + zsh.Path() + " 2>&1 && echo ok").out, "ok\n");
    const Script fish("fish");
    EXPECT_EQ(RunProgram("fish -n " + fish.Path() + " 2>&1 && echo ok").out, "ok\n");
    const std::string offers =
        RunProgram("fish -c 'source " + fish.Path() + "; complete -C \"trelvane-cli eeprom s\"'")
            .out;
    // fish separates the offered word from its description with a tab.
    EXPECT_EQ(offers, "save\tSave the whole EEPROM to FILE\n");
}

TEST(Completion, AnotherShellIsAUsageError) {
    // The complaint goes to standard error, so it is merged into the output that is searched.
    const ProgramRun run = RunProgram(std::string(TRELVANE_CLI) + " completion tcsh 2>&1");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.out.find("completion: no script for 'tcsh': bash, zsh or fish"),
              std::string::npos);
}

}  // namespace
