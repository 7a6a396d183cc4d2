// SPDX-License-Identifier: MIT
#include "devlib/flash/SfsUpgrade.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <system_error>
#include <vector>

#include "devlib/TextConvert.h"
#include "devlib/VxLog.h"
#include "platform/FileOpen.h"

using trelvane::SfsPlanCheck;

namespace {

constexpr std::uint32_t kMaxBlock = 0xFFFF;  // plans name blocks in 16 bits

SfsPlanCheck Refused(VxStatus status, std::string reason) {
    return SfsPlanCheck{status, std::move(reason)};
}

std::string Blocks(std::uint32_t first, std::uint32_t count) {
    return count == 1 ? "block " + std::to_string(first)
                      : "blocks " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

// Builds a plan step by step: steps of an option that is not set are stored as 0. Ranges are
// kept in 32 bits until the whole plan has been checked, so that no block number wraps.
class PlanBuilder {
  public:
    struct Range {
        std::uint32_t source;
        std::uint32_t count;
        std::uint32_t destination;
        bool partitionOne;  // a B destination
    };

    explicit PlanBuilder(std::uint32_t options) : options_(options) {}

    void Write(std::initializer_list<std::uint32_t> codes) { Add(SFS_OPTION_WRITE, codes); }
    void Verify(std::uint32_t code) { Add(SFS_OPTION_VERIFY, {code}); }
    void RangeA(std::uint32_t source, std::uint32_t count, std::uint32_t destination) {
        ranges_.push_back({source, count, destination, false});
    }
    void RangeB(std::uint32_t source, std::uint32_t count, std::uint32_t destination) {
        ranges_.push_back({source, count, destination, true});
    }

    // No two destinations on the same flash block, every block number within 16 bits.
    SfsPlanCheck Check() const;
    void Store(SfsUpgradePlan& plan) const;

  private:
    void Add(std::uint32_t option, std::initializer_list<std::uint32_t> codes) {
        for (std::uint32_t code : codes) {
            steps_.push_back((options_ & option) != 0 ? code : 0);
        }
    }

    std::uint32_t options_;
    std::vector<std::uint32_t> steps_;
    std::vector<Range> ranges_;
};

SfsPlanCheck PlanBuilder::Check() const {
    for (const Range& r : ranges_) {
        const std::uint32_t last = std::max(r.source, r.destination) + r.count - 1;
        if (r.count == 0 || last > kMaxBlock) {
            return Refused(
                VXSTATUS_INVALID_FW_IMAGE,
                "the image's items lead the plan beyond block " + std::to_string(kMaxBlock));
        }
    }
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        for (std::size_t j = i + 1; j < ranges_.size(); ++j) {
            const Range& a = ranges_[i];
            const Range& b = ranges_[j];
            const std::uint32_t first = std::max(a.destination, b.destination);
            const std::uint32_t end = std::min(a.destination + a.count, b.destination + b.count);
            if (first < end) {
                return Refused(VXSTATUS_INVALID_FW_IMAGE,
                               "the image's items would put two parts of it on flash " +
                                   Blocks(first, end - first));
            }
        }
    }
    return {};
}

void PlanBuilder::Store(SfsUpgradePlan& plan) const {
    std::uint32_t blocks = 0;
    plan.stepCount = static_cast<std::uint32_t>(steps_.size());
    std::copy(steps_.begin(), steps_.end(), plan.steps);
    plan.rangeCount = static_cast<std::uint32_t>(ranges_.size());
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        const Range& r = ranges_[i];
        const auto source = static_cast<std::uint16_t>(r.source);
        const auto count = static_cast<std::uint16_t>(r.count);
        const auto destination = static_cast<std::uint16_t>(r.destination);
        plan.ranges[i] = r.partitionOne ? SfsCopyRange{source, count, 0, 0, destination, count}
                                        : SfsCopyRange{source, count, destination, count, 0, 0};
        blocks += r.count;
    }
    const bool both = (options_ & SFS_OPTION_WRITE) != 0 && (options_ & SFS_OPTION_VERIFY) != 0;
    plan.blocks = static_cast<std::uint16_t>(both ? 2 * blocks : blocks);
}

// The blocks of the image that the plans name, in 32 bits.
struct ImageBlocks {
    std::uint32_t e0;  // partition 0's ENCAPSULATION
    std::uint32_t p0;  // partition 0's PADDING
    std::uint32_t n0;  // the END block
    std::uint32_t e1;  // partition 1's ENCAPSULATION
    std::uint32_t n;   // partition contents: ENCAPSULATION to PADDING
    std::uint32_t s;   // where the END block goes: behind both partitions and the protected files
};

