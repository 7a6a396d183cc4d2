// SPDX-License-Identifier: MIT
// trelvane-cli info, eeprom and serial on simulated devices, run as a user would run them.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/support/TempFile.h"

namespace {

using nlohmann::json;

// A simulated device whose EEPROM lives in a file that starts out missing.
class EepromFile {
  public:
    // The settings are appended directly to the family name, so a non-empty value has to start
    // with a comma.
    explicit EepromFile(const std::string& family, const std::string& settings = "")
        : file_("", ".bin") {
        std::filesystem::remove(file_.Path());
        // The option is built once and reused, so each run is a new process on the same EEPROM
        // file. That is how a change made by one run is seen by the next.
        simulate_ = "--simulate " + family + settings + ",eeprom-file=" + file_.Path().string();
    }
    ProgramRun Run(const std::string& arguments) const { return Cli(simulate_ + " " + arguments); }
    // Runs the command with a terminal that gives this answer to the confirmation, where Run has
    // no terminal to ask on.
    ProgramRun RunAnswering(const std::string& arguments, const std::string& answer) const {
        return CliAnswering(simulate_ + " " + arguments, answer);
    }
    // The file starts out missing and is created by a run, so run a command before taking a first
    // copy.
    std::vector<char> Contents() const { return Bytes(file_.Path()); }

  private:
    TempFile file_;
    std::string simulate_;
};

// With exceptions turned off, parse returns a discarded value for bad text. The caller's is_object
// check catches that. EXPECT is used because ASSERT cannot return from a function that has a
// result.
nlohmann::ordered_json Info(const std::string& simulate) {
    ProgramRun run = Cli("--simulate " + simulate + " info --json");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    return nlohmann::ordered_json::parse(run.out, nullptr, false);
}

TEST(InfoCommand, EveryFamilyShowsThePanelsItemsAsJson) {
    struct Case {
        const char* family;
        const char* deviceType;
        const char* device;
        const char* memorySize;
        const char* firmwareInfo;
        const char* firmwareVersion;
    };
    const Case cases[] = {
        {"vx3140", "VX3140", "VX3140", "8 KB", "VX3140 firmware (simulated)", "00.33.00.00"},
        {"vx441x", "VX441x", "VX04410-Q7", "128 KB", "VX4410 firmware (simulated)", "00.15.00.00"},
        {"vx447x", "VX447x", "KS04472", "128 KB", "VX4470 firmware (simulated)", "00.16.00.00"},
        {"vx446x", "VX446x", "KS04460", "8 KB", "VX4460 firmware (simulated)", "01.02.00.00"},
        {"vx455x", "VX455x", "KS04550", "128 KB", "VX4550 firmware (simulated)", "00.20.00.00"},
        {"vx6620", "VX6620", "VX66xx", "4 MB", "", "3.2.0.1"},
    };
    // The panel's twelve items, its status and the family; numbers as numbers.
    const std::vector<std::string> keys = {
        "manufacturer",  "product",  "serialNumber", "firmwareVersion",
        "patchVersion",  "vendorId", "productId",    "revision",
        "configuration", "device",   "memorySize",   "memorySizeBytes",
        "firmwareInfo",  "status",   "statusText",   "deviceType"};
    // The other items must be strings, apart from memorySizeBytes, which the loop leaves out.
    const std::vector<std::string> numberKeys = {"vendorId", "productId", "revision",
                                                 "configuration", "status"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        nlohmann::ordered_json info = Info(c.family);
        ASSERT_TRUE(info.is_object());
        // ordered_json keeps the order of the output. The plain json type sorts its keys, and the
        // comparison with the expected order would then say nothing.
        std::vector<std::string> seen;
        for (const auto& [key, value] : info.items()) {
            seen.push_back(key);
            const bool number =
                std::find(numberKeys.begin(), numberKeys.end(), key) != numberKeys.end();
            // This item is a number when the size is known and null when it is not, so it fits
            // neither group.
            if (key != "memorySizeBytes") {
                EXPECT_EQ(value.is_number(), number) << key;
                EXPECT_EQ(value.is_string(), !number) << key;
            }
        }
        // Comparing the whole list catches a lost item, an extra one and a changed order at once.
        EXPECT_EQ(seen, keys);
        EXPECT_EQ(info["deviceType"], c.deviceType);
        EXPECT_EQ(info["device"], c.device);
        EXPECT_EQ(info["memorySize"], c.memorySize);
        EXPECT_EQ(info["firmwareInfo"], c.firmwareInfo);
        EXPECT_EQ(info["firmwareVersion"], c.firmwareVersion);
        EXPECT_EQ(info["vendorId"], 0x1209);
        EXPECT_EQ(info["status"], 0);
        EXPECT_EQ(info["serialNumber"], "SIM0001");
        EXPECT_EQ(info["statusText"], "OK");
    }
}

TEST(InfoCommand, TextShowsThePanelsLabelsInItsOrder) {
    ProgramRun run = Cli("--simulate vx441x,serial=AB-12 info");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // The identifiers print as four hexadecimal digits without a prefix: the vendor that JSON
    // gives as the number 0x1209 reads 1209 here.
    EXPECT_EQ(run.out,
              "Device type:        VX441x\n"
              "Manufacturer:       Trelvane Simulated Devices\n"
              "Product:            VX441x USB Audio (simulated)\n"
              "Serial #:           AB-12\n"
              "Firmware version:   00.15.00.00\n"
              "Patch version:      01-02-00\n"
              "USB Vendor ID:      1209\n"
              "USB Product ID:     0002\n"
              "USB Revision:       0100\n"
              "Configuration:      1\n"
              "Device:             VX04410-Q7\n"
              "EEPROM size:        128 KB\n"
              "Firmware info:      VX4410 firmware (simulated)\n"
              "Status:             OK\n");

    run = Cli("info");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "trelvane-cli: no device: Device not found (status 3)\n");
}

