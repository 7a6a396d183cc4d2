// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempFile.h"
#include "tools/ChildProcess.h"
#include "tools/S37Writer.h"

// Peak memory and wall time of `trelvane-cli check` and `trelvane-cli check --json` on a file
// whose every record begins a memory chunk of its own: 10^7 empty S3 records one address
// apart (150 MB of text, 10^7 chunks). Each run is a child process measured by
// trelvane-measure; the JSON goes to /dev/null. The target is a peak of at most 16 MiB for
// either output, whatever the number of chunks.

namespace {

constexpr std::size_t kRecords = 10'000'000;
constexpr std::uint64_t kTargetBytes = std::uint64_t{16} << 20;

bool WriteManyChunkFile(const std::filesystem::path& path) {
    tools::S37FileLayout layout;
    layout.records = kRecords;
    layout.recordSize = 0;
    layout.gap = 1;
    std::ofstream out(path, std::ios::binary);
    return tools::WriteS37File(out, layout);
}

// The file, written once for both benchmarks.
const TempFile& ManyChunkFile() {
    static const TempFile file("");
    static const bool written = WriteManyChunkFile(file.Path());
    static_cast<void>(written);
    return file;
}

void CheckManyChunks(benchmark::State& state, bool json) {
    const TempFile& file = ManyChunkFile();
    std::vector<std::string> arguments{TRELVANE_CLI, "check", file.Path().string()};
    if (json) {
        arguments.emplace_back("--json");
    }
    std::uint64_t peak = 0;
    for (auto _ : state) {
        tools::ChildRun run =
            tools::RunChild(arguments, {.addressSpaceLimit = std::nullopt, .keepOutput = false});
        if (!run.started || run.exitCode != 0) {
            state.SkipWithError(("the check failed: " + run.err).c_str());
            return;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakRssBytes);
    }
    const double mib = static_cast<double>(peak) / (1 << 20);
    state.counters["peak_RSS_MiB"] = mib;
    state.counters["chunks"] = static_cast<double>(kRecords);
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(file.Path())) / 1e6;
    state.SetLabel(peak <= kTargetBytes ? "within 16 MiB" : "ABOVE 16 MiB");
}

BENCHMARK_CAPTURE(CheckManyChunks, text, false)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CheckManyChunks, json, true)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