std::uint16_t Half(const std::uint8_t* bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8U));
}

// What a plan reads of the image: the END block for every plan; the partition's
// ENCAPSULATION and PADDING, in that order, for the plans that copy a partition; partition 1's
// ENCAPSULATION for the plans that write it; a partition area that does not end before it starts.
struct Needs {
    bool partition = false;  // E0..P0
    bool padding = false;    // P0 (single-header plans copy 0..P0)
    bool end = true;         // N0
    bool partitionOne = false;
};

SfsPlanCheck CheckImage(const SfsImageInfo& image, const Needs& needs, ImageBlocks& b) {
    const SfsPartitionMap& map = image.map[0];
    b.e0 = map.encapsulation.first;
    b.p0 = map.padding.first;
    b.n0 = map.end.first;
    b.e1 = image.map[1].encapsulation.first;
    if (needs.end && map.end.count == 0) {
        return Refused(VXSTATUS_INVALID_FW_IMAGE, "the image has no END block");
    }
    if ((needs.padding || needs.partition) && map.padding.count == 0) {
        return Refused(VXSTATUS_INVALID_FW_IMAGE, "the image's first partition has no PADDING");
    }
    if (needs.partition && map.encapsulation.count == 0) {
        return Refused(VXSTATUS_INVALID_FW_IMAGE,
                       "the image's first partition has no ENCAPSULATION block");
    }
    if (needs.partition && b.e0 > b.p0) {
        return Refused(VXSTATUS_INVALID_FW_IMAGE,
                       "the image's first partition ends (PADDING at block " +
                           std::to_string(b.p0) + ") before it starts (ENCAPSULATION at block " +
                           std::to_string(b.e0) + ")");
    }
    if (image.version >= SFS_PARTITIONED_VERSION) {
        const std::uint16_t start = Half(map.rawHeader, 44);
        const std::uint16_t last = Half(map.rawHeader, 46);
        if (last < start || image.partitionSize == 0) {
            return Refused(VXSTATUS_INVALID_FW_IMAGE,
                           "the image's header gives its partitions no blocks (partition area " +
                               std::to_string(start) + " to " + std::to_string(last) + ")");
        }
    }
    if (needs.partitionOne && image.map[1].encapsulation.count == 0) {
        return Refused(VXSTATUS_INVALID_FW_IMAGE,
                       "the image's second partition has no ENCAPSULATION block");
    }
    b.n = b.p0 - b.e0 + 1;
    b.s = std::uint32_t{image.partitionSize} * image.headerCount + image.protectedBlocks + 2;
    return {};
}

// The whole image from block 0 to its END block (old-layout images).
void PlanWhole(PlanBuilder& p, const ImageBlocks& b) {
    p.Write({SFS_STEP_INVALIDATE_0, SFS_STEP_WRITE_A_ALL});
    p.Verify(SFS_STEP_VERIFY_A_ALL);
    p.Write({SFS_STEP_VALIDATE_0});
    p.RangeA(0, b.n0 + 1, 0);
}

// One header's contents up to its PADDING, and the END block behind the partitions. Block 1 is
// the second block written: on a flash of two partitions that gives up partition 1's header
// before any of the blocks it describes is touched.
void PlanSingle(PlanBuilder& p, const ImageBlocks& b) {
    p.Write({SFS_STEP_INVALIDATE_0, SFS_STEP_WRITE_A});
    p.Verify(SFS_STEP_VERIFY_A);
    p.Write({SFS_STEP_VALIDATE_0});
    p.RangeA(0, b.p0 + 1, 0);
    p.RangeA(b.n0, 1, b.s);
}

// Both partitions and the END block. Both headers are given up before anything else is
// written, header 0 first: on a flash of one partition, block 1 and partition 1's blocks lie
// where header 0 describes contents (and on one of partitions of another size, partition 1's
// may). Partition 1 is validated only once the END block behind both partitions is written too.
// Partition 1 is still written and validated first.
void PlanBoth(PlanBuilder& p, const ImageBlocks& b) {
    p.Write({SFS_STEP_INVALIDATE_0, SFS_STEP_INVALIDATE_1, SFS_STEP_WRITE_B});
    p.Verify(SFS_STEP_VERIFY_B);
    p.Write({SFS_STEP_WRITE_A});
    p.Verify(SFS_STEP_VERIFY_A);
    p.Write({SFS_STEP_VALIDATE_1, SFS_STEP_VALIDATE_0});
    p.RangeB(1, 1, 1);
    p.RangeB(b.e0, b.n, b.e1);
    p.RangeA(0, 1, 0);
    p.RangeA(b.e0, b.n, b.e0);
    p.RangeA(b.n0, 1, b.s);
}

