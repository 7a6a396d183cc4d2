// SPDX-License-Identifier: MIT
// `trelvane-cli sfs info` on a 16 MiB SFS image (a full image of 4096 blocks), in image bytes
// per second (the program's start included; the library's reading alone beside it), beside the time
// sha256sum and cmp take to read the same file, the floor of any program that reads every byte. The
// target is at least 1 GB/s; the image reader visits only the blocks that start items, so it may
// well beat the floor.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devlib/flash/SfsImage.h"
#include "sim/SfsBuilder.h"
#include "tests/support/TempFile.h"
#include "tools/ChildProcess.h"

namespace {

constexpr std::size_t kImageBytes = std::size_t{16} << 20;

// The image: 4096 blocks, two partitions of 1000 blocks with many files each.
bool WriteImage(const std::filesystem::path& path) {
    sim::SfsSpec spec = sim::DefaultFlashSpec(kImageBytes);
    spec.partitionBlocks = 1000;
    spec.files.clear();
    for (int i = 0; i < 400; ++i) {
        char id[5];
        std::snprintf(id, sizeof id, "F%03d", i);
        spec.files.push_back({id, 2});
    }
    const auto image = sim::BuildSfsImage(spec);
    if (!image.Ok() || image.Value().size() != kImageBytes) {
        return false;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.Value().data()),
              static_cast<std::streamsize>(image.Value().size()));
    return static_cast<bool>(out.flush());
}

const TempFile& Image() {
    static const TempFile file("", ".sfs");
    static const bool written = WriteImage(file.Path());
    static_cast<void>(written);
    return file;
}

void Measure(benchmark::State& state, const std::vector<std::string>& arguments) {
    for (auto _ : state) {
        const tools::ChildRun run =
            tools::RunChild(arguments, {.addressSpaceLimit = std::nullopt, .keepOutput = false});
        if (!run.started || run.exitCode != 0) {
            state.SkipWithError(("the run failed: " + run.err).c_str());
            return;
        }
        state.SetIterationTime(run.seconds);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kImageBytes));
}

void BM_SfsInfo16MiB(benchmark::State& state) {
    if (std::filesystem::file_size(Image().Path()) != kImageBytes) {
        state.SkipWithError("no image");
        return;
    }
    Measure(state, {TRELVANE_CLI, "sfs", "info", "--json", Image().Path().string()});
}

// The library's reading alone, without the program's start.
void BM_HandleImageFile16MiB(benchmark::State& state) {
    const std::u16string path = Image().Path().u16string();
    for (auto _ : state) {
        SfsImageInfo info{};
        if (HandleImageFile(path.c_str(), &info) != VXSTATUS_OK) {
            state.SkipWithError("the image does not read as valid");
            return;
        }
        benchmark::DoNotOptimize(info);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kImageBytes));
}

void BM_Sha256sum16MiB(benchmark::State& state) {
    Measure(state, {"/usr/bin/sha256sum", Image().Path().string()});
}

void BM_Cmp16MiB(benchmark::State& state) {
    Measure(state, {"/usr/bin/cmp", Image().Path().string(), Image().Path().string()});
}

BENCHMARK(BM_SfsInfo16MiB)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandleImageFile16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256sum16MiB)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cmp16MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
