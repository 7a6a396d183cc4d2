// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>

#include "devlib/IVxAudioHidDev.h"
#include "devlib/s37/PatchImage.h"
#include "devlib/s37/S37File.h"
#include "devlib/s37/S37Reader.h"

namespace trelvane {

// Copies a summary or report into a caller's record, no more bytes than the record's own size
// field (its first four bytes) says it holds.
void CopySizedRecord(void* record, const void* source, std::uint32_t size);

// Whom patch application tells of its progress after every record.
struct PatchProgress {
    VxProgressCallback callback = nullptr;
    void* context = nullptr;
};

// One pass of patch application over the records of a firmware file: check (keep the image,
// count magic bytes), write (every record into device memory, byte by byte where a record
// touches an ignore range) or verify (read every record back and compare it).
class PatchPass final : public S37RecordHandler {
  public:
    PatchPass(IVxAudioHidDev& device, PatchImage& image, std::int32_t memoryType,
              std::uint32_t options, PatchProgress progress);

    void OnData(const S37Record& record, std::size_t parsed) override;
    VxStatus OnRecord(const S37Record& record) override;

    // A check skips the hooks of the records beyond the image with no magic byte, which do
    // nothing there but stay as one of the last two, and shares a large file out between two
    // threads.
    bool SkipsPlainRecords() const override { return Checking(); }
    bool Plain(const S37Record& record) const override;

    // Check mode, after the reading: what the image and the last two records say about the
    // file. A status of 0 becomes 34 for a VX3140 file with magic bytes.
    S37File Analyse(const S37Counts& counts, VxStatus& status);

    // Write and verify mode: the report of the whole pass.
    VxMemoryReport& Total() { return total_; }

  private:
    bool Writing() const { return (options_ & VXPATCH_WRITE) != 0; }
    bool Verifying() const { return (options_ & VXPATCH_VERIFY) != 0; }
    bool Checking() const {
        return (options_ & (VXPATCH_WRITE | VXPATCH_VERIFY | VXPATCH_PROTECT)) == 0;
    }

    VxStatus WriteRecord(const S37Record& record, bool split);
    VxStatus WriteTransfer(std::uint32_t address, const std::uint8_t* data, std::uint32_t count);
    void SkipIgnoredByte(std::uint32_t address, std::uint8_t value);
    VxStatus VerifyRecord(const S37Record& record);
    void Compare(std::uint32_t address, std::uint8_t expected, std::uint8_t found,
                 VxMemoryReport& transfer);
    void Correct(std::uint32_t address, std::uint8_t found, VxMemoryReport& transfer);
    VxStatus Report(VxStatus status, const VxMemoryReport& report);

    void ClassifyByImage(S37File& summary) const;
    void ClassifyBySignature(S37File& summary) const;
    void Keep(const S37Record& record);
    void CountMagicBytes(const S37Record& record, std::size_t parsed);
    bool HoldsMagicByte(const S37Record& record) const;
    void ReadLayout(S37File& summary, VxStatus status);

    IVxAudioHidDev& device_;
    PatchImage& image_;
    std::int32_t memoryType_;
    std::uint32_t options_;
    PatchProgress progress_;
    // The last two records read, for the signature: their slots take turns, so that keeping a
    // record copies its data bytes only.
    std::array<S37Record, 2> kept_{};
    std::size_t currentSlot_ = 0;
    std::uint32_t magicBytes_ = 0;
    std::uint32_t running_ = 0;  // bytes written, skipped or compared so far
    VxMemoryReport total_{};
    VxMemoryReport record_{};
};

}  // namespace trelvane
