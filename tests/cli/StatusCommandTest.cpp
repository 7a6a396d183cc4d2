// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "tests/support/RunProgram.h"

namespace {

// Runs the command-line program's status subcommand as a separate process and checks its exit code
// and exact text: for codes in and out of range, for malformed ones and for none. Status folds
// stderr into the captured output, so both tests can compare error messages through run.out as
// well.
ProgramRun Status(const std::string& arguments) {
    return RunProgram(std::string(TRELVANE_CLI) + " status " + arguments + " 2>&1");
}

// Every code from 0 to 4294967295 has a message; anything else is a usage error, never a
// code that wrapped around into range.
TEST(StatusCommand, CodesOutsideTheUnsignedRangeAreUsageErrors) {
    struct Case {
        const char* code;
        int exitCode;
        const char* output;
    };
    const Case cases[] = {
        {"0", 0, "0: OK\n"},
        {"5", 0, "5: Insufficient memory\n"},
        {"0x1E", 0, "30: Invalid patch file\n"},
        {"61", 0, "61: Invalid status\n"},
        {"4294967295", 0, "4294967295: Invalid status\n"},
        {"4294967296", 2, nullptr},
        {"4294967301", 2, nullptr},  // would wrap around to 5
        {"0x100000000", 2, nullptr},
        {"18446744073709551616", 2, nullptr},
        {"-1", 2, nullptr},
        {"+5", 2, nullptr},
        {"five", 2, nullptr},
        {"5x", 2, nullptr},
        {"0x", 2, nullptr},
        {"''", 2, nullptr},
    };
    for (const Case& c : cases) {
        ProgramRun run = Status(c.code);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.code << "\n" << run.out;
        // A null output marks a rejected code; its message is built below from the code, so the
        // table need not repeat it.
        if (c.output != nullptr) {
            EXPECT_EQ(run.out, c.output) << c.code;
            continue;
        }
        // The shell strips the quotes, so the program gets an empty argument and echoes nothing
        // between its own.
        std::string code = std::string(c.code) == "''" ? "" : c.code;
        EXPECT_EQ(run.out, "trelvane-cli: CODE: '" + code +
                               "' is not a status code: give a number from 0 to 4294967295 "
                               "(decimal or 0x hex)\nRun with --help for more information.\n")
            << c.code;
    }
}

TEST(StatusCommand, WithoutACodeListsTheWholeTable) {
    ProgramRun run = Status("");
    EXPECT_EQ(run.exitCode, 0);
    // The first line with its newline is 6 characters and "1: Operation aborted" is 20, hence 26.
    EXPECT_EQ(run.out.substr(0, 26), "0: OK\n1: Operation aborted");
    EXPECT_NE(run.out.find("\n60: Attempt to read/write beyound VESK file\n"), std::string::npos);
    // 61 is accepted as an argument but has only the generic message, so the listing must stop at
    // 60.
    EXPECT_EQ(run.out.find("61:"), std::string::npos);
}

}  // namespace
