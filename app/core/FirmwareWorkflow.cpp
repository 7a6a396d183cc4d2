// SPDX-License-Identifier: MIT
#include "app/core/FirmwareWorkflow.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "devlib/DeviceTables.h"
#include "devlib/Discovery.h"
#include "devlib/TextConvert.h"
#include "devlib/VxStatus.h"
#include "platform/Unicode.h"

namespace trelvane::app {

namespace {

// Checks a firmware file against a connected device, runs the upgrade or verification, and turns
// the results into the texts that a dialog or terminal shows. CheckFirmwareFile fills a
// FirmwareFile, which RunFirmwareOperation and DryRunFirmwareOperation then take together with a
// DeviceContext. While the device's patch call runs, its callbacks reach a ProgressTracker, which
// does the counting, and an OperationView, which does the showing. An image for a VX6620 is
// planned by PlanImageOperation before the patch call starts. FinishOperation follows an operation
// and settles the reset or the reminder.
constexpr std::uint32_t kBlockBytes = 4096;
// Limits how long the status line stays still: on a large file, many calls can pass without the
// percentage changing.
constexpr std::uint32_t kCallsBetweenLines = 100;
// Exclusive limit: 8 errors before the end still show as 0, a ninth makes the count visible.
constexpr std::uint32_t kErrorsShownEarly = 8;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats twice: the first pass has no buffer and only measures, the second writes into a string
// of that length. The first pass uses up its argument list, so the second needs the copy. A
// formatting error gives a negative length, which becomes an empty string.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    // The extra byte is for the terminating zero, which lands on the string's own terminator.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

const char* StatusText(VxStatus status) {
    return VxGetStatusText(static_cast<std::uint32_t>(status));
}

const char* Plural(std::uint32_t count) {
    return count == 1 ? "" : "s";
}

// The device type of the device's interface record, or none when it cannot be read.
std::optional<VxHidInterfaceInfo> InterfaceRecord(IVxAudioHidDev& device) {
    VxHidInterfaceInfo info;
    info.deviceType = VXDEV_ANY;
    // Callers get a record only when the read succeeded, so each of them must decide what an
    // unreadable device means. Besides the type, the record carries the connectFlags that
    // PatchFailure looks at.
    if (device.DeviceGetHidInfo(&info) != VXSTATUS_OK) {
        return std::nullopt;
    }
    return info;
}

// The error_code form keeps a missing or unreadable file from throwing; such a file counts as 0
// bytes. Sizes beyond 32 bits are held at UINT32_MAX instead of wrapping to a small number.
std::uint32_t ImageFileBytes(std::string_view path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(platform::PathFromUtf8(path), error);
    return error ? 0 : static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, UINT32_MAX));
}

// Without a device there is nothing to conflict with, so the file passes and CheckedLine reports
// on its syntax alone. A device that is there but whose record cannot be read is treated as a
// mismatch.
bool Compatible(const FirmwareFile& file, const DeviceContext& context) {
    if (context.device == nullptr) {
        return true;
    }
    const std::optional<VxHidInterfaceInfo> record = InterfaceRecord(*context.device);
    if (!record.has_value()) {
        return false;
    }
    if (file.kind == FileKind::kImage) {
        return record->deviceType == VXDEV_6620;
    }
    // S-record files fit devices other than a VX6620. Behind a bridge the file is meant for the
    // chip on the far side, so a VX6620 in front does not rule it out.
    return record->deviceType != VXDEV_6620 || context.i2cBridge;
}