// One partition of a two-partition flash; the old partition's header is given up last.
void PlanOnePartition(PlanBuilder& p, const ImageBlocks& b, std::uint32_t options,
                      unsigned partition) {
    const bool write = (options & SFS_OPTION_WRITE) != 0;
    if (partition == 1) {
        p.Write({SFS_STEP_INVALIDATE_1, SFS_STEP_WRITE_B});
        p.Verify(SFS_STEP_VERIFY_B);
        p.Write({SFS_STEP_VALIDATE_1});
        if (write) {
            p.Write({SFS_STEP_INVALIDATE_0});
        }
        p.RangeB(1, 1, 1);
        p.RangeB(b.e0, b.n, b.e1);
    } else {
        p.Write({SFS_STEP_INVALIDATE_0, SFS_STEP_WRITE_A});
        p.Verify(SFS_STEP_VERIFY_A);
        p.Write({SFS_STEP_VALIDATE_0});
        if (write) {
            p.Write({SFS_STEP_INVALIDATE_1});
        }
        p.RangeA(0, 1, 0);
        p.RangeA(b.e0, b.n, b.e0);
    }
}

// A write goes to the partition that is not active; a verification alone checks the active one.
void PlanInactivePartition(PlanBuilder& p, const ImageBlocks& b, std::uint32_t options,
                           std::uint32_t active) {
    const bool write = (options & SFS_OPTION_WRITE) != 0;
    const bool verify = (options & SFS_OPTION_VERIFY) != 0;
    if ((!write && !verify) || active > 1) {
        return;
    }
    const unsigned partition = write ? 1U - active : active;
    PlanOnePartition(p, b, options, partition);
}

Needs NeedsOf(std::uint32_t type) {
    switch (type) {
        case 1:
        case 4:
        case 7:
            return Needs{};
        case 2:
        case 5:
        case 8:
            return Needs{.padding = true};
        case 9:
            return Needs{.partition = true, .end = false, .partitionOne = true};
        default:
            return Needs{.partition = true, .partitionOne = true};
    }
}

