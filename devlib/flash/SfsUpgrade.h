// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "devlib/IVxAudioHidDev.h"
#include "devlib/VxStatus.h"
#include "devlib/flash/SfsFlashInfo.h"
#include "devlib/flash/SfsImage.h"

// The plan of a VX6620 flash upgrade: which blocks of an SFS image go where in the flash, and
// in which order headers are given up and validated, so that a header only becomes valid after
// the blocks it describes have been written and checked.

// Options of an upgrade run (and of its plan): write, verify, or both.
inline constexpr std::uint32_t SFS_OPTION_WRITE = 0x01;
inline constexpr std::uint32_t SFS_OPTION_VERIFY = 0x02;

// Step codes. A step whose option is not set is stored as 0 and does nothing.
inline constexpr std::uint32_t SFS_STEP_VERIFY_A = 0x100;
inline constexpr std::uint32_t SFS_STEP_VERIFY_B = 0x110;
inline constexpr std::uint32_t SFS_STEP_VERIFY_A_ALL = 0x120;
inline constexpr std::uint32_t SFS_STEP_WRITE_A = 0x200;
inline constexpr std::uint32_t SFS_STEP_WRITE_B = 0x210;
inline constexpr std::uint32_t SFS_STEP_WRITE_A_ALL = 0x220;
inline constexpr std::uint32_t SFS_STEP_VALIDATE_0 = 0x300;
inline constexpr std::uint32_t SFS_STEP_VALIDATE_1 = 0x310;
inline constexpr std::uint32_t SFS_STEP_INVALIDATE_0 = 0x400;
inline constexpr std::uint32_t SFS_STEP_INVALIDATE_1 = 0x410;

inline constexpr std::uint32_t SFS_MAX_PLAN_STEPS = 20;
inline constexpr std::uint32_t SFS_MAX_PLAN_RANGES = 8;

// Source block k of a range goes to destination first block + k; a count of 0: no destination
// of that kind.
struct SfsCopyRange {
    std::uint16_t sourceFirst;
    std::uint16_t sourceCount;
    std::uint16_t aFirst;
    std::uint16_t aCount;
    std::uint16_t bFirst;
    std::uint16_t bCount;
};

struct SfsUpgradePlan {
    std::uint32_t type;  // 1 to 10: the image's and the device's layout
    std::uint32_t stepCount;
    std::uint32_t steps[SFS_MAX_PLAN_STEPS];
    std::uint32_t rangeCount;
    SfsCopyRange ranges[SFS_MAX_PLAN_RANGES];
    std::uint16_t blocks;  // blocks the plan moves, doubled when it writes and verifies
};

// Checks that the image fits the device's layout and, with a plan given (zeroed by the caller),
// fills it. 49 for a missing record or more than two headers or partitions.
VxStatus PlanSfsUpgrade(std::uint32_t options, const SfsImageInfo* image, const SfsFlashInfo* flash,
                        SfsUpgradePlan* plan);

namespace trelvane {

// Why an image cannot be planned, or written as planned: the status and a sentence for the
// user. Both empty (0) when nothing is wrong.
struct SfsPlanCheck {
    VxStatus status = VXSTATUS_OK;
    std::string reason;
};

// PlanSfsUpgrade with the reason of a refusal. Beyond the layouts, the image itself must allow
// a safe plan: the items the plan copies present and in order, partitions of at least one block,
// and no two destinations on the same flash blocks (48 otherwise). PlanSfsUpgrade logs the same
// reason.
SfsPlanCheck PlanSfsUpgradeChecked(std::uint32_t options, const SfsImageInfo* image,
                                   const SfsFlashInfo* flash, SfsUpgradePlan* plan);

// The flash's layout as an upgrade plans with it: SpimemInfo's. A flash without a valid header
// (new, erased, or left so by an interrupted upgrade) counts as one without partitions, so that
// the plan writes everything the image describes and makes its headers valid last, whatever the
// interrupted run had planned.
VxStatus FlashLayoutForUpgrade(IVxAudioHidDevSpimem& spimem, SfsFlashInfo& flash);

// The plan held against the flash and the image file before anything is written: every
// destination inside the flash (31), every source block inside the file, and every header the
// plan writes or validates a header block of the image (48). `flashSize` -1: not known, not
// checked.
SfsPlanCheck CheckSfsPlan(const SfsUpgradePlan& plan, const char16_t* imagePath,
                          std::int64_t flashSize);

}  // namespace trelvane