std::string CheckedLine(const FirmwareFile& file, const DeviceContext& context) {
    if (!file.compatible) {
        return "Firmware file is incompatible to the device\r\n";
    }
    // This test must come before the plain "device not found" one, which would otherwise hide the
    // reason the device could not be opened.
    if (context.device == nullptr && !context.inaccessible.empty()) {
        return "Firmware file syntax is OK\r\n" + context.inaccessible;
    }
    if (context.device == nullptr) {
        return "Firmware file syntax is OK, device not found\r\n";
    }
    if (file.kind == FileKind::kImage) {
        // The lines for a connected, compatible device have no line end, because AssessUnknownSize
        // may append text that starts with its own "\r\n".
        return Format("Firmware file syntax is OK (%d bytes in %d blocks)",
                      static_cast<int>(file.bytes), static_cast<int>(file.units));
    }
    return Format("Firmware file syntax is OK (%d bytes in %d records; the highest address: 0x%X)",
                  static_cast<int>(file.bytes), static_cast<int>(file.units),
                  file.info.highestAddress);
}

// A device whose EEPROM tells no size offers no Verify (there is nothing to compare against)
// and, by the button rule, no Upgrade either. When its EEPROM is there but blank or left
// incomplete by a cut-off write, the library can still write it from a file that tells the size
// (its recovery rule); a dry run of the upgrade says whether this file can. The status line
// says which it is, so the buttons are never off without a word why.
void AssessUnknownSize(FirmwareFile& file, const DeviceContext& context) {
    IVxAudioHidDev& device = *context.device;
    if (context.i2cBridge || file.kind != FileKind::kSRecord || device.EepromGetSize() != -1) {
        return;
    }
    const std::optional<VxHidInterfaceInfo> record = InterfaceRecord(device);
    if (!record.has_value() || record->deviceType == VXDEV_3140 ||
        record->deviceType == VXDEV_6620) {
        return;
    }
    // Asked before the dry run so that a device without an EEPROM gets its own explanation, not a
    // patch error.
    if (device.GetConfigValue(trelvane::config::kEepromDetected) != 1) {
        file.statusLine += "\r\nUpgrade and Verify are off: the device reports no EEPROM";
        return;
    }
    // A VX6620 has already been turned away above, so this goes straight to the device's patch
    // call with the dry-run option and makes no image plan.
    const OperationOutcome dryRun = DryRunFirmwareOperation(context, file, kUpgradeFlags);
    if (dryRun.success) {
        file.repairs = true;
        file.statusLine +=
            "\r\nThe device's EEPROM is blank or incomplete: Upgrade writes this file to bring it "
            "back";
        return;
    }
    file.statusLine += Format(
        "\r\nUpgrade and Verify are off: the device's EEPROM is blank or incomplete, and this "
        "file cannot bring it back (%s)",
        StatusText(dryRun.status));
}

}  // namespace

// The whole path is searched, directories included: "fw.sfs.old/patch.s37" counts as an image.
FileKind FileKindOf(std::string_view path) {
    std::string upper(path);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper.find(".SFS") != std::string::npos ? FileKind::kImage : FileKind::kSRecord;
}

// A failed syntax check returns early with `compatible` still false. The order after that matters:
// CheckedLine reads `compatible`, and AssessUnknownSize appends to the line CheckedLine made.
FirmwareFile CheckFirmwareFile(std::string_view path, const DeviceContext& context) {
    FirmwareFile file;
    file.path = std::string(path);
    file.kind = FileKindOf(path);
    if (file.kind == FileKind::kImage) {
        // Only the size of an image is looked at here, so `status` keeps its initial VXSTATUS_OK.
        // The contents are judged when PlanImageOperation reads the file.
        file.bytes = ImageFileBytes(path);
        // Rounds up, so a partial last block counts: 4097 bytes give (4097 + 4095) / 4096 = 2
        // blocks.
        file.units = static_cast<std::uint16_t>((file.bytes + kBlockBytes - 1) / kBlockBytes);
    } else {
        file.info.size = sizeof file.info;
        const std::u16string widePath = trelvane::Utf8ToUtf16(file.path);
        file.status = VxCheckPatchFile(widePath.c_str(), &file.info);
        file.bytes = file.info.dataBytes;
        file.units = file.info.s3Records;
    }
    if (file.status != VXSTATUS_OK) {
        file.statusLine = Format("Invalid firmware file (error: %s)\r\n", StatusText(file.status));
        return file;
    }
    file.compatible = Compatible(file, context);
    file.statusLine = CheckedLine(file, context);
    if (file.compatible && context.device != nullptr) {
        AssessUnknownSize(file, context);
    }
    return file;
}

