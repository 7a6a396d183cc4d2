// SPDX-License-Identifier: MIT
// Upgrade (write and verify) of the default simulated VX6620's 4 MiB flash from the default SFS
// image (two headers: the inactive partition rewritten) with 1 ms per report. The figure of
// merit is the wall time divided by the protocol's own minimum: the command frames the plan
// needs, each one output report and one poll of a firmware that answers at once, times 1 ms.
// Per block written: the erase, 86 data frames of 12 words and the commit; per block read back:
// the read request and 79 data replies of 13 words; a header given up is written and its magic
// read back (a request and one reply). Around them: the streamer restart, the tunnel's opening,
// the protection off and on, the tunnel's close. It also prints how many tunnel transfers
// (commits and read requests) the 4096-byte buffer saves against one of 1024 bytes.

#include <sys/prctl.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "devlib/Discovery.h"
#include "devlib/flash/SfsImage.h"
#include "devlib/flash/SfsUpgrade.h"
#include "devlib/flash/VxAudioHidDev6620.h"
#include "platform/HidBackend.h"
#include "sim/DevicePresets.h"
#include "sim/SfsBuilder.h"
#include "sim/SimHidSystem.h"

namespace {

constexpr auto kReportTime = std::chrono::milliseconds(1);
constexpr double kWriteBlockCommands = 1 + 86 + 1;
constexpr double kReadBlockCommands = 1 + 79;
constexpr double kMagicReadBack = 2;
constexpr double kAroundCommands = 1 + 1 + 1 + 1 + 1;  // restart, open, unprotect, protect, close

struct PlanCost {
    double commands = 0;
    double blocksMoved = 0;
};

PlanCost Cost(const SfsUpgradePlan& plan) {
    PlanCost cost;
    cost.commands = kAroundCommands;
    for (std::uint32_t i = 0; i < plan.stepCount; ++i) {
        const std::uint32_t step = plan.steps[i];
        const bool toB = step == SFS_STEP_WRITE_B || step == SFS_STEP_VERIFY_B;
        const bool write =
            step == SFS_STEP_WRITE_A || step == SFS_STEP_WRITE_A_ALL || step == SFS_STEP_WRITE_B;
        const bool verify =
            step == SFS_STEP_VERIFY_A || step == SFS_STEP_VERIFY_A_ALL || step == SFS_STEP_VERIFY_B;
        if (step == SFS_STEP_VALIDATE_0 || step == SFS_STEP_VALIDATE_1) {
            cost.commands += kWriteBlockCommands;
        } else if (step == SFS_STEP_INVALIDATE_0 || step == SFS_STEP_INVALIDATE_1) {
            cost.commands += kWriteBlockCommands + kMagicReadBack;
        }
        if (!write && !verify) {
            continue;
        }
        for (std::uint32_t r = 0; r < plan.rangeCount; ++r) {
            if ((toB ? plan.ranges[r].bCount : plan.ranges[r].aCount) == 0) {
                continue;
            }
            const double blocks = plan.ranges[r].sourceCount;
            cost.commands += blocks * (write ? kWriteBlockCommands : kReadBlockCommands);
            cost.blocksMoved += blocks;
        }
    }
    return cost;
}

void BM_UpgradeFlashFromSfsImage(benchmark::State& state) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "trelvane-bench-upgrade.sfs";
    {
        const auto image = sim::BuildSfsImage(sim::DefaultUpgradeSpec()).Value();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
    }
    const std::u16string widePath = path.u16string();
    double wallSeconds = 0;
    PlanCost cost;
    for (auto _ : state) {
        sim::SimHidSystem hid;
        platform::SetHidBackend(&hid);
        auto board = sim::MakePresetDevice(sim::Family::kVx6620);
        board->SetRecording(false);
        hid.Plug(board);
        VxStatus status = VXSTATUS_OK;
        IVxAudioHidDev* device = VxConnectByType(VXDEV_6620, &status);
        auto* vx = dynamic_cast<VxAudioHidDev6620*>(device);
        if (vx == nullptr) {
            state.SkipWithError("no device");
            break;
        }
        SfsImageInfo image{};
        SfsFlashInfo flash{};
        SfsUpgradePlan plan{};
        HandleImageFile(widePath.c_str(), &image);
        vx->SpimemInfo(&flash);  // the layout is read once, before the clock runs
        vx->SpimemClose();
        PlanSfsUpgrade(3, &image, &flash, &plan);
        cost = Cost(plan);
        board->SetLatency(kReportTime);
        const auto start = std::chrono::steady_clock::now();
        VxMemoryReport report{};
        report.size = sizeof report;
        status = device->EepromPatch(3, widePath.c_str(), &report);
        wallSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        device->Release();
        VxDisconnect();
        platform::SetHidBackend(nullptr);
        if (status != VXSTATUS_OK) {
            state.SkipWithError("the upgrade failed");
            break;
        }
        state.SetIterationTime(wallSeconds);
    }
    std::filesystem::remove(path);
    const double reports = 2 * cost.commands;
    const double minimumSeconds = reports * std::chrono::duration<double>(kReportTime).count();
    const double transfersSaved = 3 * cost.blocksMoved;  // 4 transfers of 1024 bytes, not 1
    state.counters["reports"] = reports;
    state.counters["minimum_s"] = minimumSeconds;
    state.counters["wall_s"] = wallSeconds;
    state.counters["ratio"] = wallSeconds / minimumSeconds;
    state.counters["transfers_saved"] = transfersSaved;
    std::printf(
        "SFS upgrade of %.0f blocks (write and verify): %.0f reports x 1 ms = %.3f s minimum; "
        "%.3f s wall time; ratio %.3f (target: at most 1.05); the 4096-byte tunnel saves %.0f "
        "tunnel transfers against 1024 bytes\n",
        cost.blocksMoved, reports, minimumSeconds, wallSeconds, wallSeconds / minimumSeconds,
        transfersSaved);
}
BENCHMARK(BM_UpgradeFlashFromSfsImage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
