// SPDX-License-Identifier: MIT
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/FirmwareWorkflow.h"
#include "cli/Commands.h"
#include "cli/DeviceConnection.h"
#include "cli/JsonOutput.h"
#include "devlib/DeviceTables.h"
#include "devlib/VxStatus.h"
#include "devlib/s37/HandleS37Records.h"
#include "platform/FileOpen.h"
#include "platform/Unicode.h"

namespace cli {

namespace {

struct CheckOptions {
    std::string file;
    bool json = false;
};

void Write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void WriteNumber(std::uint32_t value) {
    char digits[16];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    static_cast<void>(error);  // ten digits always fit
    Write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void WriteField(std::string_view name, std::uint32_t value) {
    Write(",\n  \"");
    Write(name);
    Write("\": ");
    WriteNumber(value);
}

void WriteBool(std::string_view name, bool value) {
    Write(",\n  \"");
    Write(name);
    Write(value ? "\": true" : "\": false");
}

void WriteField(std::string_view name, const std::string& text) {
    Write(",\n  \"");
    Write(name);
    Write("\": ");
    Write(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// What the check found beyond the syntax: the file's summary as the workflow reads it, and, with
// a device attached, whether the file fits it.
struct Verdict {
    VxStatus status = VXSTATUS_OK;
    trelvane::app::FirmwareFile file;
    std::optional<std::string> device;  // the attached device's family
};

// The workflow's check of the file (one reading, which also counts the records) and, with a
// device attached, whether the file fits it.
Verdict Judge(const std::string& path) {
    Verdict verdict;
    DeviceConnection connection(VXDEV_ANY);
    IVxAudioHidDev* device = connection.Device();
    verdict.file = trelvane::app::CheckFirmwareFile(path, {device, false});
    verdict.status = verdict.file.status;
    if (device != nullptr) {
        VxHidInterfaceInfo info;
        device->DeviceGetHidInfo(&info);
        verdict.device = trelvane::DeviceTypeName(info.deviceType);
    }
    // A file that brings back a blank or incomplete EEPROM passed that dry run in the check.
    if (device != nullptr && verdict.status == VXSTATUS_OK && verdict.file.compatible &&
        !verdict.file.repairs) {
        // What fits at a glance must also pass the checks the upgrade makes before it writes.
        const trelvane::app::OperationOutcome dryRun = trelvane::app::DryRunFirmwareOperation(
            {device, false}, verdict.file, trelvane::app::kUpgradeFlags);
        if (!dryRun.success) {
            verdict.file.compatible = false;
            verdict.file.statusLine = "The upgrade would be refused: " + dryRun.message;
        }
    }
    return verdict;
}

// What a reader's failure message says, in plain words; the message itself is kept beside it.
std::string PlainReason(const std::string& message) {
    static const std::pair<const char*, const char*> kReasons[] = {
        {"(line is too long)", "the line is longer than any S-record"},
        {"(invalid 'S')", "not an S3 or S7 record"},
        {"(invalid size part)", "the byte count is not hexadecimal"},
        {"(size is too small)", "the byte count leaves no room for the address and checksum"},
        {"(invalid Address part)", "the address is cut short or not hexadecimal"},
        {"(invalid Payload part)", "the data bytes are cut short or not hexadecimal"},
        {"(invalid Checksum part)", "the checksum is missing or not hexadecimal"},
        {"(Bad Checksum)", "the checksum does not match the record"},
        {"(tail detected)", "characters follow the checksum"},
    };
    for (const auto& [suffix, reason] : kReasons) {
        if (message.ends_with(suffix)) {
            return reason;
        }
    }
    return "";
}

// "FILE:LINE: reason (message)", "FILE: why it cannot be opened", or "FILE: message".
std::string FailureWhat(const std::string& path, const trelvane::S37ReadResult& r,
                        VxStatus status) {
    if (status == VXSTATUS_FILE_OPEN_ERROR) {
        return path + ": " +
               platform::DescribeFileProblem(platform::PathFromUtf8(path),
                                             platform::FileAccess::kRead);
    }
    if (r.failedLine == 0) {
        return r.message.empty() ? path : path + ": " + r.message;
    }
    const std::string reason = PlainReason(r.message);
    return path + ":" + std::to_string(r.failedLine) + ": " +
           (reason.empty() ? r.message : reason + " (" + r.message + ")");
}

// Writes the JSON object of a check while the file is read, so that its size does not depend
// on the number of chunks: the opening and each chunk as soon as the reading closes it, the
// outcome once the reading has ended. The chunks therefore come first; the keys, the values
// and the layout (two-space indentation) are those of one object printed whole.
class JsonReport {
  public:
    static void WriteSummary(const S37File& f) {
        WriteField("fileType", f.FileType);
        WriteField("deviceType", trelvane::DeviceTypeName(static_cast<VxDeviceType>(f.DeviceType)));
        WriteField("layoutVersion", std::uint32_t{f.LayoutVersion});
        WriteField("layoutSignature", std::uint32_t{f.LayoutSignature});
        WriteField("vendorId", std::uint32_t{f.VendorID});
        WriteField("productId", std::uint32_t{f.ProductID});
        WriteField("revision", std::uint32_t{f.RevisionID});
        WriteField("serialNumberStringAddress", std::uint32_t{f.SerialNumberStringAddress});
        WriteField("serialNumberStringLength", std::uint32_t{f.SerialNumberStringLength});
        WriteField("magicBytes", f.magicBytes);
    }

    JsonReport() { MarkJsonPrinted(); }

    void Chunk(const trelvane::S37ChunkSpan& chunk) {
        Write(chunks_ == 0 ? "{\n  \"chunks\": [\n    {\n      \"address\": "
                           : ",\n    {\n      \"address\": ");
        WriteNumber(chunk.address);
        Write(",\n      \"length\": ");
        WriteNumber(chunk.length);
        Write("\n    }");
        ++chunks_;
    }

    void Finish(const trelvane::S37ReadResult& r, const Verdict& verdict) {
        Write(chunks_ == 0 ? "{\n  \"chunks\": []" : "\n  ]");
        Write(",\n  \"status\": ");
        WriteNumber(static_cast<std::uint32_t>(verdict.status));
        WriteField("statusText", VxGetStatusText(static_cast<std::uint32_t>(verdict.status)));
        WriteField("s3Records", r.counts.s3Records);
        WriteField("s7Records", r.counts.s7Records);
        WriteField("dataBytes", r.counts.dataBytes);
        WriteField("highestAddress", r.counts.highestAddress);
        if (verdict.status == VXSTATUS_OK) {
            WriteSummary(verdict.file.info);
            if (verdict.device.has_value()) {
                WriteBool("compatible", verdict.file.compatible);
                WriteField("compatibilityText",
                           trelvane::app::TerminalText(verdict.file.statusLine));
            }
        }
        if (r.status != VXSTATUS_OK) {
            WriteField("failedLine", r.failedLine);
            WriteField("message", r.message);
            if (const std::string reason = PlainReason(r.message); !reason.empty()) {
                WriteField("reason", reason);
            }
        }
        Write("\n}\n");
    }

  private:
    std::uint64_t chunks_ = 0;
};

// A sound file's counts on standard output; a failure on standard error in the usual form.
int PrintText(const std::string& path, const trelvane::S37ReadResult& r, const Verdict& verdict) {
    if (verdict.status != VXSTATUS_OK) {
        return ReportFailure("check: " + FailureWhat(path, r, verdict.status), verdict.status);
    }
    std::printf("Firmware file syntax is OK (%u bytes in %u records; the highest address: 0x%X)\n",
                r.counts.dataBytes, r.counts.s3Records, r.counts.highestAddress);
    if (verdict.device.has_value()) {
        std::printf("%s device: %s\n", verdict.device->c_str(),
                    trelvane::app::TerminalText(verdict.file.statusLine).c_str());
    }
    return kExitOk;
}

int RunCheck(const CheckOptions& options) {
    if (trelvane::app::FileKindOf(options.file) == trelvane::app::FileKind::kImage) {
        return CheckSfsImage(options.file, options.json);
    }
    trelvane::S37ReadResult result;
    Verdict verdict;
    if (options.json) {
        JsonReport report;
        result = trelvane::OutlineS37File(
            options.file, [&report](const trelvane::S37ChunkSpan& chunk) { report.Chunk(chunk); });
        verdict.status = result.status;
        if (result.status == VXSTATUS_OK) {
            verdict = Judge(options.file);
        }
        report.Finish(result, verdict);
    } else {
        // One reading: the workflow's check counts the records as it judges the file. Only a
        // failure reads again, to name the line at fault.
        verdict = Judge(options.file);
        if (verdict.status == VXSTATUS_OK) {
            result.counts = {verdict.file.info.s3Records, verdict.file.info.s7Records,
                             verdict.file.info.dataBytes, verdict.file.info.highestAddress};
        } else {
            result = trelvane::ScanS37File(options.file, 0).read;
        }
        if (const int exitCode = PrintText(options.file, result, verdict); exitCode != kExitOk) {
            return exitCode;
        }
    }
    if (std::fflush(stdout) != 0) {
        return ReportFailure("standard output", VXSTATUS_FILE_WRITE_ERROR);
    }
    const bool fits = !verdict.device.has_value() || verdict.file.compatible;
    return verdict.status == VXSTATUS_OK && fits ? kExitOk : kExitFailure;
}

}  // namespace

// `check FILE`: reads an S-record file and reports whether its syntax is sound.
void AddCheckCommand(CLI::App& app, Commands& commands) {
    auto options = std::make_shared<CheckOptions>();
    auto* command =
        app.add_subcommand("check",
                           "Check a firmware file: an S-record file (.ptc, .s37) for its syntax, "
                           "what it is for and, with a device attached, whether it fits the "
                           "device; an SFS image (.sfs) for its layout");
    command->add_option("FILE", options->file, "Firmware file")->required();
    command->add_flag("--json", options->json, "Print the outcome as one JSON object");
    commands.push_back({command, [options] { return RunCheck(*options); }});
}

}  // namespace cli
