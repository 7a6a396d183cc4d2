// SPDX-License-Identifier: MIT
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "app/core/DevicePanel.h"
#include "cli/Commands.h"
#include "cli/DeviceConnection.h"
#include "cli/JsonOutput.h"
#include "devlib/DeviceTables.h"
#include "devlib/TextConvert.h"

namespace cli {

namespace {

using trelvane::Utf16ToUtf8;
using trelvane::app::DevicePanel;
using trelvane::app::PanelItem;

struct InfoOptions {
    bool json = false;
    bool bridge = false;
    DeviceChoice device;
};

void PrintText(const DevicePanel& panel) {
    constexpr int kLabelWidth = 19;
    auto line = [](const std::string& label, const std::string& text) {
        if (text.empty()) {
            std::printf("%s\n", label.c_str());
        } else {
            std::printf("%-*s %s\n", kLabelWidth, label.c_str(), text.c_str());
        }
    };
    line("Device type:", trelvane::DeviceTypeName(panel.deviceType));
    for (PanelItem item : trelvane::app::PanelItems()) {
        line(Utf16ToUtf8(trelvane::app::PanelLabel(item)), Utf16ToUtf8(panel[item].text));
    }
    line("Status:", Utf16ToUtf8(trelvane::app::StatusLineText(panel)));
}

// The panel's number items as numbers (the identifiers' text is hexadecimal), null where the
// panel shows none; every other item as its text.
nlohmann::ordered_json ItemJson(PanelItem item, const std::string& text) {
    switch (item) {
        case PanelItem::kVendorId:
        case PanelItem::kProductId:
        case PanelItem::kRevision:
            return NumberOrNull(text, 16);
        case PanelItem::kConfiguration:
            return NumberOrNull(text, 10);
        default:
            return text;
    }
}

void PrintJson(const DevicePanel& panel) {
    nlohmann::ordered_json out;
    for (PanelItem item : trelvane::app::PanelItems()) {
        out[std::string(trelvane::app::PanelKey(item))] =
            ItemJson(item, Utf16ToUtf8(panel[item].text));
        if (item == PanelItem::kMemorySize) {
            // The size the text shows: none where it says "Unknown" (also behind a bridge).
            const bool shown =
                panel.memorySize >= 0 && panel[item].text != trelvane::app::FormatMemorySize(-1);
            out["memorySizeBytes"] =
                shown ? nlohmann::ordered_json(panel.memorySize) : nlohmann::ordered_json(nullptr);
        }
    }
    out["status"] = panel.status;
    out["statusText"] = Utf16ToUtf8(trelvane::app::StatusLineText(panel));
    out["deviceType"] = trelvane::DeviceTypeName(panel.deviceType);
    cli::PrintJson(out);
}

}  // namespace

// `info [--json]`: what the device says about itself, item by item as the Trelvane dialog's
// device-information panel shows it, and the panel's status line.
void AddInfoCommand(CLI::App& app, Commands& commands) {
    auto options = std::make_shared<InfoOptions>();
    auto* command = app.add_subcommand("info", "Show what the device says about itself");
    command->add_flag("--json", options->json, "Print one JSON object");
    command->add_flag("--bridge", options->bridge,
                      "As the panel shows a VX441x codec behind a VX6620's I2C bridge");
    options->device.AddOption(command);
    commands.push_back(
        {command, [options] {
             return options->device.Run([&](IVxAudioHidDev& device) {
                 if (std::optional<int> refused =
                         options->bridge ? RefuseWithoutBridgedCodec(device) : std::nullopt) {
                     return *refused;
                 }
                 const DevicePanel panel = trelvane::app::ReadDevicePanel(device, options->bridge);
                 options->json ? PrintJson(panel) : PrintText(panel);
                 return kExitOk;
             });
         }});
}

}  // namespace cli
