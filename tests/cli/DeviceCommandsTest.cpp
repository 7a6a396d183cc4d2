// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/RunProgram.h"
#include "tests/support/TempFile.h"

namespace {

using nlohmann::json;

// An inherited TRELVANE_SIMULATE would add devices behind the test's back, so it is removed for
// the run. Each call is a new process: a simulated board keeps nothing from one call to the next
// unless it has an EEPROM file.
ProgramRun Cli(const std::string& arguments) {
    return RunProgram("env -u TRELVANE_SIMULATE " + std::string(TRELVANE_CLI) + " " + arguments +
                      " 2>&1");
}

TEST(DeviceCommands, ListShowsEveryInterfaceAndTheChosenDevice) {
    ProgramRun run = Cli("--simulate 'vx6620+vx441x,extra=vendor+vx3140,pid=7' list --json");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    json list = json::parse(run.out);
    ASSERT_EQ(list.size(), 4u);
    struct Row {
        const char* path;
        json type;
        const char* role;
    };
    // A path gives the board, counted from 1, and its interface, counted from 0. Three boards make
    // four rows because extra=vendor gives the second one another interface, which has no device
    // type of its own and is listed as further.
    const Row rows[] = {
        {"sim:1/0", "VX6620", "device"},
        {"sim:2/0", "VX441x", "device"},
        {"sim:2/1", nullptr, "further"},
        {"sim:3/0", "VX441x", "device"},  // the forced-type identifiers turn type 0 into a VX441x
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i]["path"], rows[i].path);
        EXPECT_EQ(list[i]["deviceType"], rows[i].type) << i;
        EXPECT_EQ(list[i]["role"], rows[i].role) << i;
    }
    EXPECT_EQ(list[1]["vendorId"], 0x1209);
    EXPECT_EQ(list[1]["inputReportLength"], 33);

    // Nothing is simulated now, so this holds only on a machine without any HID interface.
    run = Cli("list");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "No HID interface is present.\n");
}

// Two boards of one model are two devices: list shows both, and --serial or --path chooses the
// one a command works on, whose changes reach that board alone.
TEST(DeviceCommands, SerialOrPathChoosesOneOfTwoBoardsOfAModel) {
    TempFile a("", ".bin");
    TempFile b("", ".bin");
    // Only the names are wanted. With the files gone both boards start without stored contents,
    // and the byte that is never written on A1 reads FF at the end.
    std::filesystem::remove(a.Path());
    std::filesystem::remove(b.Path());
    // The same settings precede each command, so each run builds the same two boards and finds
    // their contents again in the two files.
    const std::string simulate = "--simulate 'vx441x,serial=A1,eeprom-file=" + a.Path().string() +
                                 "+vx441x,serial=B2,eeprom-file=" + b.Path().string() + "' ";
    ProgramRun run = Cli(simulate + "list");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("* sim:1/0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("* sim:2/0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("--serial SN or --path PATH chooses another"), std::string::npos);
    EXPECT_EQ(json::parse(Cli(simulate + "list --json").out)[1]["serialNumber"], "B2");

    run = Cli(simulate + "--serial B2 info");
    EXPECT_NE(run.out.find("Serial #:           B2\n"), std::string::npos) << run.out;
    EXPECT_EQ(Cli(simulate + "--path sim:2/0 serial get").out, "B2\n");
    // With no choice made, the first board is the one used.
    EXPECT_EQ(Cli(simulate + "serial get").out, "A1\n");

    run = Cli(simulate + "--serial B2 write --yes 0 0x300 0x42");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // Reading both boards shows that the write reached B2 and that the change outlived the process
    // which made it.
    EXPECT_EQ(Cli(simulate + "--serial B2 read 0 0x300 1").out, "00000300: 42\n");
    EXPECT_EQ(Cli(simulate + "--serial A1 read 0 0x300 1").out, "00000300: FF\n");

    run = Cli(simulate + "--serial C3 info");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "trelvane-cli: no device with serial number C3 (list shows the boards attached): "
              "Device not found (status 3)\n");
}