// Save, blank and restore give back every byte, and the device reads as programmed again.
TEST(EepromCommands, SaveBlankRestoreRoundTrip) {
    // A size of 16384 bytes, unlike the 128 KB this family has by default, shows that the commands
    // follow the size of the device.
    EepromFile device("vx441x", ",eeprom=16384");
    TempFile image("", ".bin");
    ProgramRun run = device.Run("eeprom save " + image.Path().string());
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "Saved the EEPROM of the VX441x device to " + image.Path().string() + "\n");
    const std::vector<char> programmed = device.Contents();
    ASSERT_EQ(programmed.size(), 16384u);
    // The saved image must match the simulated device's own file byte for byte. The restore
    // further down relies on it.
    EXPECT_EQ(Bytes(image.Path()), programmed);

    run = device.Run("eeprom blank --yes");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(device.Contents(), std::vector<char>(16384, '\xFF'));
    // Size and firmware text are derived from what the EEPROM holds, so blanking it makes the size
    // unknown even though the device still has 16384 bytes.
    json info = json::parse(device.Run("info --json").out);
    EXPECT_EQ(info["memorySize"], "Unknown");
    EXPECT_EQ(info["memorySizeBytes"], nullptr);
    EXPECT_EQ(info["firmwareInfo"], "");

    run = device.Run("eeprom restore --yes " + image.Path().string());
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(device.Contents(), programmed);
    info = json::parse(device.Run("info --json").out);
    // 16384 / 1024 = 16 KB. The size returns with the restored contents.
    EXPECT_EQ(info["memorySize"], "16 KB");
    EXPECT_EQ(info["memorySizeBytes"], 16384);
    EXPECT_EQ(info["firmwareInfo"], "VX4410 firmware (simulated)");
}

// Restore and blank replace the whole EEPROM: without --yes and without a terminal to ask,
// they refuse; bad files are refused; in every case the EEPROM keeps its bytes.
TEST(EepromCommands, RefusalsLeaveTheEepromUntouched) {
    EepromFile device("vx455x", ",eeprom=8192");
    // This run creates the EEPROM file, so that there are bytes to compare with afterwards.
    ASSERT_EQ(device.Run("info").exitCode, 0);
    const std::vector<char> before = device.Contents();
    TempFile shortImage(std::string(100, '\0'), ".bin");
    // Exactly the size of the EEPROM, so nothing but the missing --yes can stop the restore that
    // uses it.
    TempFile goodImage(std::string(8192, '\x11'), ".bin");
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    // Exit status 2 stands for a command line that is incomplete or not confirmed, 1 for a file
    // that cannot be used. The paths and the errno text are those of a POSIX system.
    const Case cases[] = {
        {"eeprom blank", 2, "eeprom blank replaces the whole EEPROM: add --yes to confirm it"},
        {"eeprom restore " + goodImage.Path().string(), 2,
         "eeprom restore replaces the whole EEPROM: add --yes"},
        {"eeprom restore --yes " + shortImage.Path().string(), 1,
         "eeprom restore failed: " + shortImage.Path().string() +
             " holds 100 bytes, the EEPROM 8192: Invalid operation (status 11)"},
        {"eeprom restore --yes /nonexistent/image.bin", 1,
         "eeprom restore: /nonexistent/image.bin: No such file or directory (errno 2): File open "
         "error (status 26)"},
        {"eeprom restore --yes /tmp", 1,
         "eeprom restore: /tmp: a directory, not a file: File open error (status 26)"},
        {"eeprom", 2, "a command is required"},
    };
    for (const Case& c : cases) {
        ProgramRun run = device.Run(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.arguments << "\n" << run.out;
        // Compared after each command against the one copy taken at the start, so the first
        // command that writes is named.
        EXPECT_EQ(device.Contents(), before) << c.arguments;
    }
}

// Every change that survives a power cycle and can keep the device from starting asks first,
// naming the board: without a terminal to ask it wants --yes, and "n" on a terminal keeps the
// device as it was. A register write changes nothing lasting and does not ask.
TEST(Confirmation, LastingChangesAskFirstAndNameTheBoard) {
    struct Case {
        const char* command;
        const char* question;
    };
    const Case cases[] = {
        {"write 0 0x300 0x55", "Write 1 byte at 0x300 into the EEPROM of the VX441x device "},
        {"serial set ABCDEFG", "Write the serial number 'ABCDEFG' into the EEPROM of the VX441x "},
        {"eeprom blank", "Erase the whole EEPROM of the VX441x device "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // A new device for every row, because the confirmed run at the end of the round changes
        // it.
        EepromFile device("vx441x");
        ASSERT_EQ(device.Run("read 0 0 1").exitCode, 0);
        const std::vector<char> before = device.Contents();
        ProgramRun run = device.Run(c.command);
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_NE(run.out.find("add --yes"), std::string::npos) << run.out;
        // A refusal typed on the terminal gives 1, where having no terminal to ask on gives 2.
        run = device.RunAnswering(c.command, "n");
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.out.find(c.question), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("(serial SIM0001 at sim:"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(": not confirmed; "), std::string::npos) << run.out;
        EXPECT_EQ(device.Contents(), before);
        run = device.RunAnswering(c.command, "y");
        EXPECT_EQ(run.exitCode, 0) << run.out;
        // This gives the checks above their meaning: once confirmed, the command does change the
        // EEPROM, so unchanged bytes were due to the refusal. A new row needs a command that
        // changes a fresh EEPROM.
        EXPECT_NE(device.Contents(), before);
    }
    EepromFile device("vx441x");
    EXPECT_EQ(device.Run("write 1 0x1000 0x00").exitCode, 0);
}

TEST(SerialCommands, ANewSerialNumberShowsInLaterRuns) {
    EepromFile device("vx441x");
    ProgramRun run = device.Run("serial get");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "SIM0001\n");
    // XK-2041 has seven characters like the SIM0001 it replaces; other lengths are refused, as the
    // next test shows.
    run = device.Run("serial set --yes XK-2041");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "Serial number set to XK-2041\n");
    EXPECT_EQ(device.Run("serial get").out, "XK-2041\n");
    EXPECT_EQ(json::parse(device.Run("info --json").out)["serialNumber"], "XK-2041");
}

