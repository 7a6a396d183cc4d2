#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "devlib/VxStatus.h"
#include "devlib/s37/MemoryChunks.h"
#include "devlib/s37/S37Reader.h"

// Option of HandleS37Records: gather the data into memory chunks.
inline constexpr std::uint32_t VXS37_CHUNKS = 0x40;

// Reads an S-record file (path) or the caller's lines (when no path is given) and checks every
// line. With VXS37_CHUNKS the data is gathered into memory chunks; the first
// min(descriptorSize, sizeof(MemoryChunkList)) bytes of the chunk descriptor are copied to
// `descriptor`, and on success the work buffer belongs to the caller, who frees it with
// ReleaseMemoryChunks (a descriptor too small to hold the buffer field gets none). Chunks that
// need more than the work buffer holds fail with status 5.
VxStatus HandleS37Records(std::uint32_t options, const char16_t* path, const char* const* lines,
                          std::uint32_t lineCount, MemoryChunkList* descriptor,
                          std::uint32_t descriptorSize);

// Where a chunk of the file's data begins and how many bytes it holds.
struct S37ChunkSpan {
    std::uint32_t address;
    std::uint32_t length;
};

// The same reading for C++ callers: the outcome with its counts and failure details, the
// chunks when VXS37_CHUNKS asked for them, and their outline (address and length of each)
// either with the chunks or, when `outline` is set, without gathering any data, so that files
// of any size can be outlined.
struct S37ScanResult {
    S37ReadResult read;
    MemoryChunks chunks;
    std::vector<S37ChunkSpan> outline;
};

S37ScanResult ScanS37File(const std::filesystem::path& path, std::uint32_t options,
                          bool outline = false);
S37ScanResult ScanS37Lines(std::span<const char* const> lines, std::uint32_t options,
                           bool outline = false);