TEST(DeviceCommands, ListTellsOfADeviceThisUserMayNotOpen) {
    struct Case {
        const char* arguments;
        bool hint;
    };
    // The last row has a board that can be opened beside one that cannot; a single refusal is
    // enough for the hint.
    const Case cases[] = {
        {"--simulate vx441x list", false},
        {"--simulate vx441x,no-access list", true},
        {"--simulate vx441x,no-access+vx3140 list", true},
    };
    for (const Case& c : cases) {
        ProgramRun run = Cli(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << c.arguments;
        // The mark on the device and the advice about the udev rule must appear together or not at
        // all.
        EXPECT_EQ(run.out.find("(no access)") != std::string::npos, c.hint) << run.out;
        EXPECT_EQ(run.out.find("udev rule gives access: with lib/udev/rules.d/70-trelvane.rules") !=
                      std::string::npos,
                  c.hint)
            << run.out;
    }
    ProgramRun run = Cli("--simulate vx441x,no-access+vx3140 list --json");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    json list = json::parse(run.out);
    ASSERT_EQ(list.size(), 2u);
    // The refused board stays in the list with an empty role, and the role of device passes to the
    // next board that opens.
    EXPECT_EQ(list[0]["accessDenied"], true);
    EXPECT_EQ(list[0]["role"], "") << "a connection skips it";
    EXPECT_EQ(list[1]["accessDenied"], false);
    EXPECT_EQ(list[1]["role"], "device");
}

// Every command that needs the device says that it is there but may not be opened, with the
// system's error and the fix; a device that is really missing is still "not found".
TEST(DeviceCommands, ADeviceThatMayNotBeOpenedIsNamedWithTheFix) {
    const std::string denied =
        "trelvane-cli: no device: The VX441x device at sim:1/0 is present but may not be opened: "
        "Permission denied (errno 13). Trelvane's udev rule gives access: with "
        "lib/udev/rules.d/70-trelvane.rules and its probe lib/udev/trelvane-udev-probe installed "
        "under /usr, plug the device in again.\n";
    const char* const commands[] = {
        "info", "upgrade --yes /dev/null", "eeprom save /tmp/x.bin", "serial get", "read 0 0 4",
        "reset"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        const ProgramRun run = Cli(std::string("--simulate vx441x,no-access ") + command);
        EXPECT_EQ(run.exitCode, 1);
        // For upgrade only the exit code is compared; the other commands must print exactly this
        // text and nothing else.
        if (std::string(command).find("/dev/null") == std::string::npos) {
            EXPECT_EQ(run.out, denied);
        }
    }
    const ProgramRun run = Cli("--simulate vx441x,leave=0 info");
    EXPECT_NE(run.out.find("no device: Device not found (status 3)"), std::string::npos) << run.out;
}

// A device that lost an answer or a report while it was being connected: every command says so
// and fails; info shows what it could read and the transport's status on its status line, and
// the operations that rely on detection fail with that status, not with one that blames the
// EEPROM, the serial number or the file.
TEST(DeviceCommands, AConnectionThatLostAnAnswerIsNamedByEveryCommand) {
    struct Case {
        const char* fault;
        const char* statusText;
    };
    // Each row breaks the connection in another way: a lost answer, a failed write, and a device
    // that goes away. The expected status follows the direction of the transfer, 24 for reading
    // and 25 for writing.
    const Case cases[] = {
        {"vx441x,drop-answer=1", "Device read error (status 24)"},
        {"vx441x,fail-write=6", "Device write error (status 25)"},
        {"vx446x,unplug-after=1", "Device read error (status 24)"},
    };
    const std::string warning =
        "trelvane-cli: the device did not answer while it was being connected, so what it tells "
        "may be incomplete (unplug it, plug it in again and retry): ";
    // A file left by an earlier run would make the last check of this test fail, so it is removed
    // first.
    std::filesystem::remove("/tmp/never.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string simulate = std::string("--simulate ") + c.fault + " ";
        ProgramRun run = Cli(simulate + "info");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.out.find(warning + c.statusText + "\n"), std::string::npos) << run.out;
        const std::string text(c.statusText);
        // The status line of info carries the text without the number, so "Device read error
        // (status 24)" is cut to "Device read error" before the search.
        EXPECT_NE(run.out.find("Status:             " + text.substr(0, text.find(" (status"))),
                  std::string::npos)
            << run.out;
        for (const char* command :
             {"serial set --yes ABC123", "serial get", "eeprom save /tmp/never.bin"}) {
            run = Cli(simulate + command);
            EXPECT_EQ(run.exitCode, 1) << command;
            // The line break followed by the program's name shows that the warning is not the end:
            // the command goes on to report its own failure on a second line.
            EXPECT_NE(run.out.find(std::string(": ") + c.statusText + "\n" + "trelvane-cli: "),
                      std::string::npos)
                << run.out;
            EXPECT_EQ(run.out.find("status 4"), std::string::npos) << run.out;  // 37, 42, 44
        }
    }
    // A failed save must leave no file behind that could be taken for a real EEPROM image.
    EXPECT_FALSE(std::filesystem::exists("/tmp/never.bin"));
}

