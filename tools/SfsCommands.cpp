// SPDX-License-Identifier: MIT
#include "tools/SfsCommands.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Result.h"
#include "sim/SfsBuilder.h"
#include "sim/SpiFlash.h"
#include "tools/OutputFile.h"

namespace tools {

// What one subcommand was given; what is not given keeps the image's default.
struct SfsImageOptions {
    // The one field without an empty state, since its option is required.
    std::string output;
    std::optional<std::size_t> size;
    std::optional<std::string> layout;
    std::optional<std::uint32_t> sfsVersion;
    std::optional<std::uint32_t> identification;
    std::optional<unsigned> headers;
    // Only the sfs subcommand has an option for this; for flash it stays empty and the default
    // specification's kind holds.
    std::optional<std::string> kind;
    std::optional<std::uint16_t> sfsBlocks;
    std::optional<std::uint16_t> partitionBlocks;
    std::optional<std::uint16_t> imageBlocks;
    std::optional<std::uint16_t> chunkBlocks;
    // This and the file lists are kept as raw text and taken apart only in ApplyItems, so mistakes
    // in them are reported after parsing, through Refuse.
    std::optional<std::string> bootloaders;
    std::optional<std::string> files;
    std::optional<std::string> protectedFiles;
    std::optional<std::string> firmwareVersion;
    std::optional<std::uint32_t> seed;
};

// Each subcommand has a record of its own, so that the same option names can be bound twice
// without one overwriting the other. Callers know this type only by its forward declaration and
// pass it back to RunSfsCommands unopened.
struct SfsCommandLine {
    SfsImageOptions sfs;
    SfsImageOptions flash;
};

namespace {

using sim::Error;
using sim::Result;

// The parts are views into the text, which must outlive them. An empty text gives no parts and a
// comma at the end adds none, but one at the start or a doubled one gives an empty part:
// "uart,,rom" becomes "uart", "" and "rom".
std::vector<std::string_view> SplitList(std::string_view text) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        parts.push_back(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return parts;
}

// "CFG0:2,EQ01:1" (ID:BLOCKS pairs) or "none".
Result<std::vector<sim::SfsFile>> ParseFiles(std::string_view option, std::string_view text) {
    std::vector<sim::SfsFile> files;
    if (text == "none") {
        return files;
    }
    for (std::string_view item : SplitList(text)) {
        const std::size_t colon = item.find(':');
        // An item without a colon gets an empty count and is refused below along with a missing
        // number.
        const std::string_view count =
            colon == std::string_view::npos ? std::string_view{} : item.substr(colon + 1);
        std::uint32_t blocks = 0;
        const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), blocks);
        // from_chars stops at the first character that is no digit, so the end is compared as
        // well: "CFG0:2x" parses as 2 but is refused. The upper bound of 65535 makes the narrowing
        // to 16 bits below lossless; a number too large even for 32 bits is caught through ec.
        if (count.empty() || ec != std::errc{} || end != count.data() + count.size() ||
            blocks == 0 || blocks > 0xFFFF) {
            return Error{std::string(option) +
                         " takes ID:BLOCKS pairs joined by commas (blocks 1 to 65535), or none; "
                         "not \"" +
                         std::string(item) + "\""};
        }
        files.push_back({std::string(item.substr(0, colon)), static_cast<std::uint16_t>(blocks)});
    }
    return files;
}

// "uart,i2c,rom" in any choice and order, or "none".
Result<> ApplyBootloaders(std::string_view text, sim::SfsSpec& spec) {
    // All three are cleared first, so the list replaces the default choice instead of adding to
    // it: "rom" alone turns uart and i2c off. An empty text therefore has the same effect as
    // "none".
    spec.romBootloader = spec.uartBootloader = spec.i2cBootloader = false;
    if (text == "none") {
        return sim::Success();
    }
    for (std::string_view name : SplitList(text)) {
        // Points at the flag to set. An unknown name gives null, and so does an empty part left by
        // a stray comma, which turns it into an error.
        bool* which = name == "rom"    ? &spec.romBootloader
                      : name == "uart" ? &spec.uartBootloader
                      : name == "i2c"  ? &spec.i2cBootloader
                                       : nullptr;
        if (which == nullptr) {
            return Error{"--bootloaders takes uart, i2c and rom joined by commas, or none; not \"" +
                         std::string(name) + "\""};
        }
        *which = true;
    }
    return sim::Success();
}

