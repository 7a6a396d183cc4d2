// SPDX-License-Identifier: MIT
#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/Confirmation.h"
#include "cli/DeviceConnection.h"
#include "devlib/TextConvert.h"

namespace cli {

namespace {

// Implements reading and rewriting a device's serial number. AddSerialCommands declares the
// subcommands and stores a handler for each; after parsing, a handler passes RunGet or RunSet to
// the device choice's Run, which supplies the device. Both subcommands use this struct, though get
// needs only the device choice. For set, a missing confirmation is dealt with before a device is
// involved, and the question itself is asked once the device can be named.
struct SerialOptions {
    std::string text;
    bool yes = false;
    DeviceChoice device;
};

int RunGet(IVxAudioHidDev& device) {
    std::array<char16_t, 127> text{};
    // The size is passed in bytes, 254, not in characters. The 127 units leave one beyond the
    // longest serial number that IsValidSerialNumber accepts.
    const VxStatus status =
        device.EepromReadSerialNumber(text.data(), static_cast<std::uint32_t>(sizeof text));
    if (status != VXSTATUS_OK) {
        return ReportFailure("serial number not read", status);
    }
    std::printf("%s\n", trelvane::Utf16ToUtf8(text.data()).c_str());
    return kExitOk;
}

// The new serial number must have as many characters as the one in the EEPROM.
int RunSet(const SerialOptions& options, IVxAudioHidDev& device) {
    const std::u16string text = trelvane::Utf8ToUtf16(options.text);
    // Counted in bytes: two for each UTF-16 unit and two more, so PL0003 gives 14.
    const auto descriptorLength = static_cast<std::uint32_t>(2 * text.size() + 2);
    // Asked before the chip is prepared, so declining leaves the device as it was; the value
    // returned is then the exit code.
    if (std::optional<int> declined =
            RefuseIfDeclined(options.yes,
                             "Write the serial number '" + options.text + "' into the EEPROM of " +
                                 DeviceLabel(device) + "?",
                             "serial set", "the serial number is unchanged")) {
        return *declined;
    }
    // A chip whose firmware cannot write the EEPROM (the VX3140) gets its loader first.
    VxStatus status =
        device.IsMemoryWritable(0) != 0 ? VXSTATUS_OK : device.EepromPrepareForPatch();
    // A failed preparation skips the write and is reported below in the same way as a failed
    // write.
    if (status == VXSTATUS_OK) {
        status = device.EepromWriteSerialNumber(text.c_str(), descriptorLength, nullptr);
    }
    if (status != VXSTATUS_OK) {
        return ReportFailure("serial number not written", status);
    }
    std::printf("Serial number set to %s\n", options.text.c_str());
    return kExitOk;
}

}  // namespace

// `serial get` and `serial set TEXT`: the serial number kept in the device's EEPROM.
void AddSerialCommands(CLI::App& app, Commands& commands) {
    auto* serial = app.add_subcommand("serial", "Read or change the serial number in the EEPROM");
    serial->require_subcommand(1);

    // Shared ownership keeps the options alive after this function returns: CLI11 fills them
    // through references while parsing, and the handler reads them later.
    auto get = std::make_shared<SerialOptions>();
    auto* getCommand = serial->add_subcommand("get", "Print the serial number");
    get->device.AddOption(getCommand);
    commands.push_back({getCommand, [get] { return get->device.Run(RunGet); }});

    auto set = std::make_shared<SerialOptions>();
    auto* setCommand = serial->add_subcommand(
        "set",
        "Write a new serial number: printable ASCII without commas, as many characters "
        "as the present one");
    setCommand->add_option("SERIAL", set->text, "The new serial number")->required();
    setCommand->add_flag("-y,--yes", set->yes, "Do not ask for confirmation");
    set->device.AddOption(setCommand);
    commands.push_back(
        {setCommand, [set] {
             // Checked before Run, so a refused command never gets as far as the device.
             if (std::optional<int> refused =
                     RefuseUnconfirmed(set->yes, "serial set rewrites the serial number")) {
                 return *refused;
             }
             return set->device.Run([set](IVxAudioHidDev& device) { return RunSet(*set, device); });
         }});
}

}  // namespace cli