// ---- Progress ----

ProgressTracker::ProgressTracker(std::uint32_t totalBytes, std::uint32_t totalUnits,
                                 VxDeviceType deviceType, bool i2cBridge)
    : totalBytes_(totalBytes),
      totalUnits_(totalUnits),
      deviceType_(deviceType),
      i2cBridge_(i2cBridge) {}

// The byte count is the position within the current pass (an increment behind an I2C bridge):
// a position below the last one starts a further pass, which continues from what the passes
// before it did. An operation without bytes counts as complete.
ProgressTracker::Update ProgressTracker::OnProgress(std::uint32_t byteCount,
                                                    const VxMemoryReport* report) {
    ++calls_;
    if (i2cBridge_) {
        done_ += byteCount;
    } else {
        // `lastDone_` includes the offset, so in the second pass the position stays below it for a
        // long time; the zero test keeps those calls from being taken for new restarts. Example:
        // after 500 comes 100, so the offset becomes 500 and `done_` 600; then 200 is below 600,
        // but the offset stays and `done_` is 700.
        if (byteCount < lastDone_ && passOffset_ == 0) {
            passOffset_ = done_;
        }
        done_ = byteCount + passOffset_;
    }
    // The product is made in 64 bits because 32 would overflow from about 43 MB on: 50,000,000 *
    // 100 is 5,000,000,000.
    const std::uint32_t percent =
        totalBytes_ == 0 ? 100
                         : static_cast<std::uint32_t>(std::uint64_t{done_} * 100 / totalBytes_);
    if (report != nullptr && report->verified != 0) {
        errorTotal_ += report->verificationErrors;
    }
    Update update{percent, std::nullopt};
    // Behind a bridge a line is due on every call, and it leaves out the record and error counts.
    // Otherwise one is due when the percentage changes or 100 calls have passed since the last. A
    // first call still at 0% gives none, as `shownPercent_` starts at 0.
    if (i2cBridge_) {
        update.statusLine = Format("Completed %3u%% (%u/%u byte%s)", percent, done_, totalBytes_,
                                   Plural(totalBytes_));
    } else if (percent != shownPercent_ || calls_ - callsAtLastDisplay_ >= kCallsBetweenLines) {
        update.statusLine = CompletedLine(percent);
        callsAtLastDisplay_ = calls_;
    }
    shownPercent_ = percent;
    lastDone_ = done_;
    return update;
}

// Verification errors show as 0 until the end, unless there are already many of them (or the
// device counts blocks, whose errors are final when reported).
std::string ProgressTracker::CompletedLine(std::uint32_t percent) const {
    // Calls stand for units here: each progress call counts as one block or record. With 5 errors
    // at 40% a record device shows 0, while a VX6620 shows 5 at once.
    const bool showErrors =
        deviceType_ == VXDEV_6620 || percent >= 100 || errorTotal_ > kErrorsShownEarly;
    const std::uint32_t errors = showErrors ? errorTotal_ : 0;
    return Format("Completed %3u%% (%u/%u byte%s, %u/%u %s%s), Error%s: %u", percent, done_,
                  totalBytes_, Plural(totalBytes_), calls_, totalUnits_,
                  deviceType_ == VXDEV_6620 ? "block" : "record", Plural(totalUnits_),
                  errors == 1 ? "" : "s", errors);
}

// ---- The operation ----

