// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devlib/s37/HandleS37Records.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/MemoryFile.h"

// Writes the input to a file and reads it with the S-record reader, with and without memory
// chunks: the two readings must agree. When the file's lines can be passed as an array just
// as the file reader takes them, the array reading must agree with the file reading too.
//
// Every input gets the plain file reading and, where the lines allow it, the array reading to
// compare it with. Each file reading allocates the reader's 1 MiB block, and a chunk reading
// the 256 KiB work buffer as well; under AddressSanitizer these allocations are by far the
// costliest part of a run, so the chunk reading of the file runs on one input in kChunkPeriod
// (picked by the input's hash).

namespace {

constexpr std::uint32_t kChunkPeriod = 8;
constexpr unsigned kChunkGroup = 0;

void CheckSameReading(const trelvane::S37ReadResult& a, const trelvane::S37ReadResult& b) {
    FUZZ_REQUIRE(a.status == b.status);
    FUZZ_REQUIRE(a.failedLine == b.failedLine);
    FUZZ_REQUIRE(a.failedLineText == b.failedLineText);
    FUZZ_REQUIRE(a.message == b.message);
    FUZZ_REQUIRE(a.counts.s3Records == b.counts.s3Records);
    FUZZ_REQUIRE(a.counts.s7Records == b.counts.s7Records);
    FUZZ_REQUIRE(a.counts.dataBytes == b.counts.dataBytes);
    FUZZ_REQUIRE(a.counts.highestAddress == b.counts.highestAddress);
}

// A file holds no case the array reader cannot be given, so only these statuses can come back.
void CheckFileOutcome(const trelvane::S37ReadResult& r, bool chunks) {
    FUZZ_REQUIRE(r.status == VXSTATUS_OK || r.status == VXSTATUS_INVALID_PATCH_FILE ||
                 (chunks && r.status == VXSTATUS_NO_MEMORY));
    FUZZ_REQUIRE((r.status == VXSTATUS_OK) == (r.failedLine == 0));
}

// The lines the file reader takes, as an array: CR LF becomes LF and every line keeps its LF;
// each line is fenced in the store (see LineStore). Empty when the file holds something an
// array line cannot carry the same way: a NUL (it would end the array line), or a line longer
// than the line buffer (the file reader cuts it into pieces where the array reader rejects it).
std::span<const char* const> AsArrayLines(std::string_view text, fuzz::LineStore& store,
                                          fuzz::PointerArray& storage) {
    if (text.find('\0') != std::string_view::npos) {
        return {};
    }
    static std::vector<const char*> lines;
    lines.clear();
    std::size_t count = 1;
    for (std::size_t lf = text.find('\n'); lf != std::string_view::npos;
         lf = text.find('\n', lf + 1)) {
        ++count;
    }
    store.Reset(text.size(), count);
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        std::string_view line = text.substr(0, next);
        text.remove_prefix(next);
        // CR LF arrives from the file reader as a single LF.
        if (line.ends_with("\r\n")) {
            line.remove_suffix(2);
            line = std::string_view(store.Add(line, "\n"), line.size() + 1);
        } else {
            line = std::string_view(store.Add(line), line.size());
        }
        if (line.size() > trelvane::kS37MaxLineLength) {
            return {};
        }
        lines.push_back(line.data());
    }
    std::span<const char*> array = storage.Reset(lines.size());
    std::copy(lines.begin(), lines.end(), array.begin());
    return array;
}

void CheckAgainstArray(std::string_view text, const trelvane::S37ReadResult& fromFile) {
    static fuzz::LineStore store;
    static fuzz::PointerArray storage;
    std::span<const char* const> array = AsArrayLines(text, store, storage);
    if (array.empty()) {
        return;
    }
    CheckSameReading(trelvane::ScanS37Lines(array, 0).read, fromFile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InstallLogSink();
    static fuzz::MemoryFile file("trelvane-fuzz-s37");
    const std::filesystem::path& path = file.Write(data, size);
    trelvane::S37ScanResult plain = trelvane::ScanS37File(path, 0);
    CheckFileOutcome(plain.read, false);
    CheckAgainstArray(std::string_view(reinterpret_cast<const char*>(data), size), plain.read);

    if (!fuzz::Picked(fuzz::InputHash(data, size), kChunkGroup, kChunkPeriod)) {
        return 0;
    }
    trelvane::S37ScanResult chunked = trelvane::ScanS37File(path, VXS37_CHUNKS);
    CheckFileOutcome(chunked.read, true);
    if (chunked.read.status != VXSTATUS_NO_MEMORY) {
        CheckSameReading(chunked.read, plain.read);
    }
    std::size_t dataBytes = 0;
    for (const trelvane::MemoryChunks::Chunk& chunk : chunked.chunks.Chunks()) {
        dataBytes += chunk.data.size();
    }
    FUZZ_REQUIRE(chunked.read.status != VXSTATUS_OK || dataBytes == chunked.read.counts.dataBytes);
    return 0;
}