// Copies a value only if its option was given, so what the default specification holds survives
// otherwise. The cast lets the field's type differ from the option's.
template <typename T, typename U>
void Take(const std::optional<T>& given, U& into) {
    if (given.has_value()) {
        into = static_cast<U>(*given);
    }
}

// Overlays the options that describe the image's items. It may fail after some fields have already
// changed, which does no harm because Spec works on its own copy and drops it on an error.
Result<> ApplyItems(const SfsImageOptions& o, sim::SfsSpec& spec) {
    Take(o.imageBlocks, spec.imageBlocks);
    Take(o.chunkBlocks, spec.chunkBlocks);
    Take(o.seed, spec.seed);
    if (o.bootloaders.has_value()) {
        if (Result<> applied = ApplyBootloaders(*o.bootloaders, spec); !applied.Ok()) {
            return applied;
        }
    }
    // The pairs hold references, so assigning to the second member below changes the specification
    // itself. The names beneath must stay in the same order, as the index picks both the list and
    // the option named in the error.
    const std::pair<const std::optional<std::string>&, std::vector<sim::SfsFile>&> lists[] = {
        {o.files, spec.files}, {o.protectedFiles, spec.protectedFiles}};
    const char* names[] = {"--files", "--protected-files"};
    for (std::size_t i = 0; i < 2; ++i) {
        if (!lists[i].first.has_value()) {
            continue;
        }
        Result<std::vector<sim::SfsFile>> files = ParseFiles(names[i], *lists[i].first);
        if (!files.Ok()) {
            // The two Result types differ, so the message is carried over into a new Error.
            return Error{files.ErrorMessage()};
        }
        // Replaces the default list as a whole. "none" gives an empty list here, unlike an option
        // that was not given, which is skipped above and leaves the default files.
        lists[i].second = std::move(files).Value();
    }
    if (o.firmwareVersion.has_value()) {
        const auto version = sim::ParseFirmwareVersion(*o.firmwareVersion);
        if (!version.has_value()) {
            return Error{"--firmware-version must read like 3.3.0.0"};
        }
        spec.firmwareVersion = *version;
    }
    return sim::Success();
}

// Takes the default specification by value and lays the given options over it, so the caller gets
// either a complete specification or an error.
Result<sim::SfsSpec> Spec(const SfsImageOptions& o, sim::SfsSpec spec) {
    if (o.layout.has_value()) {
        // The parser lets only the listed names through, so the last branch here and for the kind
        // below stands for the one name that remains.
        spec.layout = *o.layout == "sable" ? sim::SfsLayout::kSable : sim::SfsLayout::kTamsin;
    }
    if (o.kind.has_value()) {
        spec.kind = *o.kind == "full"       ? sim::SfsKind::kFull
                    : *o.kind == "complete" ? sim::SfsKind::kComplete
                                            : sim::SfsKind::kPartial;
    }
    Take(o.sfsVersion, spec.version);
    Take(o.identification, spec.identification);
    Take(o.headers, spec.headers);
    Take(o.sfsBlocks, spec.sfsBlocks);
    Take(o.partitionBlocks, spec.partitionBlocks);
    if (Result<> items = ApplyItems(o, spec); !items.Ok()) {
        return Error{items.ErrorMessage()};
    }
    return spec;
}

int Refuse(const std::string& message) {
    std::cerr << "trelvane-mkimage: " << message << '\n';
    return 2;
}