// A device object holds four interfaces: a fifth is listed as not used, and a command on the
// device says that it goes on without it.
TEST(DeviceCommands, AFifthInterfaceIsNamedAsNotUsed) {
    // The board's own interface and four extra ones make five, numbered 0 to 4. Number 3 is thus
    // the last that is used, marked with a plus, and number 4 the first that is not, marked with a
    // minus.
    const std::string simulate =
        "--simulate vx441x,extra=vendor,extra=vendor,extra=vendor,extra=vendor ";
    ProgramRun run = Cli(simulate + "list");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("+ sim:1/3"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("- sim:1/4"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("- an interface of that device beyond the four a connection holds"),
              std::string::npos)
        << run.out;
    run = Cli(simulate + "list --json");
    EXPECT_EQ(json::parse(run.out)[4]["role"], "beyond");
    run = Cli(simulate + "info");
    // The surplus interface causes a warning only; the command still succeeds.
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("warning: the device has more than the four HID interfaces a "
                           "connection holds; the further ones are not used (status 5)"),
              std::string::npos)
        << run.out;
    // Two interfaces are within the limit, so the warning must not appear.
    EXPECT_EQ(Cli("--simulate vx441x,extra=vendor info").out.find("warning"), std::string::npos);
}

TEST(DeviceCommands, WrittenBytesReadBackAcrossRunsThroughAnEepromFile) {
    TempFile eeprom("", ".bin");
    // The simulator is to start without a stored image, so the bytes around the written ones read
    // as FF.
    std::filesystem::remove(eeprom.Path());
    std::string simulate = "--simulate vx441x,eeprom=4096,eeprom-file=" + eeprom.Path().string();
    // Values may be given in either base: 190 is 0xBE, and the four bytes land at 0x100 to 0x103.
    ProgramRun run = Cli(simulate + " write 0 0x100 0xDE 0xAD 190 0xEF --verify --yes");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "Wrote 4 of 4 bytes at 0x100 (verified, 0 mismatching)\n");
    // Reading starts two bytes early, at 0xFE, so the two FF in front show that the write did not
    // begin too soon.
    run = Cli(simulate + " read 0 0xFE 6");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "000000FE: FF FF DE AD BE EF\n");
    // A write that failed verified nothing, and says nothing of a verification.
    run = Cli("--simulate vx3140 write --verify --yes 0 0x100 0xAA 0xBB");
    // The count of bytes written is printed even when it is zero, so a script can see that nothing
    // was changed.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.find("verified"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Wrote 0 of 2 bytes at 0x100\n"), std::string::npos) << run.out;
}