TEST(SerialCommands, BadSerialNumbersLeaveTheEepromUntouched) {
    EepromFile device("vx441x");
    ASSERT_EQ(device.Run("serial get").exitCode, 0);
    const std::vector<char> before = device.Contents();
    struct Case {
        std::string text;
        std::string message;
    };
    // The number in the EEPROM has 7 characters, so 8 are too long and 6 too short. The other
    // three texts are 7 bytes long and fail for their characters alone; the last counts 3 + 2 + 2,
    // as its accented letter takes two bytes in UTF-8. The literals are split because \x takes in
    // every hexadecimal digit that follows, so "\x01001" would be a single escape.
    const Case cases[] = {
        {"SIM00012", "Serial number is too long (status 40)"},
        {"SIM001", "Serial number is too short (status 41)"},
        {"SIM,001", "Invalid serial number (status 43)"},
        {"SIM\x01"
         "001",
         "Invalid serial number (status 43)"},
        {"SIM\xC3\xA9"
         "01",
         "Invalid serial number (status 43)"},
    };
    for (const Case& c : cases) {
        // The single quotes hand the text to the program as one argument, so a text in the table
        // must not contain a single quote itself.
        ProgramRun run = device.Run("serial set --yes '" + c.text + "'");
        EXPECT_EQ(run.exitCode, 1) << c.text;
        EXPECT_EQ(run.out, "trelvane-cli: serial number not written: " + c.message + "\n")
            << c.text;
        EXPECT_EQ(device.Contents(), before) << c.text;
    }
    // A blank EEPROM has no serial number to read or to rewrite.
    EepromFile blank("vx441x", ",eeprom=blank");
    // Reading and writing report different errors on a blank EEPROM: 37 for the number, 44 for the
    // EEPROM itself.
    EXPECT_EQ(blank.Run("serial get").out,
              "trelvane-cli: serial number not read: Serial number is not supported (status 37)\n");
    EXPECT_EQ(blank.Run("serial set --yes SIM0002").out,
              "trelvane-cli: serial number not written: EEPROM not detected (status 44)\n");
}

// A board without a serial number: its USB serial-number string is the language identifier,
// which reads as none, and its EEPROM keeps no serial number to read or to rewrite.
TEST(SerialCommands, ABoardWithoutASerialNumber) {
    EepromFile device("vx441x", ",serial-langid");
    EXPECT_EQ(json::parse(device.Run("info --json").out)["serialNumber"], "");
    // Status 38, not programmed, differs from the 37 that a blank EEPROM gives.
    EXPECT_EQ(
        device.Run("serial get").out,
        "trelvane-cli: serial number not read: Serial number is not programmed (status 38)\n");
    const std::vector<char> before = device.Contents();
    // "AB" would be too short on a board with a number. Status 42 instead of 41 shows that the
    // lack of a number to replace is noticed before the length is judged.
    EXPECT_EQ(device.Run("serial set --yes AB").out,
              "trelvane-cli: serial number not written: Serial number template is undefined "
              "(status 42)\n");
    EXPECT_EQ(device.Contents(), before);
}

}  // namespace