namespace {

// Holds plain pointers to objects that live in RunFirmwareOperation, so it is valid only while
// that function runs.
struct ProgressContext {
    ProgressTracker* tracker;
    OperationView* view;
};

std::int32_t OnProgress(void* context, std::uint32_t bytes, const VxMemoryReport* report) {
    if (context == nullptr) {
        return 0;
    }
    auto& c = *static_cast<ProgressContext*>(context);
    const ProgressTracker::Update update = c.tracker->OnProgress(bytes, report);
    // The bar and the amount move only when a status line is due, so the three always agree.
    if (update.statusLine.has_value()) {
        c.view->SetAmount(c.tracker->Done(), c.tracker->Total());
        c.view->SetProgress(update.percent);
        c.view->SetStatusLine(*update.statusLine);
    }
    // Runs on every call, even without a new line, so that a request to stop is noticed promptly.
    // A non-zero return asks the library to end the operation.
    c.view->PumpMessages();
    return c.view->StopRequested() ? 1 : 0;
}

std::int32_t OnTransfer(void* context, std::uint32_t /*bytes*/, const VxMemoryReport* report) {
    if (context != nullptr && report != nullptr) {
        static_cast<ProgressContext*>(context)->view->OnTransfer(*report);
    }
    return 0;
}

OperationOutcome PatchFailure(IVxAudioHidDev& device, VxStatus status) {
    OperationOutcome outcome;
    outcome.status = status;
    outcome.errorIcon = true;
    const std::optional<VxHidInterfaceInfo> record = InterfaceRecord(device);
    // A size conflict alone is not enough: the device must also answer and have this connection
    // flag set. This outcome carries no log line, unlike the general one below.
    if (status == VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT && record.has_value() &&
        (record->connectFlags & 0x40U) != 0) {
        outcome.message =
            "FAILED to handle patch file: existing version of firmware DOES NOT support "
            "upgrade/verification using USB.\r\n\r\nPlease, use Orrin Toolbox application and I2C "
            "or UART interface to upgrade/verify the firmware.";
        return outcome;
    }
    outcome.message = Format("FAILED to handle patch file (error: %s)\r\n", StatusText(status));
    outcome.logLine = Format("Upgrade firmware: FAILURE (%s)", StatusText(status));
    return outcome;
}

OperationOutcome PatchSuccess(std::uint32_t flags, const VxMemoryReport& report) {
    OperationOutcome outcome;
    // Compares the whole value, since the upgrade flags 0x03 also contain the verify bit 0x02.
    if (flags == kVerifyFlags) {
        // A patch call that returned OK may still have found differences, or verified nothing;
        // both fail here while `status` stays VXSTATUS_OK. Callers must therefore test `success`.
        outcome.success = report.verified != 0 && report.verificationErrors == 0;
        outcome.verificationErrors = report.verificationErrors;
        if (outcome.success) {
            outcome.message = "Patch verification succeeded";
            outcome.statusSuffix = " OK";
        } else {
            outcome.message =
                Format("Patch verification FAILED\r\n\r\n%u error(s)", report.verificationErrors);
            outcome.statusSuffix = " Failed";
            outcome.errorIcon = true;
        }
        return outcome;
    }
    outcome.success = true;
    outcome.message = "Patch upgrade succeeded.";
    outcome.statusSuffix = " OK";
    outcome.logLine = "Upgrade firmware: OK";
    return outcome;
}

// `problem`: what is wrong with the file, when a check found it; a line of its own.
OperationOutcome StartFailure(VxStatus status, const std::string& problem = {}) {
    OperationOutcome outcome;
    outcome.status = status;
    outcome.errorIcon = true;
    outcome.message = Format("FAILED to start upgrade (error: %s)\r\n", StatusText(status));
    if (!problem.empty()) {
        outcome.message += "The image cannot be used: " + problem + ".\r\n";
        outcome.problem = problem;
    }
    return outcome;
}

}  // namespace

// The texts are fragments that StartFailure sets between "The image cannot be used: " and a full
// stop. They hold only for statuses from HandleImageFile; PatchFailure words the same size
// conflict differently.
std::string ImageFileProblem(VxStatus status) {
    switch (status) {
        case VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT:
            return "it is empty or not a whole number of 4096-byte blocks";
        case VXSTATUS_INVALID_PARAMETER:
            return "it has more than the 4096 blocks an image may have";
        case VXSTATUS_INVALID_FW_IMAGE:
            return "neither block 0 nor block 1 holds a valid header";
        case VXSTATUS_FILE_READ_ERROR:
            return "a block of it cannot be read in full";
        default:
            return {};
    }
}