TEST(DeviceCommands, ErrorsCarryTheLibrarysStatus) {
    struct Case {
        const char* arguments;
        int exitCode;
        const char* output;  // a part of what is printed
    };
    // Exit code 1 stands for an operation that was tried and failed, 2 for a command line that was
    // refused. Asking for a vx6620 while only a vx441x is present is a failure of the first kind;
    // an unknown type name is one of the second. The value 256 is refused because it does not fit
    // in a byte.
    const Case cases[] = {
        {"read 1 0 4", 1, "no device: Device not found (status 3)"},
        {"--simulate vx3140 write --yes 0 0 1", 1, "Invalid memory access (status 15)"},
        {"--simulate vx441x read 7 0 4", 1, "Invalid memory type (status 14)"},
        {"--simulate vx441x read 1 0x2800 4", 1, "Invalid memory address (status 16)"},
        {"--simulate vx441x read 1 0 4 --device-type vx6620", 1, "Device not found"},
        {"--simulate vx441x read 1 0 4 --device-type vx9999", 2, "unknown device type"},
        {"--simulate vx441x write 1 0 256", 2, "256"},
        {"--simulate vx441x,colour=blue list", 2, "colour"},
    };
    for (const Case& c : cases) {
        ProgramRun run = Cli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.out;
        EXPECT_NE(run.out.find(c.output), std::string::npos) << c.arguments << "\n" << run.out;
    }
}

// Every failure reaches standard error in one form, with the program's name first: the status
// text and code for a failed operation, a hint at --help for a usage error.
TEST(DeviceCommands, FailuresAreReportedInOneForm) {
    struct Case {
        const char* arguments;
        int exitCode;
        const char* error;  // all of standard error
    };
    // These texts are compared whole, so a changed word, an extra line or a missing newline fails
    // the row. Only the rows with exit code 2 end with the pointer to --help. A log file that
    // cannot be opened counts among them, since it was named on the command line.
    const Case cases[] = {
        {"read 1 0 4", 1, "trelvane-cli: no device: Device not found (status 3)\n"},
        {"--simulate vx441x read 1 0x2800 4", 1,
         "trelvane-cli: read failed: Invalid memory address (status 16)\n"},
        {"--simulate vx3140 write --yes 0 0 1", 1,
         "trelvane-cli: write failed: Invalid memory access (status 15)\n"},
        {"--simulate vx441x read 1 0 4 --device-type vx9999", 2,
         "trelvane-cli: unknown device type 'vx9999'\nRun with --help for more information.\n"},
        {"--simulate vx441x,colour=blue list", 2,
         "trelvane-cli: --simulate: unknown setting \"colour\" for vx441x\n"
         "Run with --help for more information.\n"},
        {"--log /nonexistent/trelvane.log list", 2,
         "trelvane-cli: --log: /nonexistent/trelvane.log: No such file or directory (errno 2)\n"
         "Run with --help for more information.\n"},
        {"check", 2, "trelvane-cli: FILE is required\nRun with --help for more information.\n"},
        {"", 2, "trelvane-cli: a command is required\nRun with --help for more information.\n"},
        {"--simulate vx441x eeprom blank save f", 2,
         "trelvane-cli: unexpected arguments: save f\nRun with --help for more information.\n"},
        {"info --device-type", 2,
         "trelvane-cli: --device-type needs a value\nRun with --help for more information.\n"},
    };
    for (const Case& c : cases) {
        // Cli would mix both streams, so the command is built here with standard output thrown
        // away and only the errors left to compare.
        ProgramRun run = RunProgram("env -u TRELVANE_SIMULATE " + std::string(TRELVANE_CLI) + " " +
                                    c.arguments + " 2>&1 >/dev/null");
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
        EXPECT_EQ(run.out, c.error) << c.arguments;
    }
}

TEST(DeviceCommands, SimulationFromTheEnvironment) {
    ProgramRun run =
        RunProgram("TRELVANE_SIMULATE=vx3140 " + std::string(TRELVANE_CLI) + " read 0 0 2 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "00000000: 4C 05\n");
}

}  // namespace
