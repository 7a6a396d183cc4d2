// SPDX-License-Identifier: MIT
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "app/core/FirmwareWorkflow.h"
#include "cli/Commands.h"
#include "cli/DeviceConnection.h"
#include "cli/FlashAccess.h"
#include "cli/JsonOutput.h"
#include "devlib/TextConvert.h"
#include "devlib/flash/SfsImage.h"
#include "platform/Unicode.h"

namespace cli {

namespace {

struct SfsInfoOptions {
    std::string image;
    bool json = false;
};

// An extent goes out as its raw first block and block count. Items of no blocks stay in the JSON,
// while PrintExtent drops them from the text output, so a reader of the JSON must test count
// before using first.
nlohmann::ordered_json Extent(const SfsExtent& e) {
    return {{"first", e.first}, {"count", e.count}};
}

nlohmann::ordered_json Map(const SfsPartitionMap& m) {
    return {{"rom", Extent(m.rom)},         {"image", Extent(m.image)},
            {"chunk", Extent(m.chunk)},     {"uart", Extent(m.uart)},
            {"i2c", Extent(m.i2c)},         {"encapsulation", Extent(m.encapsulation)},
            {"padding", Extent(m.padding)}, {"end", Extent(m.end)},
            {"fileCount", m.fileCount}};
}

// Builds the one JSON object that both `sfs info --json` and `check --json` print, so a change of
// its keys shows in both commands. It is also called for a refused image. The caller clears info
// first, so fields the library did not fill in come out as zeros next to the failing status, and a
// reader has to look at status before trusting the rest.
nlohmann::ordered_json Json(VxStatus status, const SfsImageInfo& info) {
    // Created as an array explicitly: a default JSON value would be printed as null, not as [], if
    // there were no locations to add.
    nlohmann::ordered_json locations = nlohmann::ordered_json::array();
    for (std::uint16_t word : info.header.locations) {
        locations.push_back(word);
    }
    // The JSON type is the ordered one, so the keys are printed in the order written here. The two
    // Map results are objects, not name and value pairs, so the braces around them make an array
    // indexed by partition number.
    return {{"status", status},
            {"statusText", VxGetStatusText(static_cast<std::uint32_t>(status))},
            {"flags", info.flags},
            {"version", info.version},
            {"partitions", info.partitions},
            {"headerCount", info.headerCount},
            {"partitionSize", info.partitionSize},
            {"sfsSize", info.sfsSize},
            {"map", {Map(info.map[0]), Map(info.map[1])}},
            {"header",
             {{"version", info.header.version},
              {"isTamsin", info.header.isTamsin},
              {"isSable", info.header.isSable},
              {"locations", locations}}},
            {"firstProtectedBlock", info.firstProtectedBlock},
            {"protectedBlocks", info.protectedBlocks},
            {"protectedFiles", info.protectedFiles}};
}

// The full flag is tested first and wins if both flags are set; "complete" is what remains when
// neither is set.
const char* Kind(const SfsImageInfo& info) {
    if ((info.flags & SFS_IMAGE_FULL) != 0) {
        return "full";
    }
    return (info.flags & SFS_IMAGE_PARTIAL) != 0 ? "partial" : "complete";
}

// Items of no blocks are left out (the second partition of a partial image carries the first
// one's absent items moved by the partition size).
void PrintExtent(const char* name, const SfsExtent& e) {
    // The end is printed inclusive: first 16 and count 4 give "blocks 16 to 19". A count of 0 has
    // no last block, and the subtraction would then name a block before the first.
    if (e.count != 0) {
        std::printf("    %-14s blocks %u to %u\n", name, e.first, e.first + e.count - 1U);
    }
}

// A refused image: "WHAT: FILE: what is wrong with it: STATUS TEXT (status N)".
int ReportImageFailure(const std::string& what, const std::string& path, VxStatus status) {
    // The problem text may be empty for a status that has no description of its own; its separator
    // is then left out too, and the message ends with the path before ReportFailure adds the
    // status.
    const std::string problem = trelvane::app::ImageFileProblem(status);
    return ReportFailure(what + ": " + path + (problem.empty() ? "" : ": " + problem), status);
}

// Called only after the library accepted the image, so the fields are not checked here. The layout
// name depends on isSable alone: any nonzero value gives "Sable", and zero gives "Tamsin" without
// a look at isTamsin.
void PrintText(const SfsImageInfo& info) {
    std::printf("SFS image: %s, %s layout, version 0x%08X\n", Kind(info),
                info.header.isSable != 0 ? "Sable" : "Tamsin", info.version);
    std::printf("SFS size: %u blocks; %u header(s), %u partition(s) of %u blocks\n", info.sfsSize,
                info.headerCount, info.partitions, info.partitionSize);
    // Both map entries are printed whatever info.partitions says; an entry without any blocks
    // shrinks to its heading line, because PrintExtent prints nothing for empty items.
    for (unsigned i = 0; i < 2; ++i) {
        const SfsPartitionMap& m = info.map[i];
        std::printf("  partition %u: %u file(s)\n", i, m.fileCount);
        PrintExtent("ROM boot", m.rom);
        PrintExtent("image", m.image);
        PrintExtent("chunk", m.chunk);
        PrintExtent("UART boot", m.uart);
        PrintExtent("I2C boot", m.i2c);
        PrintExtent("encapsulation", m.encapsulation);
        PrintExtent("padding", m.padding);
        PrintExtent("end", m.end);
    }
    std::printf("Protected: %u file(s) in %u blocks from block %u\n", info.protectedFiles,
                info.protectedBlocks, info.firstProtectedBlock);
}

int RunInfo(const SfsInfoOptions& options) {
    // Checked before the library sees the path, so a file that cannot be used is refused with its
    // own exit code and not with an image status. No JSON is printed in that case.
    if (std::optional<int> refused = RefuseUnusableFile(
            "sfs info", platform::PathFromUtf8(options.image), platform::FileAccess::kRead)) {
        return *refused;
    }
    SfsImageInfo info{};
    const std::u16string path = trelvane::Utf8ToUtf16(options.image);
    const VxStatus status = HandleImageFile(path.c_str(), &info);
    // With --json the object is printed for good and bad images alike and no separate failure
    // message follows; the failure then shows in the object's status and in the exit code of the
    // last line.
    if (options.json) {
        PrintJson(Json(status, info));
    } else if (status == VXSTATUS_OK) {
        PrintText(info);
    } else {
        return ReportImageFailure("sfs info", options.image, status);
    }
    return status == VXSTATUS_OK ? kExitOk : kExitFailure;
}

}  // namespace

// The `check` command's part for SFS images. It makes the same library call as RunInfo and prints
// the same JSON, but its text output is a single line on the size of the file. It stands outside
// the unnamed namespace because code in other files is meant to call it.
int CheckSfsImage(const std::string& path, bool json) {
    if (std::optional<int> refused = RefuseUnusableFile("check", platform::PathFromUtf8(path),
                                                        platform::FileAccess::kRead)) {
        return *refused;
    }
    SfsImageInfo info{};
    const std::u16string widePath = trelvane::Utf8ToUtf16(path);
    const VxStatus status = HandleImageFile(widePath.c_str(), &info);
    if (json) {
        PrintJson(Json(status, info));
    } else if (status == VXSTATUS_OK) {
        // The overload with an error code is used so that a failing size query does not throw out
        // of the command.
        std::error_code error;
        const auto bytes = std::filesystem::file_size(platform::PathFromUtf8(path), error);
        // Whole blocks only: the division drops a remainder, so a file of one block and a few
        // bytes more counts as 1 block, printed without the plural s.
        const std::uintmax_t blocks = bytes / SFS_BLOCKSIZE;
        std::printf("Firmware file syntax is OK (%ju bytes in %ju block%s)\n", bytes, blocks,
                    blocks == 1 ? "" : "s");
    } else {
        return ReportImageFailure("check", path, status);
    }
    return status == VXSTATUS_OK ? kExitOk : kExitFailure;
}

namespace {

struct SfsPlanOptions {
    std::string image;
    bool verify = false;
    bool json = false;
    DeviceChoice device;
};

// Turns the plan into JSON whether or not planning succeeded, so RunPlan can call it before it
// looks at the status. Only the first stepCount steps and rangeCount ranges are read, since the
// arrays in the plan may have room for more.
nlohmann::ordered_json PlanJson(const trelvane::app::ImagePlan& planned) {
    const SfsUpgradePlan& plan = planned.plan;
    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    for (std::uint32_t i = 0; i < plan.stepCount; ++i) {
        steps.push_back(plan.steps[i]);
    }
    nlohmann::ordered_json ranges = nlohmann::ordered_json::array();
    for (std::uint32_t i = 0; i < plan.rangeCount; ++i) {
        const SfsCopyRange& r = plan.ranges[i];
        ranges.push_back({{"sourceFirst", r.sourceFirst},
                          {"sourceCount", r.sourceCount},
                          {"aFirst", r.aFirst},
                          {"aCount", r.aCount},
                          {"bFirst", r.bFirst},
                          {"bCount", r.bCount}});
    }
    // The status goes in first and the problem only when there is one, so a missing "problem" key
    // means that no description was given, not that the plan succeeded.
    nlohmann::ordered_json json = {{"status", planned.status}};
    if (!planned.problem.empty()) {
        json["problem"] = planned.problem;
    }
    // Merged last, so that an optional problem stands directly behind the status in the ordered
    // output.
    json.update(
        {{"type", plan.type}, {"steps", steps}, {"ranges", ranges}, {"blocks", plan.blocks}});
    return json;
}

void PrintPlan(const trelvane::app::ImagePlan& planned) {
    const SfsUpgradePlan& plan = planned.plan;
    std::printf("Upgrade type %u: %u blocks to move\nSteps:", plan.type, plan.blocks);
    for (std::uint32_t i = 0; i < plan.stepCount; ++i) {
        std::printf(" 0x%03X", plan.steps[i]);
    }
    std::printf("\n");
    for (std::uint32_t i = 0; i < plan.rangeCount; ++i) {
        const SfsCopyRange& r = plan.ranges[i];
        // Block ranges are printed inclusive, so a range has to hold at least one source block.
        // With sourceFirst 32, sourceCount 8, aFirst 64 and aCount 8 the line reads "Image blocks
        // 32-39 -> flash blocks 64-71".
        std::printf("Image blocks %u-%u", r.sourceFirst, r.sourceFirst + r.sourceCount - 1U);
        // Each destination is optional on its own: a count of 0 means that the range is not copied
        // there, and the line then shows only the other one.
        if (r.aCount != 0) {
            std::printf(" -> flash blocks %u-%u", r.aFirst, r.aFirst + r.aCount - 1U);
        }
        if (r.bCount != 0) {
            std::printf(" -> flash blocks %u-%u (partition 1)", r.bFirst, r.bFirst + r.bCount - 1U);
        }
        std::printf("\n");
    }
}

// The plan of an upgrade (or with --verify a verification) of the connected device from the
// image, without running it.
int RunPlan(const SfsPlanOptions& options) {
    if (std::optional<int> refused = RefuseUnusableFile(
            "sfs plan", platform::PathFromUtf8(options.image), platform::FileAccess::kRead)) {
        return *refused;
    }
    return options.device.Run([&](IVxAudioHidDev& device) {
        // Tested before planning, so another device family gets a plain message and not a failure
        // from deep within the planning.
        if (!IsVx6620(device)) {
            return ReportFailure("SFS images are for VX6620 devices only",
                                 VXSTATUS_INVALID_DEVICE_TYPE);
        }
        // The choice of flags is the only difference between planning an upgrade and planning a
        // verification; everything after it is shared.
        const std::uint32_t flags =
            options.verify ? trelvane::app::kVerifyFlags : trelvane::app::kUpgradeFlags;
        const trelvane::app::ImagePlan planned =
            trelvane::app::PlanImageOperation(device, options.image, flags, false);
        // Unlike `sfs info`, a failure with --json prints the object and still goes on to the
        // failure report below. Without --json a failed plan prints nothing here, so half-filled
        // steps are not shown.
        if (options.json) {
            PrintJson(PlanJson(planned));
        } else if (planned.status == VXSTATUS_OK) {
            PrintPlan(planned);
        }
        if (planned.status == VXSTATUS_OK) {
            return kExitOk;
        }
        // Without a problem text the message says only that there is no plan, since nothing is
        // known then that would put the blame on the image.
        const std::string what =
            "sfs plan: " + options.image +
            (planned.problem.empty() ? ": no plan"
                                     : ": the image cannot be used: " + planned.problem);
        return ReportFailure(what, planned.status);
    });
}

}  // namespace

// `sfs info IMAGE [--json]`: the layout of a VX6620 flash image as the library reads it;
// `sfs plan IMAGE [--verify] [--json]`: what an upgrade from it would do on the device.
void AddSfsCommands(CLI::App& app, Commands& commands) {
    auto* sfs = app.add_subcommand(
        "sfs",
        "SFS flash images (.sfs) and the file system in a VX6620's flash: examine "
        "them, plan an upgrade, list, copy, store and delete files");
    // `sfs` does nothing by itself: exactly one of its subcommands has to be given.
    sfs->require_subcommand(1);
    // CLI11 keeps references to these fields and fills them in while parsing, after this function
    // has returned. The shared pointer held by the command's callback keeps them alive until then.
    auto options = std::make_shared<SfsInfoOptions>();
    auto* info = sfs->add_subcommand("info", "Show the layout of an SFS image");
    info->add_option("IMAGE", options->image, "SFS image file")->required();
    info->add_flag("--json", options->json, "Print one JSON object");
    commands.push_back({info, [options] { return RunInfo(*options); }});

    // A separate options object, so that the IMAGE and --json of `plan` do not share storage with
    // those of `info`.
    auto plan = std::make_shared<SfsPlanOptions>();
    auto* planCommand = sfs->add_subcommand(
        "plan", "Show how an upgrade from IMAGE would go on the device, without running it");
    planCommand->add_option("IMAGE", plan->image, "SFS image file")->required();
    planCommand->add_flag("--verify", plan->verify, "The plan of a verification instead");
    planCommand->add_flag("--json", plan->json, "Print one JSON object");
    plan->device.AddOption(planCommand);
    commands.push_back({planCommand, [plan] { return RunPlan(*plan); }});
    // The file commands go under the same `sfs` command, so they count towards its one required
    // subcommand.
    AddSfsFileCommands(*sfs, commands);
}

}  // namespace cli
