#include <cstdint>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/Commands.h"
#include "devlib/VxStatus.h"
#include "devlib/s37/HandleS37Records.h"

namespace cli {

namespace {

struct CheckOptions {
    std::string file;
    bool json = false;
};

nlohmann::ordered_json ToJson(const S37ScanResult& scan) {
    const S37ReadResult& r = scan.read;
    nlohmann::ordered_json out;
    out["status"] = r.status;
    out["statusText"] = VxGetStatusText(static_cast<std::uint32_t>(r.status));
    out["s3Records"] = r.counts.s3Records;
    out["s7Records"] = r.counts.s7Records;
    out["dataBytes"] = r.counts.dataBytes;
    out["highestAddress"] = r.counts.highestAddress;
    out["chunks"] = nlohmann::ordered_json::array();
    for (const S37ChunkSpan& chunk : scan.outline) {
        out["chunks"].push_back({{"address", chunk.address}, {"length", chunk.length}});
    }
    if (r.status != VXSTATUS_OK) {
        out["failedLine"] = r.failedLine;
        out["message"] = r.message;
    }
    return out;
}

void PrintText(const S37ScanResult& scan) {
    const S37ReadResult& r = scan.read;
    if (r.status == VXSTATUS_OK) {
        std::printf(
            "Firmware file syntax is OK (%u bytes in %u records; the highest address: 0x%X)\n",
            r.counts.dataBytes, r.counts.s3Records, r.counts.highestAddress);
        return;
    }
    std::printf("Invalid firmware file (error: %s)\n",
                VxGetStatusText(static_cast<std::uint32_t>(r.status)));
    if (r.failedLine != 0) {
        std::printf("  line %u: %s\n", r.failedLine, r.message.c_str());
    } else if (!r.message.empty()) {
        std::printf("  %s\n", r.message.c_str());
    }
}

int RunCheck(const CheckOptions& options) {
    // Outlined rather than gathered: the chunks of a file of any size are listed.
    S37ScanResult scan = ScanS37File(options.file, 0, true);
    if (options.json) {
        std::cout << ToJson(scan).dump(2) << '\n';
    } else {
        PrintText(scan);
    }
    return scan.read.status == VXSTATUS_OK ? kExitOk : kExitFailure;
}

}  // namespace

// `check FILE`: reads an S-record file and reports whether its syntax is sound.
void AddCheckCommand(CLI::App& app, Commands& commands) {
    auto options = std::make_shared<CheckOptions>();
    auto* command =
        app.add_subcommand("check", "Check the syntax of an S-record firmware file (.ptc, .s37)");
    command->add_option("FILE", options->file, "Firmware file")->required();
    command->add_flag("--json", options->json, "Print the outcome as one JSON object");
    commands.push_back({command, [options] { return RunCheck(*options); }});
}

}  // namespace cli
