// SPDX-License-Identifier: MIT
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "devlib/VxStatus.h"
#include "platform/Arguments.h"
#include "platform/Unicode.h"
#include "platform/Version.h"
#include "tools/FirmwareImage.h"
#include "tools/OutputFile.h"
#include "tools/S37Writer.h"
#include "tools/SfsCommands.h"

namespace {

// The command line becomes one record of options per subcommand, and the record of the subcommand
// that was named then drives a writer. Run binds the records' fields to options, parses, and only
// afterwards hands a record on, so the writers see values that have passed the options' own
// checks. Checks that need a lookup or the whole specification are made in the writers before an
// output file is opened. Exit status 2 stands for options that make no file, 1 for a failed write
// or exhausted memory, and 0 for success.
struct S37Options {
    std::string output;
    tools::S37FileLayout layout;
};

// Large writes keep system calls rare on files of hundreds of megabytes.
constexpr std::size_t kOutputBufferSize = 1 << 20;

int WriteS37(const S37Options& options) {
    // Declared before the stream, so it is destroyed after it: the stream uses this memory until
    // its own destructor has closed the file.
    auto buffer = std::make_unique_for_overwrite<char[]>(kOutputBufferSize);
    std::ofstream out;
    // The buffer is set before the file is opened, because libstdc++ ignores pubsetbuf on a file
    // that is already open.
    out.rdbuf()->pubsetbuf(buffer.get(), kOutputBufferSize);
    out.open(platform::PathFromUtf8(options.output), std::ios::binary);
    if (!tools::WriteS37File(out, options.layout)) {
        std::cerr << "trelvane-mkimage: cannot write " << options.output << '\n';
        return 1;
    }
    return 0;
}

struct FirmwareOptions {
    std::string output;
    std::string family;
    std::string kind = "patch";
    std::string patchVersion = "02-00-00";
    tools::FirmwareSpec spec;
    std::string serial;
    unsigned layoutVersion = 3;
    // Stays empty unless the option is given, so that the specification keeps its own default,
    // which differs between families.
    std::optional<unsigned> applicationStatus;
};

struct EepromOptions {
    std::string output;
    std::string family;
    std::string serial = "SIM0001";
};

// Widens character by character, which is a correct conversion for ASCII only. CheckSerial refuses
// other bytes on the command line before they get here.
std::u16string Ascii16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Completes the specification in place: the parser has already stored the numeric options in
// options.spec, and this adds the fields that need a lookup, a conversion or a narrower type. The
// order matters, since CheckFirmwareSpec has to see the finished specification and the output is
// opened only after it has passed.
int WriteFirmware(FirmwareOptions& options) {
    tools::FirmwareSpec& spec = options.spec;
    // The lookup gives null for an unknown name, and the pointer goes into the specification as it
    // is; CheckFirmwareSpec runs before the file is written.
    spec.family = tools::FindImageFamily(options.family);
    // The option accepts only "full" and "patch", so whatever is not "full" is "patch".
    spec.kind = options.kind == "full" ? tools::FirmwareKind::kFull : tools::FirmwareKind::kPatch;
    const auto version = tools::ParsePatchVersion(options.patchVersion);
    if (!version.has_value()) {
        std::cerr << "trelvane-mkimage: --patch-version must read like 01-02-00\n";
        return 2;
    }
    spec.patchVersion = *version;
    // An empty text means that the option was not given, as CheckSerial refuses an empty one; the
    // specification's own template then stays.
    if (!options.serial.empty()) {
        spec.serialTemplate = Ascii16(options.serial);
    }
    // The option's range check keeps the value within 0 to 255, so the narrowing loses nothing.
    // The same holds for the application status below.
    spec.layoutVersion = static_cast<std::uint8_t>(options.layoutVersion);
    if (options.applicationStatus.has_value()) {
        spec.applicationStatus = static_cast<std::uint8_t>(*options.applicationStatus);
    }
    if (std::optional<std::string> problem = tools::CheckFirmwareSpec(spec)) {
        std::cerr << "trelvane-mkimage: " << *problem << '\n';
        return 2;
    }
    return tools::WriteOutput(
        options.output, [&](std::ostream& out) { return tools::WriteFirmwareFile(out, spec); });
}

// Unlike WriteFirmware, this tests the family itself, because the image is built from a reference
// to it. The image is complete in memory before the output is opened.
int WriteEeprom(const EepromOptions& options) {
    const tools::ImageFamily* family = tools::FindImageFamily(options.family);
    if (family == nullptr) {
        std::cerr << "trelvane-mkimage: EEPROM images are made for "
                  << tools::ImageFamilyList(false) << '\n';
        return 2;
    }
    const std::vector<std::uint8_t> image =
        tools::BuildEepromImage(*family, Ascii16(options.serial));
    return tools::WriteBytes(options.output, image);
}

// Serial numbers of the images: printable ASCII without commas.
std::string CheckSerial(const std::string& text) {
    // The lower bound also refuses UTF-8 bytes where char is signed, since they are negative
    // there; where char is unsigned, the upper bound does it. A comma is printable, so it needs a
    // test of its own.
    const bool ok = !text.empty() && text.size() <= 40 &&
                    std::all_of(text.begin(), text.end(),
                                [](char c) { return c >= 0x20 && c < 0x7F && c != ','; });
    // A CLI11 validator returns an empty string to accept the value and a message to refuse it.
    return ok ? std::string{} : "1 to 40 printable ASCII characters without commas";
}

// Options are bound by reference to the record's fields, so the record must live until parsing is
// over; Run holds it that long. Defaults shown in the help are captured from the fields at this
// point, so a field has to have its initial value before the call.
void AddFirmwareCommand(CLI::App& app, const std::shared_ptr<FirmwareOptions>& firmware) {
    auto* command = app.add_subcommand(
        "firmware", "A firmware file (S-records) that upgrades the family's simulated device");
    command->add_option("-o,--output", firmware->output, "File to write")->required();
    // The name is not checked during parsing; WriteFirmware looks it up.
    command->add_option("--family", firmware->family, "vx3140, vx441x, vx447x, vx446x or vx455x")
        ->required();
    command->add_option("--kind", firmware->kind, "full or patch")
        ->check(CLI::IsMember({"full", "patch"}))
        ->capture_default_str();
    command->add_option("--firmware", firmware->spec.generation,
                        "Firmware generation the file is for (as --simulate firmware=)");
    command->add_option("--patch-version", firmware->patchVersion, "Patch version it carries")
        ->capture_default_str();
    command->add_option("--code-size", firmware->spec.codeBytes,
                        "Code bytes (default: patch 4096, full all that fits)");
    command->add_option("--eeprom-size", firmware->spec.eepromSize,
                        "EEPROM size it is made for (default: the family's)");
    command->add_option("--record-size", firmware->spec.recordSize, "Data bytes per record")
        ->capture_default_str();
    command->add_option("--vid", firmware->spec.vendorId, "USB vendor ID in its layout fields");
    command->add_option("--pid", firmware->spec.productId, "USB product ID in its layout fields");
    command->add_option("--serial", firmware->serial, "Serial number template (default SIM0001)")
        ->check(CheckSerial);
    command
        ->add_option("--layout-version", firmware->layoutVersion,
                     "EEPROM layout version (0: no layout fields)")
        ->check(CLI::Range(0U, 255U))
        ->capture_default_str();
    command
        ->add_option("--serial-address", firmware->spec.serialAddress,
                     "Where the serial number's descriptor lies (0x90 to 0x16E)")
        ->capture_default_str();
    command
        ->add_option("--application-status", firmware->applicationStatus,
                     "Byte 43, the application status (default: 0x01; 0x00 for vx3140 and "
                     "vx446x, whose template is not programmed)")
        ->check(CLI::Range(0U, 255U));
    command->add_option("--first-address", firmware->spec.firstAddress,
                        "Address of the file's first byte (default: 1 for vx3140 and vx446x, "
                        "else 0); a file that starts later leaves the EEPROM's bytes below alone");
    command->add_option("--seed", firmware->spec.seed, "Seed of the code bytes")
        ->capture_default_str();
    // The "{false}" suffix is CLI11's notation for the value a flag stores: giving --no-signature
    // sets signatureRecord to false, and leaving it out keeps the field as it was.
    command->add_flag("--no-signature{false}", firmware->spec.signatureRecord,
                      "Leave out the signature record that names the family");
}

// Only the serial number has a default here. As with the firmware command, the record must outlive
// the parse.
void AddEepromCommand(CLI::App& app, const std::shared_ptr<EepromOptions>& eeprom) {
    auto* command =
        app.add_subcommand("eeprom", "The EEPROM image of the family's default simulated device");
    command->add_option("-o,--output", eeprom->output, "File to write")->required();
    command->add_option("--family", eeprom->family, "Chip family")->required();
    command->add_option("--serial", eeprom->serial, "Serial number")
        ->check(CheckSerial)
        ->capture_default_str();
}

int Run(int argc, char** argv) {
    CLI::App app{
        "trelvane-mkimage: makes firmware files, SFS images and simulator flash images for tests, "
        "benchmarks and demos",
        "trelvane-mkimage"};
    app.set_version_flag("--version",
                         std::string("trelvane-mkimage ") + platform::kTrelvaneVersion);
    // Exactly one subcommand has to be named, which is why the end of this function can take s37
    // for granted once the others are ruled out.
    app.require_subcommand(1);

    auto s37 = std::make_shared<S37Options>();
    auto* command = app.add_subcommand(
        "s37", "An S-record file of S3 data records (pseudo-random data) and an S7 record");
    command->add_option("-o,--output", s37->output, "File to write")->required();
    command->add_option("--address", s37->layout.address, "Address of the first data byte")
        ->capture_default_str();
    auto* size = command->add_option("--size", s37->layout.size, "Number of data bytes")
                     ->capture_default_str();
    // Both options fix the amount of data, so giving both is a parse error. An empty records field
    // is what makes WriteS37File go by the size.
    command
        ->add_option("--records", s37->layout.records,
                     "Number of records, each of --record-size bytes (instead of --size)")
        ->excludes(size);
    // The upper bound is the most an S3 record can hold here: 250 data bytes, 4 address bytes and
    // 1 checksum byte make 255, the largest value of the one-byte count.
    command
        ->add_option("--record-size", s37->layout.recordSize,
                     "Data bytes per record (0 for empty records, with --records only)")
        ->check(CLI::Range(0, 250))
        ->capture_default_str();
    // With an address of 0, records of 32 bytes and a gap of 16, the records start at 0, 48 and
    // 96.
    command
        ->add_option("--gap", s37->layout.gap,
                     "Addresses left free after each record, so that each starts a chunk")
        ->capture_default_str();
    command->add_option("--seed", s37->layout.seed, "Seed of the data")->capture_default_str();
    command->add_option("--avoid", s37->layout.avoid,
                        "A data byte never written (0x4C: a file the EEPROM families accept, "
                        "with no valid-contents marker where an EEPROM block keeps one)");

    auto firmware = std::make_shared<FirmwareOptions>();
    AddFirmwareCommand(app, firmware);
    auto eeprom = std::make_shared<EepromOptions>();
    AddEepromCommand(app, eeprom);
    const std::shared_ptr<tools::SfsCommandLine> sfs = tools::AddSfsCommands(app);

    try {
        app.parse(argc, argv);
        // This rule joins two options, so it can be tested only after the parse. It is thrown
        // inside the try block to be reported like the parser's own errors. For the other
        // subcommands the record size keeps its default of 32 and the test does not fire.
        if (s37->layout.recordSize == 0 && !s37->layout.records) {
            throw CLI::ValidationError("--record-size", "0 needs --records");
        }
    } catch (const CLI::ParseError& e) {
        // CLI11 throws for --help and --version too, and exit() prints their text and returns 0.
        // Its various codes for real errors are all folded into 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (app.got_subcommand("firmware")) {
        return WriteFirmware(*firmware);
    }
    if (app.got_subcommand("eeprom")) {
        return WriteEeprom(*eeprom);
    }
    // Empty when neither SFS subcommand was named, which leaves s37 as the only one possible.
    if (std::optional<int> status = tools::RunSfsCommands(app, *sfs)) {
        return *status;
    }
    return WriteS37(*s37);
}

}  // namespace

// Exhausted memory is reported as status 5 with exit status 1, never as an abort on an
// uncaught std::bad_alloc. The report itself allocates nothing.
int main(int argc, char** argv) {
    // Converting the arguments lies inside the block as well, so running out of memory there is
    // reported in the same way. Other exceptions are not caught here.
    try {
        platform::Utf8Arguments arguments(argc, argv);
        return Run(arguments.Count(), arguments.Values());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "trelvane-mkimage: %s (status %d)\n",
                     VxGetStatusText(VXSTATUS_NO_MEMORY), VXSTATUS_NO_MEMORY);
        return 1;
    }
}