void Fill(PlanBuilder& builder, std::uint32_t type, const ImageBlocks& blocks,
          std::uint32_t options, const SfsFlashInfo& flash) {
    switch (type) {
        case 1:
        case 4:
        case 7:
            PlanWhole(builder, blocks);
            break;
        case 2:
        case 5:
        case 8:
            PlanSingle(builder, blocks);
            break;
        case 9:
            PlanInactivePartition(builder, blocks, options, flash.activePartition);
            break;
        default:  // 3, 6, 10
            PlanBoth(builder, blocks);
            break;
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// The first word of image block `index`, or nothing when it cannot be read.
bool ReadFirstWord(std::FILE* file, std::uint32_t index, std::uint32_t& word) {
    std::uint8_t bytes[4];
    if (std::fseek(file, static_cast<long>(index * SFS_BLOCKSIZE), SEEK_SET) != 0 ||
        std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) {
        return false;
    }
    std::memcpy(&word, bytes, sizeof word);
    return true;
}

SfsPlanCheck CheckFitsFlash(const SfsUpgradePlan& plan, std::int64_t flashSize) {
    SfsPlanCheck check;
    for (std::uint32_t i = 0; i < plan.rangeCount; ++i) {
        const SfsCopyRange& range = plan.ranges[i];
        const std::uint16_t destinations[2][2] = {{range.aFirst, range.aCount},
                                                  {range.bFirst, range.bCount}};
        for (const auto& [first, count] : destinations) {
            if (count == 0) {
                continue;
            }
            // A block counts as inside the flash only when it ends there.
            const std::uint32_t last = std::uint32_t{first} + count - 1;
            if ((std::int64_t{last} + 1) * SFS_BLOCKSIZE > flashSize) {
                VxLogValue(VXLOG_SFS | VXLOG_ERROR, "EepromPatch: out of flash",
                           static_cast<std::int32_t>(last));
                if (check.status == VXSTATUS_OK) {
                    check = Refused(VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT,
                                    "the plan writes flash block " + std::to_string(last) +
                                        ", beyond the flash's " +
                                        std::to_string(flashSize / SFS_BLOCKSIZE) + " blocks");
                }
            }
        }
    }
    return check;
}

bool IsHeaderStep(std::uint32_t step) {
    return step == SFS_STEP_VALIDATE_0 || step == SFS_STEP_VALIDATE_1 ||
           step == SFS_STEP_INVALIDATE_0 || step == SFS_STEP_INVALIDATE_1;
}

SfsPlanCheck CheckAgainstFile(const SfsUpgradePlan& plan, const char16_t* imagePath) {
    const std::filesystem::path name = trelvane::FileNamePath(imagePath);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(name, error);
    std::unique_ptr<std::FILE, FileCloser> file(platform::OpenFileForReading(name));
    if (error || !file) {
        return Refused(VXSTATUS_FILE_OPEN_ERROR, "the image file cannot be read");
    }
    const std::uintmax_t blocks = size / SFS_BLOCKSIZE;
    for (std::uint32_t i = 0; i < plan.rangeCount; ++i) {
        const SfsCopyRange& r = plan.ranges[i];
        if (std::uintmax_t{r.sourceFirst} + r.sourceCount > blocks) {
            return Refused(VXSTATUS_INVALID_FW_IMAGE,
                           "the plan copies image " + Blocks(r.sourceFirst, r.sourceCount) +
                               ", but the file has " + std::to_string(blocks) + " blocks");
        }
    }
    for (std::uint32_t i = 0; i < plan.stepCount; ++i) {
        if (!IsHeaderStep(plan.steps[i])) {
            continue;
        }
        const std::uint32_t block =
            plan.steps[i] == SFS_STEP_VALIDATE_1 || plan.steps[i] == SFS_STEP_INVALIDATE_1 ? 1 : 0;
        std::uint32_t word = 0;
        if (!ReadFirstWord(file.get(), block, word) || word != SFS_MAGIC_HEADER) {
            return Refused(VXSTATUS_INVALID_FW_IMAGE, "the plan makes image block " +
                                                          std::to_string(block) +
                                                          " a header, but it is not one");
        }
    }
    return {};
}

}  // namespace

namespace trelvane {

SfsPlanCheck PlanSfsUpgradeChecked(std::uint32_t options, const SfsImageInfo* image,
                                   const SfsFlashInfo* flash, SfsUpgradePlan* plan) {
    if (image == nullptr || flash == nullptr) {
        return Refused(VXSTATUS_INVALID_FW_UPGRADE_TYPE, "no image or flash layout to plan with");
    }
    const std::uint32_t f = image->version >= SFS_PARTITIONED_VERSION ? image->headerCount : 0;
    const std::uint32_t d = flash->version >= SFS_PARTITIONED_VERSION ? flash->partitionCount : 0;
    if (f > 2 || d > 2) {
        return Refused(VXSTATUS_INVALID_FW_UPGRADE_TYPE,
                       "more than two headers or partitions (image " + std::to_string(f) +
                           ", flash " + std::to_string(d) + ")");
    }
    std::uint32_t type = 1 + f + 3 * d;
    if (type == 9 && image->partitionSize != flash->partitionSize) {
        type = 10;
    }
    if (plan != nullptr) {
        plan->type = type;
    }
    ImageBlocks blocks{};
    if (SfsPlanCheck check = CheckImage(*image, NeedsOf(type), blocks);
        check.status != VXSTATUS_OK) {
        return check;
    }
    PlanBuilder builder(options);
    Fill(builder, type, blocks, options, *flash);
    if (SfsPlanCheck check = builder.Check(); check.status != VXSTATUS_OK) {
        return check;
    }
    if (plan != nullptr) {
        builder.Store(*plan);
    }
    return {};
}

VxStatus FlashLayoutForUpgrade(IVxAudioHidDevSpimem& spimem, SfsFlashInfo& flash) {
    VxStatus status = spimem.SpimemInfo(&flash);
    if (status == VXSTATUS_CORRUPTED_FILE_SYSTEM) {
        VxLog(VXLOG_SFS, "EepromPatch: no valid header in the flash, planning from the image");
        flash = SfsFlashInfo{};
        flash.partitionCount = 1;
        flash.storageStart = 0xFFFF;
        status = VXSTATUS_OK;
    }
    return status;
}

SfsPlanCheck CheckSfsPlan(const SfsUpgradePlan& plan, const char16_t* imagePath,
                          std::int64_t flashSize) {
    if (flashSize >= 0) {
        if (SfsPlanCheck check = CheckFitsFlash(plan, flashSize); check.status != VXSTATUS_OK) {
            return check;
        }
    }
    return CheckAgainstFile(plan, imagePath);
}

}  // namespace trelvane

VxStatus PlanSfsUpgrade(std::uint32_t options, const SfsImageInfo* image, const SfsFlashInfo* flash,
                        SfsUpgradePlan* plan) {
    const SfsPlanCheck check = trelvane::PlanSfsUpgradeChecked(options, image, flash, plan);
    if (check.status != VXSTATUS_OK) {
        VxLogText(VXLOG_SFS | VXLOG_ERROR, "PlanSfsUpgrade: refused", check.reason.c_str());
    }
    return check.status;
}
