// SPDX-License-Identifier: MIT
// `trelvane-cli flash save` of a 4 MiB flash on a simulated VX6620 whose every report takes
// 1 ms, as on a full-speed interrupt endpoint. The figure of merit is the wall time divided by
// the protocol's own minimum: the command frames a save needs, each one output report and one
// poll of the reply (a firmware that answers at once), times 1 ms. With the tunnel at its
// largest buffer, 4096 bytes, a block takes one read request and 79 data commands (13 words
// each, the last 10). The program's start, the connection and the tunnel's negotiation count
// against the save.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/TempFile.h"
#include "tools/ChildProcess.h"

namespace {

constexpr double kReportSeconds = 0.001;
constexpr double kBlocks = 1024;              // 4 MiB
constexpr double kCommandsPerBlock = 1 + 79;  // read request, data replies
constexpr double kReportsPerCommand = 2;      // the frame, one poll

void BM_FlashSave4MiB(benchmark::State& state) {
    TempFile saved("", ".flash");
    double wallSeconds = 0;
    for (auto _ : state) {
        const tools::ChildRun run =
            tools::RunChild({TRELVANE_CLI, "--real-time", "--simulate", "vx6620,latency=1000",
                             "flash", "save", saved.Path().string()},
                            {.addressSpaceLimit = std::nullopt, .keepOutput = false});
        if (!run.started || run.exitCode != 0) {
            state.SkipWithError(("the save failed: " + run.err).c_str());
            return;
        }
        wallSeconds = run.seconds;
        state.SetIterationTime(wallSeconds);
    }
    const double reports = kBlocks * kCommandsPerBlock * kReportsPerCommand;
    const double minimumSeconds = reports * kReportSeconds;
    state.counters["reports"] = reports;
    state.counters["minimum_s"] = minimumSeconds;
    state.counters["wall_s"] = wallSeconds;
    state.counters["ratio"] = wallSeconds / minimumSeconds;
    std::printf(
        "flash save of 4 MiB: %.0f reports x 1 ms = %.3f s minimum; %.3f s wall time; "
        "ratio %.3f (target: at most 1.05)\n",
        reports, minimumSeconds, wallSeconds, wallSeconds / minimumSeconds);
}
BENCHMARK(BM_FlashSave4MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
