// SPDX-License-Identifier: MIT
// Patch application: the checks, writes and verifies of S-record firmware files, for every
// family. The family upgrades built on it live with the families.

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "devlib/TextConvert.h"
#include "devlib/VxAudioHidDevice.h"
#include "devlib/VxLog.h"
#include "devlib/s37/PatchPass.h"
#include "devlib/s37/S37LineSource.h"

namespace {

constexpr const char* kName = "ApplyPatch";

}  // namespace

// Opens the file (if any), starts from an empty image when asked, and reads every line. The
// image is cleared only once the file is open, so a file that cannot be opened leaves the image
// and ranges of the pass before.
trelvane::S37ReadResult VxAudioHidDevice::ReadPatchSource(const char16_t* path,
                                                          const char* const* lines,
                                                          std::uint32_t lineCount,
                                                          std::uint32_t options,
                                                          trelvane::S37RecordHandler& handler) {
    // Check runs come with the prepare option set by ApplyPatch, so they start from an empty image
    // too; without either option the new records are added to the image of earlier passes.
    const bool reset = (options & (VXPATCH_RESET | VXPATCH_PREPARE)) != 0;
    trelvane::S37Reader reader(kName, handler);
    if (path == nullptr) {
        if (reset) {
            patchImage_.Clear();
        }
        trelvane::S37ArrayLineSource source(lines, lineCount);
        return reader.Read(source);
    }
    trelvane::S37FileLineSource file(trelvane::FileNamePath(path));
    trelvane::S37ReadResult result;
    if (!file.IsOpen()) {
        trelvane::S37FailSystemStep(result, kName, "fopen", VXSTATUS_FILE_OPEN_ERROR);
        return result;
    }
    if (reset) {
        patchImage_.Clear();
    }
    result = reader.Read(file);
    // Closed by hand, not left to the destructor, so that a failed close reaches the result.
    if (!file.Close()) {
        trelvane::S37FailSystemStep(result, kName, "fclose", VXSTATUS_FILE_CLOSE_ERROR);
    }
    return result;
}

// Runs one pass over a file or, with a null path, over an array of lines. The options choose the
// mode and with it the type behind report: S37File for a check, VxMemoryReport when writing or
// verifying. The caller must pass the matching record.
VxStatus VxAudioHidDevice::ApplyPatch(std::int32_t memoryType, std::uint32_t options,
                                      const char16_t* path, const char* const* lines,
                                      std::uint32_t lineCount, void* report) {
    trelvane::S37ReadResult result;
    // Only the status is set here. The reading is skipped, but the report is still filled and the
    // failure logged on the usual way out.
    if ((path == nullptr && lines == nullptr) || (path == nullptr && lineCount == 0)) {
        result.status = VXSTATUS_INVALID_OPERATION;
    }
    VxLog(VXLOG_S37, "ApplyPatch(start)");
    VxLogValue(VXLOG_S37, "ApplyPatch(options)", static_cast<std::int32_t>(options));
    // With neither write nor verify asked for, the call is a check.
    const bool check = (options & (VXPATCH_WRITE | VXPATCH_VERIFY)) == 0;
    if (check) {
        options |= VXPATCH_PREPARE;
    }
    // Must follow the change to the options above, since the pass is built with the prepare option
    // included.
    trelvane::PatchPass pass(*this, patchImage_, memoryType, options,
                             {progressCallback_, callbackContext_});
    if (result.status == VXSTATUS_OK) {
        result = ReadPatchSource(path, lines, lineCount, options, pass);
    }
    if (check) {
        // Made after a failed read as well, which is why the status is handed in along with the
        // counts.
        const S37File summary = pass.Analyse(result.counts, result.status);
        trelvane::CopySizedRecord(report, &summary, sizeof summary);
    } else {
        VxMemoryReport& total = pass.Total();
        total.size = sizeof total;
        total.bytesRequested = result.counts.dataBytes;
        // The minimum keeps the unsigned subtraction from wrapping when more bytes were done than
        // the file holds: 120 done of 100 leaves 0.
        total.bytesRemaining =
            total.bytesRequested - std::min(total.bytesDone, total.bytesRequested);
        trelvane::CopySizedRecord(report, &total, sizeof total);
    }
    if (result.status != VXSTATUS_OK) {
        VxLog(VXLOG_S37, result.failedLineText.c_str());
        VxLogValue(VXLOG_S37, "Failed to program S37 record", result.status);
    }
    VxLog(VXLOG_S37, "ApplyPatch(end)");
    return result.status;
}

// Options of 0 select the check mode of ApplyPatch, which is what makes an S37File the right
// record here. A null path is refused there, as no lines are given either, and the summary is
// filled all the same.
VxStatus VxAudioHidDevice::CheckPatchFile(const char16_t* path, S37File* summary) {
    if (summary == nullptr) {
        return VXSTATUS_NULL_POINTER;
    }
    return ApplyPatch(0, 0, path, nullptr, 0, summary);
}

// This class refuses the request without looking at its arguments; the report is left as it was.
VxStatus VxAudioHidDevice::EepromPatch(std::uint32_t, const char16_t*, VxMemoryReport*) {
    return VXSTATUS_NOT_IMPLEMENTED;
}

VxStatus VxAudioHidDevice::EepromPatchBridgedDevice(std::uint32_t, const char16_t*,
                                                    VxMemoryReport*) {
    return VXSTATUS_NOT_IMPLEMENTED;
}
