#include "devlib/flash/SfsUpgrade.h"

#include <initializer_list>

namespace {

// Builds a plan step by step: steps of an option that is not set are stored as 0.
class PlanBuilder {
  public:
    PlanBuilder(SfsUpgradePlan& plan, std::uint32_t options) : plan_(plan), options_(options) {}

    void Write(std::initializer_list<std::uint32_t> codes) { Add(SFS_OPTION_WRITE, codes); }
    void Verify(std::uint32_t code) { Add(SFS_OPTION_VERIFY, {code}); }

    void RangeA(std::uint16_t source, std::uint16_t count, std::uint16_t destination) {
        plan_.ranges[plan_.rangeCount++] = {source, count, destination, count, 0, 0};
        blocks_ = static_cast<std::uint16_t>(blocks_ + count);
    }
    void RangeB(std::uint16_t source, std::uint16_t count, std::uint16_t destination) {
        plan_.ranges[plan_.rangeCount++] = {source, count, 0, 0, destination, count};
        blocks_ = static_cast<std::uint16_t>(blocks_ + count);
    }

    void Finish() {
        const bool both = (options_ & SFS_OPTION_WRITE) != 0 && (options_ & SFS_OPTION_VERIFY) != 0;
        plan_.blocks = static_cast<std::uint16_t>(both ? 2 * blocks_ : blocks_);
    }

  private:
    void Add(std::uint32_t option, std::initializer_list<std::uint32_t> codes) {
        for (std::uint32_t code : codes) {
            plan_.steps[plan_.stepCount++] = (options_ & option) != 0 ? code : 0;
        }
    }

    SfsUpgradePlan& plan_;
    std::uint32_t options_;
    std::uint16_t blocks_ = 0;
};

// The blocks of the image that the plans name.
struct ImageBlocks {
    std::uint16_t e0;  // partition 0's ENCAPSULATION
    std::uint16_t p0;  // partition 0's PADDING
    std::uint16_t n0;  // the END block
    std::uint16_t e1;  // partition 1's ENCAPSULATION
    std::uint16_t n;   // partition contents: ENCAPSULATION to PADDING
    std::uint16_t s;   // where the END block goes: behind both partitions and the protected files
};

ImageBlocks Blocks(const SfsImageInfo& image) {
    ImageBlocks b{};
    b.e0 = image.map[0].encapsulation.first;
    b.p0 = image.map[0].padding.first;
    b.n0 = image.map[0].end.first;
    b.e1 = image.map[1].encapsulation.first;
    b.n = static_cast<std::uint16_t>(b.p0 - b.e0 + 1);
    b.s = static_cast<std::uint16_t>(image.partitionSize * image.headerCount +
                                     image.protectedBlocks + 2);
    return b;
}

// The whole image from block 0 to its END block (old-layout images).
void PlanWhole(PlanBuilder& p, const ImageBlocks& b) {
    p.Write({SFS_STEP_INVALIDATE_0, SFS_STEP_WRITE_A_ALL});
    p.Verify(SFS_STEP_VERIFY_A_ALL);
    p.Write({SFS_STEP_VALIDATE_0});
    p.RangeA(0, static_cast<std::uint16_t>(b.n0 + 1), 0);
}

// One header's contents up to its PADDING, and the END block behind the partitions.
void PlanSingle(PlanBuilder& p, const ImageBlocks& b) {
    p.Write({SFS_STEP_INVALIDATE_0, SFS_STEP_WRITE_A});
    p.Verify(SFS_STEP_VERIFY_A);
    p.Write({SFS_STEP_VALIDATE_0});
    p.RangeA(0, static_cast<std::uint16_t>(b.p0 + 1), 0);
    p.RangeA(b.n0, 1, b.s);
}

// Partition 1 (B) rewritten and validated first, then partition 0 (A) and the END block.
void PlanBoth(PlanBuilder& p, const ImageBlocks& b) {
    p.Write({SFS_STEP_INVALIDATE_1, SFS_STEP_WRITE_B});
    p.Verify(SFS_STEP_VERIFY_B);
    p.Write({SFS_STEP_VALIDATE_1, SFS_STEP_INVALIDATE_0, SFS_STEP_WRITE_A});
    p.Verify(SFS_STEP_VERIFY_A);
    p.Write({SFS_STEP_VALIDATE_0});
    p.RangeB(1, 1, 1);
    p.RangeB(b.e0, b.n, b.e1);
    p.RangeA(0, 1, 0);
    p.RangeA(b.e0, b.n, b.e0);
    p.RangeA(b.n0, 1, b.s);
}

// One partition of a two-partition flash; the old partition's header is given up last.
void PlanOnePartition(PlanBuilder& p, const ImageBlocks& b, std::uint32_t options,
                      unsigned partition) {
    if (partition == 1) {
        p.Write({SFS_STEP_INVALIDATE_1, SFS_STEP_WRITE_B});
        p.Verify(SFS_STEP_VERIFY_B);
        p.Write({SFS_STEP_VALIDATE_1});
        if ((options & SFS_OPTION_WRITE) != 0) {
            p.Write({SFS_STEP_INVALIDATE_0});
        }
        p.RangeB(1, 1, 1);
        p.RangeB(b.e0, b.n, b.e1);
    } else {
        p.Write({SFS_STEP_INVALIDATE_0, SFS_STEP_WRITE_A});
        p.Verify(SFS_STEP_VERIFY_A);
        p.Write({SFS_STEP_VALIDATE_0});
        if ((options & SFS_OPTION_WRITE) != 0) {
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

}  // namespace

VxStatus PlanSfsUpgrade(std::uint32_t options, const SfsImageInfo* image, const SfsFlashInfo* flash,
                        SfsUpgradePlan* plan) {
    if (image == nullptr || flash == nullptr) {
        return VXSTATUS_INVALID_FW_UPGRADE_TYPE;
    }
    const std::uint32_t f = image->version >= SFS_PARTITIONED_VERSION ? image->headerCount : 0;
    const std::uint32_t d = flash->version >= SFS_PARTITIONED_VERSION ? flash->partitionCount : 0;
    if (f > 2 || d > 2) {
        return VXSTATUS_INVALID_FW_UPGRADE_TYPE;
    }
    std::uint32_t type = 1 + f + 3 * d;
    if (type == 9 && image->partitionSize != flash->partitionSize) {
        type = 10;
    }
    if (plan == nullptr) {
        return VXSTATUS_OK;
    }
    plan->type = type;
    PlanBuilder builder(*plan, options);
    const ImageBlocks blocks = Blocks(*image);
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
            PlanInactivePartition(builder, blocks, options, flash->activePartition);
            break;
        default:  // 3, 6, 10
            PlanBoth(builder, blocks);
            break;
    }
    builder.Finish();
    return VXSTATUS_OK;
}
