// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "devlib/VxStatus.h"
#include "devlib/s37/MemoryChunks.h"
#include "devlib/s37/S37Reader.h"

// Option of HandleS37Records: gather the data into memory chunks.
inline constexpr std::uint32_t VXS37_CHUNKS = 0x40;

// Reads an S-record file (path) or the caller's lines (when no path is given) and checks every
// line. The path is UTF-16 as trelvane::Utf8ToUtf16 makes it of a file name's bytes
// (TextConvert.h), so that a name that is not UTF-8 opens the same file. With VXS37_CHUNKS the data
// is gathered into memory chunks; the first min(descriptorSize, sizeof(MemoryChunkList)) bytes of
// the chunk descriptor are copied to `descriptor`, and on success the work buffer belongs to the
// caller, who frees it with trelvane::ReleaseMemoryChunks (a descriptor too small to hold the
// buffer field gets none). Chunks that need more than the work buffer holds fail with status 5.
VxStatus HandleS37Records(std::uint32_t options, const char16_t* path, const char* const* lines,
                          std::uint32_t lineCount, MemoryChunkList* descriptor,
                          std::uint32_t descriptorSize);

namespace trelvane {

// Where a chunk of the file's data begins and how many bytes it holds.
struct S37ChunkSpan {
    std::uint32_t address;
    std::uint32_t length;
};

// The same reading for C++ callers: the outcome with its counts and failure details, the
// chunks when VXS37_CHUNKS asked for them, and their outline (address and length of each)
// either with the chunks or, when `outline` is set, without gathering any data. An outline
// collected here grows with the number of chunks; OutlineS37File below does not.
struct S37ScanResult {
    S37ReadResult read;
    MemoryChunks chunks;
    std::vector<S37ChunkSpan> outline;
};

S37ScanResult ScanS37File(const std::filesystem::path& path, std::uint32_t options,
                          bool outline = false);
S37ScanResult ScanS37Lines(std::span<const char* const> lines, std::uint32_t options,
                           bool outline = false);

// Receives the outline of one chunk as soon as the chunk is closed.
using S37ChunkSink = std::function<void(const S37ChunkSpan&)>;

// Reads like ScanS37File/ScanS37Lines without options and hands each chunk's outline to `sink`
// as soon as it is closed: when a record starts the next chunk, or when the reading ends. No
// chunk is kept, so the memory needed is the same for files of any size or number of chunks.
// A record takes part in a chunk only once its whole line has passed every check: after a
// failure the chunks of the records before the failing one are still handed over, but the
// failing record never opens or lengthens one.
S37ReadResult OutlineS37File(const std::filesystem::path& path, const S37ChunkSink& sink);
S37ReadResult OutlineS37Lines(std::span<const char* const> lines, const S37ChunkSink& sink);

}  // namespace trelvane
