// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/DevicePanel.h"
#include "cli/Commands.h"
#include "cli/JsonOutput.h"
#include "devlib/DeviceTables.h"
#include "devlib/Discovery.h"
#include "devlib/TextConvert.h"

namespace cli {

namespace {

// Fetches the HID interfaces once and shows them as a JSON array or as a table for people. RunList
// reports a failed listing before either form is begun. ToJson makes one object per interface,
// with null for an unread signature or unmatched type, while PrintTable follows its rows with
// notes chosen from what those rows held. An interface's role becomes a word in JSON and a
// one-character mark in the table.
const char* RoleText(trelvane::InterfaceRole role) {
    switch (role) {
        case trelvane::InterfaceRole::kDevice:
            return "device";
        case trelvane::InterfaceRole::kFurther:
            return "further";
        case trelvane::InterfaceRole::kBeyond:
            return "beyond";
        default:
            return "";
    }
}

nlohmann::ordered_json ToJson(const trelvane::InterfaceSummary& s) {
    nlohmann::ordered_json out;
    out["path"] = s.path;
    out["readable"] = s.readable;
    out["vendorId"] = s.vendorId;
    out["productId"] = s.productId;
    out["revision"] = s.versionNumber;
    out["serialNumber"] = trelvane::Utf16ToUtf8(s.serialNumber);
    out["board"] = s.board;
    out["usagePage"] = s.caps.usagePage;
    out["usage"] = s.caps.usage;
    out["featureReportLength"] = s.caps.featureReportLength;
    out["inputReportLength"] = s.caps.inputReportLength;
    out["outputReportLength"] = s.caps.outputReportLength;
    // Null means the signature was not read; one that was read but is empty stays an empty string,
    // so a script can tell the two apart.
    out["signature"] = s.signatureRead ? nlohmann::ordered_json(trelvane::Utf16ToUtf8(s.signature))
                                       : nlohmann::ordered_json(nullptr);
    out["deviceType"] = s.matchedType == VXDEV_ANY
                            ? nlohmann::ordered_json(nullptr)
                            : nlohmann::ordered_json(trelvane::DeviceTypeName(s.matchedType));
    out["role"] = RoleText(s.role);
    out["accessDenied"] = s.accessDenied;
    return out;
}

void PrintTable(const std::vector<trelvane::InterfaceSummary>& interfaces) {
    if (interfaces.empty()) {
        std::printf("No HID interface is present.\n");
        return;
    }
    bool denied = false;
    // The path column fits the longest path ("/dev/hidraw12#col2" is longer than "sim:1/0").
    int pathWidth = 12;
    for (const trelvane::InterfaceSummary& s : interfaces) {
        // The minimum is taken before narrowing to int. A longest path of 18 characters gives a
        // width of 18, one of 7 keeps 12. A path over 64 is still printed whole and shifts only
        // its own row.
        pathWidth = std::max(pathWidth, static_cast<int>(std::min<std::size_t>(s.path.size(), 64)));
    }
    // The two leading spaces stand over the mark and the space after it. The widths here must
    // match the row format below, where padding is partly literal: REV takes 6 plus a space, the
    // same as four digits and three spaces.
    std::printf("  %-*s %-9s %-6s %-11s %-14s %-8s %-12s %s\n", pathWidth, "PATH", "VID:PID", "REV",
                "USAGE", "FEAT/IN/OUT", "TYPE", "SERIAL", "SIGNATURE");
    for (const trelvane::InterfaceSummary& s : interfaces) {
        char mark = s.role == trelvane::InterfaceRole::kDevice    ? '*'
                    : s.role == trelvane::InterfaceRole::kFurther ? '+'
                    : s.role == trelvane::InterfaceRole::kBeyond  ? '-'
                                                                  : ' ';
        std::string lengths = std::to_string(s.caps.featureReportLength) + "/" +
                              std::to_string(s.caps.inputReportLength) + "/" +
                              std::to_string(s.caps.outputReportLength);
        std::string signature = s.signatureRead ? trelvane::Utf16ToUtf8(s.signature) : "-";
        std::string serial = s.serialNumber.empty() ? "-" : trelvane::Utf16ToUtf8(s.serialNumber);
        std::printf("%c %-*s %04X:%04X %04X   %04X:%04X   %-14s %-8s %-12s %s%s\n", mark, pathWidth,
                    s.path.c_str(), s.vendorId, s.productId, s.versionNumber, s.caps.usagePage,
                    s.caps.usage, lengths.c_str(), trelvane::DeviceTypeName(s.matchedType),
                    serial.c_str(), signature.c_str(), s.accessDenied ? "  (no access)" : "");
        // Remembered across rows, because one denied interface changes both the verdict and the
        // advice after the table.
        denied = denied || s.accessDenied;
    }
    const auto devices = std::count_if(interfaces.begin(), interfaces.end(), [](const auto& s) {
        return s.role == trelvane::InterfaceRole::kDevice;
    });
    // With access denied somewhere, a device may be present but unrecognised, so the table does
    // not claim there is none and goes on to the access advice instead.
    if (devices == 0 && !denied) {
        std::printf(
            "\nNo device found: none of these HID interfaces belongs to a device this tool "
            "works with.\n");
        return;
    }
    std::printf(
        "\n* a device, on the interface a connection finds it; + a further interface of it\n");
    if (devices > 1) {
        std::printf(
            "A command takes the first device; --serial SN or --path PATH chooses another.\n");
    }
    if (std::any_of(interfaces.begin(), interfaces.end(),
                    [](const auto& s) { return s.role == trelvane::InterfaceRole::kBeyond; })) {
        std::printf("- an interface of that device beyond the four a connection holds: not used\n");
    }
    if (denied) {
        // The advice is printed by explicit length, so it needs no terminating null.
        std::printf("(no access): this user may not open the device. %.*s\n",
                    static_cast<int>(trelvane::app::kUdevAdvice.size()),
                    trelvane::app::kUdevAdvice.data());
    }
}

int RunList(bool json) {
    std::vector<trelvane::InterfaceSummary> interfaces;
    VxStatus status = trelvane::ListInterfaces(interfaces);
    if (status != VXSTATUS_OK) {
        return ReportFailure("cannot list HID interfaces", status);
    }
    if (json) {
        // Made an array explicitly: a default JSON value is null, so an empty listing would print
        // null instead of [].
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& s : interfaces) {
            out.push_back(ToJson(s));
        }
        PrintJson(out);
    } else {
        PrintTable(interfaces);
    }
    return kExitOk;
}

}  // namespace

// `list`: every present HID interface and what the library makes of it.
void AddListCommand(CLI::App& app, Commands& commands) {
    // The parser writes the flag through a reference after this function has returned, so the
    // value lives on the heap and the command's callback shares its ownership.
    auto json = std::make_shared<bool>(false);
    auto* command =
        app.add_subcommand("list", "List the HID interfaces and the devices they match");
    command->add_flag("--json", *json, "Print a JSON array");
    commands.push_back({command, [json] { return RunList(*json); }});
}

}  // namespace cli
