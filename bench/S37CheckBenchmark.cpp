// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "devlib/Discovery.h"
#include "devlib/s37/HandleS37Records.h"
#include "devlib/s37/S37File.h"
#include "tests/support/TempFile.h"
#include "tools/S37Writer.h"

// Throughput of the S-record syntax check over a large firmware file: 16 MiB of random data in
// 32-byte S3 records (about 40 MB of text), read from a file and from an array of lines. The
// bytes processed are the bytes of text, so the rates shown are MB/s of S-record text.

namespace {

constexpr std::size_t kDataSize = std::size_t{16} << 20;
constexpr std::size_t kRecordSize = 32;

// Enough data to fill most of the 256 KiB chunk buffer with one chunk, but never overflow it.
constexpr std::size_t kChunkDataSize = std::size_t{192} << 10;

// Random data; without `avoid` (0x4C, which the patch check takes for a misplaced magic byte
// and stops at) when a whole file must pass that check.
std::string MakeFileText(std::size_t size, std::optional<std::uint8_t> avoid = std::nullopt) {
    std::mt19937 random(20240601);
    std::vector<std::uint8_t> data(size);
    for (auto& byte : data) {
        byte = static_cast<std::uint8_t>(random());
        if (byte == avoid) {
            ++byte;
        }
    }
    return tools::FormatS37File(0, data, kRecordSize);
}

// The text of the large file, made once for every benchmark that needs it.
const std::string& LargeText() {
    static const std::string text = MakeFileText(kDataSize);
    return text;
}

const TempFile& LargeFile() {
    static const TempFile file(LargeText());
    return file;
}

const TempFile& PatchFile() {
    static const TempFile file(MakeFileText(kDataSize, 0x4C));
    return file;
}

const TempFile& ChunkFile() {
    static const TempFile file(MakeFileText(kChunkDataSize));
    return file;
}

// Reports the rate of text and of records, and stops the benchmark on a failed reading.
bool Account(benchmark::State& state, const trelvane::S37ScanResult& scan) {
    if (scan.read.status != VXSTATUS_OK) {
        state.SkipWithError(("the reading failed: " + scan.read.message).c_str());
        return false;
    }
    benchmark::DoNotOptimize(scan.read.counts);
    return true;
}

void SetRates(benchmark::State& state, std::uintmax_t textBytes, std::uint32_t records) {
    state.SetBytesProcessed(static_cast<std::int64_t>(textBytes) * state.iterations());
    state.counters["records"] =
        benchmark::Counter(static_cast<double>(records) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void ScanFile(benchmark::State& state, const TempFile& file, std::uint32_t options) {
    std::uintmax_t size = std::filesystem::file_size(file.Path());
    std::uint32_t records = 0;
    for (auto _ : state) {
        trelvane::S37ScanResult scan = trelvane::ScanS37File(file.Path(), options);
        if (!Account(state, scan)) {
            return;
        }
        records = scan.read.counts.s3Records + scan.read.counts.s7Records;
    }
    SetRates(state, size, records);
}

// The syntax check of `trelvane-cli check` without chunks: the whole file from disk (cache).
void BM_CheckFile(benchmark::State& state) {
    ScanFile(state, LargeFile(), 0);
}

// What `trelvane-cli check` does with the file: the syntax and the patch analysis in one read.
void BM_CheckPatchFile(benchmark::State& state) {
    const std::u16string path = PatchFile().Path().u16string();
    std::uint32_t records = 0;
    for (auto _ : state) {
        S37File summary{};
        summary.size = sizeof summary;
        if (VxStatus status = VxCheckPatchFile(path.c_str(), &summary); status != VXSTATUS_OK) {
            state.SkipWithError("the check failed");
            return;
        }
        records = summary.s3Records + summary.s7Records;
    }
    SetRates(state, std::filesystem::file_size(PatchFile().Path()), records);
}

// A file small enough for the chunk buffer, read with its data gathered into chunks.
void BM_CheckFileWithChunks(benchmark::State& state) {
    ScanFile(state, ChunkFile(), VXS37_CHUNKS);
}

// Splits text into lines that keep their LF, as an array caller would pass them.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        end = end == std::string_view::npos ? text.size() : end + 1;
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return lines;
}

// The same check from an array of lines prepared beforehand: the reading without file I/O.
void BM_CheckLines(benchmark::State& state) {
    const std::vector<std::string> lines = SplitLines(LargeText());
    std::vector<const char*> pointers;
    pointers.reserve(lines.size());
    for (const auto& line : lines) {
        pointers.push_back(line.c_str());
    }
    std::uint32_t records = 0;
    for (auto _ : state) {
        trelvane::S37ScanResult scan = trelvane::ScanS37Lines(pointers, 0);
        if (!Account(state, scan)) {
            return;
        }
        records = scan.read.counts.s3Records + scan.read.counts.s7Records;
    }
    SetRates(state, LargeText().size(), records);
}

}  // namespace

BENCHMARK(BM_CheckFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckPatchFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckFileWithChunks)->Unit(benchmark::kMicrosecond)->UseRealTime();