// The image for the flash the options name (4 MiB unless --size says otherwise).
int WriteImage(const SfsImageOptions& o, bool flash) {
    // The size is settled and checked first because the default specification is derived from it.
    // For a flash image it is also the length to build; for an SFS image it has no other use here.
    const std::size_t size = o.size.value_or(sim::kDefaultFlashSize);
    if (Result<> valid = sim::CheckFlashSize(size); !valid.Ok()) {
        return Refuse("--size: " + valid.ErrorMessage());
    }
    Result<sim::SfsSpec> spec =
        Spec(o, flash ? sim::DefaultFlashSpec(size) : sim::DefaultUpgradeSpec(size));
    if (!spec.Ok()) {
        return Refuse(spec.ErrorMessage());
    }
    // The image is built completely in memory, so options that fail at this stage end with status
    // 2 before the output file is opened.
    Result<std::vector<std::uint8_t>> image =
        flash ? sim::BuildFlashContents(spec.Value(), size) : sim::BuildSfsImage(spec.Value());
    if (!image.Ok()) {
        return Refuse(image.ErrorMessage());
    }
    return WriteBytes(o.output, image.Value());
}

// Shared by both subcommands, each with its own record. The fields are optionals that start empty,
// so the defaults can only be given in the help texts, which have to be kept in step with the
// default specifications by hand.
void AddSpecOptions(CLI::App& command, SfsImageOptions& o) {
    command.add_option("-o,--output", o.output, "File to write")->required();
    command.add_option("--layout", o.layout, "Header layout: tamsin (default) or sable")
        ->check(CLI::IsMember({"tamsin", "sable"}));
    command.add_option("--sfs-version", o.sfsVersion,
                       "Layout version; from 0x00030000 on partitioned");
    command.add_option("--identification", o.identification,
                       "The header's second identification word (default 1)");
    command.add_option("--headers", o.headers, "1 or 2 headers (two: two partitions)");
    command.add_option("--sfs-blocks", o.sfsBlocks, "SFS size in blocks (default: the flash's)");
    command.add_option("--partition-blocks", o.partitionBlocks, "Blocks per partition (128)");
    command.add_option("--image-blocks", o.imageBlocks, "Blocks of the IMAGE item (48)");
    command.add_option("--chunk-blocks", o.chunkBlocks, "Blocks of the CHUNK item (8; 0: none)");
    command.add_option("--bootloaders", o.bootloaders,
                       "BOOT items: uart, i2c, rom joined by commas, or none (uart,i2c)");
    command.add_option("--files", o.files,
                       "FILE items as ID:BLOCKS joined by commas, or none (CFG0:2,EQ01:1)");
    command.add_option("--protected-files", o.protectedFiles,
                       "FILE items behind the partitions, as --files (none)");
    command.add_option("--firmware-version", o.firmwareVersion,
                       "Firmware version the IMAGE item carries, A.B.C.D");
    command.add_option("--seed", o.seed, "Seed of the block contents");
}

}  // namespace

// The options keep references into the record returned here, so the caller has to hold it through
// the parse and pass the same one to RunSfsCommands.
std::shared_ptr<SfsCommandLine> AddSfsCommands(CLI::App& app) {
    auto commands = std::make_shared<SfsCommandLine>();
    CLI::App* sfs = app.add_subcommand(
        "sfs",
        "An SFS image file (default: the partial upgrade image of the simulated VX6620's flash, "
        "version 0x00030100, firmware 3.3.0.0, seed 2)");
    AddSpecOptions(*sfs, commands->sfs);
    sfs->add_option("--kind", commands->sfs.kind, "full, complete or partial (default partial)")
        ->check(CLI::IsMember({"full", "complete", "partial"}));
    sfs->add_option("--size", commands->sfs.size,
                    "Bytes of the flash the image is made for (default 4 MiB)");
    CLI::App* flash = app.add_subcommand(
        "flash",
        "A flash image for --simulate vx6620,flash=FILE (default: the simulated VX6620's new "
        "flash, version 0x00030000, firmware 3.2.0.1, seed 1)");
    AddSpecOptions(*flash, commands->flash);
    flash->add_option("--size", commands->flash.size,
                      "Bytes of flash, a power of two from 64 KiB to 16 MiB (default 4 MiB)");
    return commands;
}

// To be called after the parse, as it asks the parser which subcommand was named. The flag handed
// to WriteImage selects both the default specification and the builder.
std::optional<int> RunSfsCommands(const CLI::App& app, const SfsCommandLine& commands) {
    if (app.got_subcommand("sfs")) {
        return WriteImage(commands.sfs, false);
    }
    if (app.got_subcommand("flash")) {
        return WriteImage(commands.flash, true);
    }
    return std::nullopt;
}

}  // namespace tools
