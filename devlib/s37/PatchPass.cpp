// SPDX-License-Identifier: MIT
#include "devlib/s37/PatchPass.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "devlib/VxLog.h"

namespace trelvane {

// Runs a firmware file's records through one of three modes: check, write or verify. OnData
// gathers the file's low bytes, its last two records and its magic byte count, from which Analyse
// works out the file type, the layout fields and the ranges to protect. OnRecord sends a record to
// the device or compares it with what the device holds, and consults those ranges in the shared
// PatchImage, so they must be set before a protected write or verify. Each record handled by the
// device ends in Report, where the progress callback can stop the pass.
void CopySizedRecord(void* record, const void* source, std::uint32_t size) {
    if (record == nullptr) {
        return;
    }
    std::uint32_t room = 0;
    // The caller's record states its own size in its first four bytes. That size must be read
    // before the copy, which overwrites it. A caller with a 40-byte record gets the first 40 bytes
    // of a longer source, and one that states 0 gets nothing.
    std::memcpy(&room, record, sizeof room);
    std::memcpy(record, source, std::min(room, size));
}

namespace {

constexpr std::uint32_t kS37 = VXLOG_S37;
constexpr std::uint32_t kS37Error = VXLOG_S37 | VXLOG_ERROR;
constexpr std::uint8_t kMagic = 0x4C;
constexpr std::uint32_t kReadBackSize = 255;
constexpr std::uint32_t kListSize = kReportDataBytes;  // compare table and mismatch list

// EEPROM layout positions in the image.
constexpr std::uint32_t kFirmwareSignature = 2;
// The explicit length of 13 takes in the closing NUL, which a view made from the literal alone
// would stop at.
constexpr std::string_view kVelisant{"(C) VELISANT\0", 13};
constexpr std::uint32_t kPatchMarker = 20;
constexpr std::uint32_t kLayoutSignature = 41;
constexpr std::uint32_t kLayoutVersion = 42;
constexpr std::uint32_t kApplicationStatus = 43;
constexpr std::uint32_t kVendorId = 44;
constexpr std::uint32_t kProductId = 46;
constexpr std::uint32_t kRevisionId = 48;
// These two bytes hold the address of the serial number string, not the string itself.
constexpr std::uint32_t kSerialAddress = 56;

std::int32_t I(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

// Sums the counters only. Addresses and the verified flag cannot be added up, so WriteTransfer
// takes them over from the latest transfer.
void Add(VxMemoryReport& to, const VxMemoryReport& from) {
    to.bytesRequested += from.bytesRequested;
    to.bytesDone += from.bytesDone;
    to.bytesRemaining += from.bytesRemaining;
    to.verificationErrors += from.verificationErrors;
    to.bytesSkipped += from.bytesSkipped;
    to.lastTransferBytes += from.lastTransferBytes;
    to.mismatchesFound += from.mismatchesFound;
    to.mismatchesIgnored += from.mismatchesIgnored;
}

// A device code in a signature record ("VX" and a digit) and the file it names.
struct SignatureRow {
    char code;
    std::uint32_t fileType;
    VxDeviceType deviceType;
    const char* message;
};
constexpr std::array<SignatureRow, 7> kSignatures{{
    {'1', VXFILE_3140, VXDEV_3140,
     "ApplyPatch::S37File.FileType: VX3140 (Overwritten by signature)"},
    {'2', VXFILE_441X_PATCH, VXDEV_441X,
     "ApplyPatch::S37File.FileType: VX441x (Overwritten by signature)"},
    {'4', VXFILE_441X_PATCH, VXDEV_441X,
     "ApplyPatch::S37File.FileType: VX441x (Overwritten by signature)"},
    {'6', VXFILE_441X_PATCH, VXDEV_441X,
     "ApplyPatch::S37File.FileType: VX441x (Overwritten by signature)"},
    {'3', VXFILE_447X, VXDEV_447X,
     "ApplyPatch::S37File.FileType: VX447x (Overwritten by signature)"},
    {'5', VXFILE_446X, VXDEV_446X,
     "ApplyPatch::S37File.FileType: VX446x (Overwritten by signature)"},
    {'7', VXFILE_455X, VXDEV_455X,
     "ApplyPatch::S37File.FileType: VX455x (Overwritten by signature)"},
}};

// The record's first offset whose address is 32n + 1, where magic bytes lie (0x20 aside).
std::size_t FirstMagicOffset(const S37Record& record) {
    // The unsigned subtraction wraps, and the mask reduces it to the distance modulo 32. A record
    // at 0x2005 gives (1 - 5) & 31 = 28, which is address 0x2021; one that starts at 0x2001 gives
    // 0. The result may lie beyond the record's end, so callers test it against the length.
    return (1U - record.address) & 31U;
}

bool HasSignature(const S37Record& record) {
    // The length test comes first, because Keep copies three data bytes even from a shorter
    // record, and those must not pass for a signature.
    return record.length >= 3 && record.data[0] == 'V' && record.data[1] == 'X';
}

}  // namespace

PatchPass::PatchPass(IVxAudioHidDev& device, PatchImage& image, std::int32_t memoryType,
                     std::uint32_t options, PatchProgress progress)
    : device_(device),
      image_(image),
      memoryType_(memoryType),
      options_(options),
      progress_(progress) {}

// Every data byte read goes into the image; on the EEPROM a 0x4C where a block's magic byte
// would lie counts as a magic byte.
void PatchPass::OnData(const S37Record& record, std::size_t parsed) {
    Keep(record);
    image_.Store(record.address, std::span<const std::uint8_t>(record.data.data(), parsed));
    if (memoryType_ == 0) {
        CountMagicBytes(record, parsed);
    }
}

void PatchPass::Keep(const S37Record& record) {
    // The two slots take turns: the record before this one stays in the other slot, where
    // ClassifyBySignature finds it as the second to last.
    currentSlot_ ^= 1U;
    S37Record& kept = kept_[currentSlot_];
    kept.count = record.count;
    kept.address = record.address;
    kept.length = record.length;
    kept.checksum = record.checksum;
    // Only the signature's three bytes are ever read from a kept record, whatever was parsed.
    kept.data[0] = record.data[0];
    kept.data[1] = record.data[1];
    kept.data[2] = record.data[2];
}

// Magic bytes lie at 0x20 and at every address 32n + 1: only those of the record's addresses
// are looked at, in address order.
void PatchPass::CountMagicBytes(const S37Record& record, std::size_t parsed) {
    const auto check = [&](std::size_t i) {
        if (record.data[i] == kMagic) {
            ++magicBytes_;
            VxLogValue(kS37 | VXLOG_WARN, "ApplyPatch(Magic byte [0x4C])",
                       I(static_cast<std::uint32_t>(record.address + i)));
        }
    };
    // For a record that starts beyond 0x20 the subtraction wraps to a huge offset, which fails the
    // test against parsed below, so no separate address test is needed.
    const std::size_t at20 = static_cast<std::uint32_t>(0x20U - record.address);
    bool at20Done = at20 >= parsed;
    for (std::size_t i = FirstMagicOffset(record); i < parsed; i += 32) {
        // Keeps the log in address order. A record at 0x10 has 0x20 at offset 16 and 0x21 at
        // offset 17, so offset 16 is checked first.
        if (!at20Done && at20 < i) {
            check(at20);
            at20Done = true;
        }
        check(i);
    }
    // Reached when 0x20 lies in the record but no later magic position does, such as 17 bytes from
    // 0x10, which end exactly at 0x20.
    if (!at20Done) {
        check(at20);
    }
}

// Tells whether OnData would leave both the image and the magic byte count unchanged for this
// record. It must lie wholly beyond the image, must not wrap round to address 0, where bytes would
// be stored after all, and on the EEPROM must hold no byte that counts as magic. Keep's copy for
// the signature search is not covered by this answer.
bool PatchPass::Plain(const S37Record& record) const {
    const std::uint64_t end = std::uint64_t{record.address} + record.length;
    return Checking() && record.address >= kPatchImageSize && end <= (std::uint64_t{1} << 32U) &&
           (memoryType_ != 0 || !HoldsMagicByte(record));
}

// Whether CountMagicBytes would count a byte of the record (whose address lies beyond 0x20).
bool PatchPass::HoldsMagicByte(const S37Record& record) const {
    // Offset 0x20 needs no look here: Plain asks only about records that start at 8192 or above.
    for (std::size_t i = FirstMagicOffset(record); i < record.length; i += 32) {
        if (record.data[i] == kMagic) {
            return true;
        }
    }
    return false;
}

VxStatus PatchPass::OnRecord(const S37Record& record) {
    // Splitting costs one transfer per byte, so it is limited to records that touch a protected
    // range. Only the write path uses it; a verify reads the whole record and sorts out protected
    // bytes in Compare.
    const bool split = (options_ & VXPATCH_PROTECT) != 0 && !image_.Ranges().empty() &&
                       image_.Overlaps(record.address, record.length);
    if (split) {
        VxLogChange(kS37, "ApplyPatch(should split)", I(record.address), record.length);
    }
    // Write is tested first, so a pass that both writes and verifies comes through here and leaves
    // the verifying to MemoryWrite.
    if (Writing()) {
        return WriteRecord(record, split);
    }
    if (Verifying()) {
        return VerifyRecord(record);
    }
    return VXSTATUS_OK;
}

// ---- Write mode ----

VxStatus PatchPass::WriteRecord(const S37Record& record, bool split) {
    record_ = VxMemoryReport{};
    record_.firstAddress = record.address;
    VxStatus status = VXSTATUS_OK;
    if (!split) {
        status = WriteTransfer(record.address, record.data.data(), record.length);
    }
    // With 43 and 56 to 57 protected, a record of 20 bytes at 40 has three bytes skipped and 17
    // written one at a time. The first failed transfer ends the loop, and the bytes behind it are
    // not sent.
    for (std::uint32_t i = 0; split && i < record.length && status == VXSTATUS_OK; ++i) {
        const std::uint32_t address = record.address + i;
        if (image_.Ignored(address)) {
            SkipIgnoredByte(address, record.data[i]);
        } else {
            status = WriteTransfer(address, &record.data[i], 1);
        }
    }
    return Report(status, record_);
}

VxStatus PatchPass::WriteTransfer(std::uint32_t address, const std::uint8_t* data,
                                  std::uint32_t count) {
    VxMemoryReport transfer{};
    transfer.size = sizeof transfer;
    VxStatus status = device_.MemoryWrite(memoryType_, Verifying() ? VXMEM_VERIFY : 0, address,
                                          count, data, count, &transfer);
    // Errors found while verifying replace whatever status the write returned, so the caller sees
    // the failed verification.
    if (Verifying() && transfer.verified == 1 && transfer.verificationErrors != 0) {
        status = VXSTATUS_PATCH_VERIFY_FAILED;
    }
    // A split record makes many transfers, and their counts add up here into the one report that
    // its callback receives.
    Add(record_, transfer);
    record_.lastAddress = transfer.lastAddress;
    record_.verified = transfer.verified;
    total_.verified = transfer.verified;
    running_ += transfer.bytesDone;
    total_.bytesDone = running_;
    return status;
}

void PatchPass::SkipIgnoredByte(std::uint32_t address, std::uint8_t value) {
    VxLogChange(kS37, "ApplyPatch(ignoring)", I(address), value);
    ++record_.bytesSkipped;
    ++record_.mismatchesIgnored;
    ++total_.bytesSkipped;
    ++total_.mismatchesIgnored;
    // A skipped byte still counts as progress, so that running_ also moves on over protected
    // addresses. The skip itself shows in bytesSkipped and mismatchesIgnored.
    ++running_;
    total_.bytesDone = running_;
}

// ---- Verify mode ----

VxStatus PatchPass::VerifyRecord(const S37Record& record) {
    std::array<std::uint8_t, kReadBackSize> readBack{};
    VxMemoryReport transfer{};
    transfer.size = sizeof transfer;
    const VxStatus status = device_.MemoryRead(memoryType_, 0, record.address, record.length,
                                               readBack.data(), kReadBackSize, &transfer);
    if (status == VXSTATUS_OK) {
        if (transfer.bytesDone != record.length) {
            VxLogValue(kS37Error, "ApplyPatch(verification failed - number of bytes)",
                       I(transfer.bytesDone));
        }
        const std::uint32_t compared = std::min<std::uint32_t>(transfer.bytesDone, record.length);
        for (std::uint32_t p = 0; p < compared; ++p) {
            // Comparing comes before the table entry and decides what counts as an error. The
            // table shows the plain difference, so a byte in a protected range is flagged there as
            // well although it is no error.
            Compare(record.address + p, record.data[p], readBack[p], transfer);
            if (p < kListSize) {
                transfer.compare[p] = {record.data[p] != readBack[p] ? 1U : 0U, record.address + p,
                                       record.data[p], readBack[p]};
            }
        }
    }
    running_ += transfer.bytesDone;
    total_.bytesDone = running_;
    transfer.verified = 1;
    total_.verified = 1;
    return Report(status, transfer);
}

void PatchPass::Compare(std::uint32_t address, std::uint8_t expected, std::uint8_t found,
                        VxMemoryReport& transfer) {
    if (expected == found) {
        // A match can also settle an older mismatch at this address, so equal bytes are not simply
        // passed over.
        Correct(address, found, transfer);
        return;
    }
    // Protected bytes are expected to differ, since the device keeps its own values there. They
    // are counted as ignored and never enter the mismatch list.
    if ((options_ & VXPATCH_PROTECT) != 0 && image_.Ignored(address)) {
        VxLogRange(kS37Error, "ApplyPatch(verification failed - byte - ignored)", I(address),
                   expected, found);
        ++transfer.mismatchesIgnored;
        ++total_.mismatchesIgnored;
        ++total_.bytesSkipped;
        return;
    }
    VxLogRange(kS37Error, "ApplyPatch(verification failed - byte)", I(address), expected, found);
    // The list has a fixed size while the count goes on, so verificationErrors can exceed the
    // number of entries listed.
    if (total_.verificationErrors < kListSize) {
        total_.mismatches[total_.verificationErrors] = {address, expected, found};
    }
    ++transfer.mismatchesFound;
    ++transfer.verificationErrors;
    ++total_.verificationErrors;
}

// A byte that an earlier record wrote otherwise and a later record gave the value the device
// holds is no error any more. The transfer's own count never drops below zero: the mismatch may
// have been counted by an earlier record's transfer.
void PatchPass::Correct(std::uint32_t address, std::uint8_t found, VxMemoryReport& transfer) {
    // Say one record gives address 100 the value 0x11, a later one gives it 0x22, and the device
    // holds 0x22. The first leaves an entry with actual 0x22; the second matches, finds that entry
    // by address and actual value, and removes it.
    std::uint32_t listed = std::min(total_.verificationErrors, kListSize);
    for (std::uint32_t i = 0; i < listed;) {
        MismatchEntry& entry = total_.mismatches[i];
        if (entry.address != address || entry.actual != found) {
            ++i;
            continue;
        }
        VxLogRange(kS37Error, "ApplyPatch(corrected - byte)", I(address), entry.actual, found);
        // Closing the gap keeps the entries in the order they were found; the slot freed at the
        // end is blanked. The index stays put, as the next entry has just moved into this place.
        std::copy(total_.mismatches + i + 1, total_.mismatches + kListSize, total_.mismatches + i);
        total_.mismatches[kListSize - 1] = MismatchEntry{};
        --listed;
        --total_.verificationErrors;
        if (transfer.verificationErrors > 0) {
            --transfer.verificationErrors;
        }
    }
}

// Tells the progress callback of the record; a request to stop ends the pass with status 1.
VxStatus PatchPass::Report(VxStatus status, const VxMemoryReport& report) {
    // The callback also hears of records that failed, but its wish to stop does not replace an
    // error already there.
    if (progress_.callback != nullptr &&
        progress_.callback(progress_.context, running_, &report) != 0 && status == VXSTATUS_OK) {
        status = VXSTATUS_ABORTED;
    }
    return status;
}

// ---- Check mode ----

S37File PatchPass::Analyse(const S37Counts& counts, VxStatus& status) {
    S37File summary{};
    summary.size = sizeof summary;
    summary.s3Records = counts.s3Records;
    summary.s7Records = counts.s7Records;
    summary.dataBytes = counts.dataBytes;
    summary.highestAddress = counts.highestAddress;
    VxLogValue(kS37, "ApplyPatch::S37File.LayoutVersion (initial)", image_.At(kLayoutVersion));
    ClassifyByImage(summary);
    ClassifyBySignature(summary);
    VxLogValue(kS37, "ApplyPatch::S37File.LayoutVersion (final)", summary.LayoutVersion);
    ReadLayout(summary, status);
    // Magic bytes matter only once the device type is final. An earlier error keeps its place, but
    // the count is reported either way. As this test follows ReadLayout, it does not stop the
    // protected ranges from being set.
    if (summary.DeviceType == VXDEV_3140 && magicBytes_ != 0) {
        summary.magicBytes = magicBytes_;
        if (status == VXSTATUS_OK) {
            status = VXSTATUS_PATCH_UNSAFE_CONTENTS;
        }
    }
    return summary;
}

// The first matching test wins, and the firmware text outranks the patch marker. Where neither
// that text nor a layout of version 1 or more is found, LayoutVersion stays 0, and ReadLayout then
// reads nothing unless a signature record sets it.
void PatchPass::ClassifyByImage(S37File& summary) const {
    const std::uint8_t layoutVersion = image_.At(kLayoutVersion);
    const char* message = "ApplyPatch::S37File.FileType: VX3140 (Default)";
    summary.FileType = VXFILE_3140;
    summary.DeviceType = VXDEV_3140;
    if (image_.Holds(kFirmwareSignature, kVelisant)) {
        summary.FileType = VXFILE_441X_FULL;
        summary.DeviceType = VXDEV_441X;
        summary.LayoutVersion = layoutVersion;
        message = "ApplyPatch::S37File.FileType: VX441x (FW)";
    } else if (image_.At(kPatchMarker) == 'P') {
        summary.FileType = VXFILE_441X_PATCH;
        summary.DeviceType = VXDEV_441X;
        message = "ApplyPatch::S37File.FileType: VX441x (Patch)";
    } else if (image_.At(kLayoutSignature) == 's' && layoutVersion >= 1) {
        summary.LayoutVersion = layoutVersion;
        message = "ApplyPatch::S37File.FileType: VX3140 (Patch)";
    }
    VxLog(kS37, message);
}

// A record that starts with "VX" and a device code, last or second to last in the file, names
// the family whatever the image says.
void PatchPass::ClassifyBySignature(S37File& summary) const {
    const S37Record* signature = nullptr;
    const S37Record& current = kept_[currentSlot_];
    const S37Record& previous = kept_[currentSlot_ ^ 1U];
    // The last record is preferred. If it starts with "VX" but its code is unknown, the record
    // before it is not tried instead.
    if (HasSignature(current)) {
        signature = &current;
        VxLogValue(kS37, "ApplyPatch::S37File.DeviceType signature suspected in last record",
                   current.data[2]);
    } else if (HasSignature(previous)) {
        signature = &previous;
        VxLogValue(kS37, "ApplyPatch::S37File.DeviceType signature suspected in pre-last record",
                   previous.data[2]);
    }
    // A third byte of 0xFF counts as no device code, and the classification by image stands.
    if (signature == nullptr || signature->data[2] == 0xFF) {
        VxLog(kS37, "ApplyPatch::S37File.DeviceType signature not found");
        return;
    }
    const char code = static_cast<char>(signature->data[2]);
    const auto row = std::find_if(kSignatures.begin(), kSignatures.end(),
                                  [&](const SignatureRow& r) { return r.code == code; });
    if (row == kSignatures.end()) {
        VxLog(kS37, "ApplyPatch::S37File.DeviceType signature contains unknown device");
        return;
    }
    summary.FileType = row->fileType;
    summary.DeviceType = static_cast<std::uint32_t>(row->deviceType);
    // Taken from the image even where ClassifyByImage left it at 0, for example for a patch file
    // whose layout fields were not looked at there.
    summary.LayoutVersion = image_.At(kLayoutVersion);
    VxLog(kS37, row->message);
}

// The layout fields of a file that carries them, and (when preparing) the ranges that keep the
// device's own application status and serial number.
void PatchPass::ReadLayout(S37File& summary, VxStatus status) {
    // Version 0, also the value of an address the file never covered, means there are no layout
    // fields to read and nothing to protect.
    if (summary.LayoutVersion < 1) {
        return;
    }
    summary.LayoutSignature = image_.At(kLayoutSignature);
    summary.VendorID = image_.WordAt(kVendorId);
    summary.ProductID = image_.WordAt(kProductId);
    summary.RevisionID = image_.WordAt(kRevisionId);
    summary.SerialNumberStringAddress = image_.WordAt(kSerialAddress);
    VxLogValue(kS37, "ApplyPatch::S37File.LayoutSignature", summary.LayoutSignature);
    VxLogValue(kS37, "ApplyPatch::S37File.VendorID", summary.VendorID);
    VxLogValue(kS37, "ApplyPatch::S37File.ProductID", summary.ProductID);
    VxLogValue(kS37, "ApplyPatch::S37File.RevisionID", summary.RevisionID);
    VxLogValue(kS37, "ApplyPatch::S37File.SerialNumberStringAddress",
               summary.SerialNumberStringAddress);
    const std::uint16_t serial = summary.SerialNumberStringAddress;
    // Address 0 stands for no serial number string. From 8192 on, the image has no bytes from
    // which to take a length.
    const bool inImage = serial >= 1 && serial < kPatchImageSize;
    if (inImage) {
        summary.SerialNumberStringLength = image_.At(serial);
        VxLogValue(kS37, "ApplyPatch::S37File.SerialNumberStringLength",
                   summary.SerialNumberStringLength);
    }
    // The fields above are filled in for a failed file too, but ranges are set only for a good
    // file and only on request, as they outlive this pass in the image.
    if (status != VXSTATUS_OK || (options_ & VXPATCH_PREPARE) == 0) {
        return;
    }
    VxLog(kS37, "ApplyPatch(Ignore Application status)");
    image_.IgnoreRange(kApplicationStatus, 1);
    // Without a string in the file the pointer is left unprotected, so a write stores the file's 0
    // there.
    if (serial != 0) {
        VxLog(kS37, "ApplyPatch(Ignore serial number string pointer)");
        image_.IgnoreRange(kSerialAddress, 2);
        // A string beyond the image has no length byte the file shows: its pointer is kept,
        // and the string itself is the file's to write.
        if (inImage && image_.At(serial) != 0) {
            VxLog(kS37, "ApplyPatch(Ignore serial number string)");
            // The string's first byte is its length and the range starts at that byte, so the
            // length counts itself. A string at 0x100 with a length byte of 18 protects 0x100 to
            // 0x111.
            image_.IgnoreRange(serial, image_.At(serial));
        }
    }
}

}  // namespace trelvane