ImagePlan PlanImageOperation(IVxAudioHidDev& device, const std::string& path, std::uint32_t flags,
                             bool prepareDevice) {
    ImagePlan result;
    const std::u16string widePath = trelvane::Utf8ToUtf16(path);
    result.status = HandleImageFile(widePath.c_str(), &result.image);
    result.problem = ImageFileProblem(result.status);
    // The file is read first, so a bad image is refused before the device is disturbed. If
    // preparing fails, `problem` stays empty, as the image is not to blame.
    if (result.status == VXSTATUS_OK && prepareDevice) {
        result.status = device.EepromPrepareForPatch();
    }
    if (result.status != VXSTATUS_OK) {
        return result;
    }
    if (auto* spimem =
            static_cast<IVxAudioHidDevSpimem*>(device.QueryInterface("IVxAudioHidDevSpimem"))) {
        // The library's own road: a flash that an interrupted upgrade left without a valid
        // header is planned from the image, so the same image can finish the job.
        result.status = trelvane::FlashLayoutForUpgrade(*spimem, result.flash);
        // Released before the status is tested, so the early return does not leak the interface.
        spimem->Release();
        if (result.status != VXSTATUS_OK) {
            return result;
        }
    }
    const std::int32_t flashSize = device.EepromGetSize();
    // The product is made in 64 bits so that a large block count cannot wrap and pass. With
    // 4096-byte blocks, 300 blocks need 1,228,800 bytes and are refused on a 1,048,576-byte flash.
    // A size of -1 skips the test.
    if (flashSize != -1 && static_cast<std::int64_t>(result.image.sfsSize) * SFS_BLOCKSIZE >
                               static_cast<std::int64_t>(flashSize)) {
        result.status = VXSTATUS_INVALID_FILE_SIZE;
        return result;
    }
    trelvane::SfsPlanCheck check =
        trelvane::PlanSfsUpgradeChecked(flags, &result.image, &result.flash, &result.plan);
    // Only a plan that was made can be checked; otherwise the planner's own status and reason are
    // kept.
    if (check.status == VXSTATUS_OK) {
        check = trelvane::CheckSfsPlan(result.plan, widePath.c_str(), flashSize);
    }
    result.status = check.status;
    result.problem = std::move(check.reason);
    return result;
}

OperationOutcome RunFirmwareOperation(const DeviceContext& context, const FirmwareFile& file,
                                      std::uint32_t flags, OperationView& view) {
    if (context.device == nullptr) {
        return StartFailure(VXSTATUS_DEVICE_NOT_FOUND);
    }
    IVxAudioHidDev& device = *context.device;
    VxMemoryReport report{};
    report.size = sizeof report;
    view.SetProgress(0);
    const std::optional<VxHidInterfaceInfo> record = InterfaceRecord(device);
    // An unreadable record does not stop the operation: the type becomes VXDEV_ANY, so no image
    // plan is made and progress counts records.
    const VxDeviceType type = record.has_value() ? record->deviceType : VXDEV_ANY;
    std::uint32_t totalBytes = file.bytes;
    std::uint32_t totalUnits = file.units;
    // A bridged upgrade is measured against twice the file: with 10,000 bytes the total is 20,000,
    // and 10,000 reported bytes show as 50%.
    if (context.i2cBridge && flags == kUpgradeFlags) {
        totalBytes *= 2;
    }
    if (type == VXDEV_6620 && !context.i2cBridge) {
        const ImagePlan planned = PlanImageOperation(device, file.path, flags, true);
        if (planned.status != VXSTATUS_OK) {
            return StartFailure(planned.status, planned.problem);
        }
        // The plan's block count replaces the file's, so progress runs against the blocks the plan
        // holds. A plan of no blocks shows as 100%, by the tracker's rule for zero bytes.
        totalUnits = planned.plan.blocks;
        totalBytes = totalUnits * SFS_BLOCKSIZE;
    }
    ProgressTracker tracker(totalBytes, totalUnits, type, context.i2cBridge);
    ProgressContext progress{&tracker, &view};
    device.SetProgressCallback(&progress, OnProgress);
    device.SetTransferCallback(&progress, view.WantsTransfers() ? OnTransfer : nullptr);
    const std::u16string path = trelvane::Utf8ToUtf16(file.path);
    const VxStatus status = context.i2cBridge
                                ? device.EepromPatchBridgedDevice(flags, path.c_str(), &report)
                                : device.EepromPatch(flags, path.c_str(), &report);
    // The callbacks point at `progress` and `tracker`, which end with this function, so both are
    // removed before the result is examined, whether the patch call succeeded or not.
    device.SetProgressCallback(&progress, nullptr);
    device.SetTransferCallback(&progress, nullptr);
    return status != VXSTATUS_OK ? PatchFailure(device, status) : PatchSuccess(flags, report);
}

