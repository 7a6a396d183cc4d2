#pragma once

#include <cstdint>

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