OperationOutcome DryRunFirmwareOperation(const DeviceContext& context, const FirmwareFile& file,
                                         std::uint32_t flags) {
    if (context.device == nullptr) {
        return StartFailure(VXSTATUS_DEVICE_NOT_FOUND);
    }
    IVxAudioHidDev& device = *context.device;
    const std::optional<VxHidInterfaceInfo> record = InterfaceRecord(device);
    if (record.has_value() && record->deviceType == VXDEV_6620 && !context.i2cBridge) {
        // Passes false so that EepromPrepareForPatch is not called; the rest of the planning is
        // the same as in a real run.
        const ImagePlan planned = PlanImageOperation(device, file.path, flags, false);
        if (planned.status != VXSTATUS_OK) {
            return StartFailure(planned.status, planned.problem);
        }
    }
    VxMemoryReport report{};
    report.size = sizeof report;
    const std::u16string path = trelvane::Utf8ToUtf16(file.path);
    const std::uint32_t options = flags | trelvane::kPatchDryRun;
    const VxStatus status = context.i2cBridge
                                ? device.EepromPatchBridgedDevice(options, path.c_str(), &report)
                                : device.EepromPatch(options, path.c_str(), &report);
    if (status != VXSTATUS_OK) {
        return PatchFailure(device, status);
    }
    // A successful dry run carries no message, suffix or log line; `success` is its whole answer.
    OperationOutcome outcome;
    outcome.success = true;
    return outcome;
}

std::optional<std::string> FinishOperation(IVxAudioHidDev& device, bool& powerCycleNeeded,
                                           OperationView& view) {
    const std::optional<VxHidInterfaceInfo> record = InterfaceRecord(device);
    // An unreadable record counts as not being a VX441x, so the reset is still tried if the device
    // reports it enabled.
    const bool vx441x = record.has_value() && record->deviceType == VXDEV_441X;
    if (device.DeviceIsSoftwareResetEnabled() != 0 && !vx441x) {
        view.SetStatusLine(kResetLine);
        if (device.DeviceSoftwareReset() == VXSTATUS_OK) {
            return std::nullopt;
        }
        // A failed reset falls through, so the user is still told to power cycle when that is due.
        view.SetStatusLine(kResetFailedLine);
    }
    if (!powerCycleNeeded) {
        return std::nullopt;
    }
    // Cleared through the reference so that the caller shows the reminder once, not after each
    // later operation.
    powerCycleNeeded = false;
    return std::string(kPowerCycleReminder);
}

std::string TerminalText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a "\r" directly before "\n" is dropped; a lone one is kept. "A\r\nB\r\n" becomes
        // "A\nB\n" here and "A\nB" after the loop below.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out += text[i];
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

}  // namespace trelvane::app
