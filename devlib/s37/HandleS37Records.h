#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "devlib/VxStatus.h"
#include "devlib/s37/MemoryChunks.h"
#include "devlib/s37/S37Reader.h"

// Option of HandleS37Records: gather the data into memory chunks.
inline constexpr std::uint32_t VXS37_CHUNKS = 0x40;

// Reads an S-record file (path) or the caller's lines (when no path is given) and checks every
// line. With VXS37_CHUNKS the data is gathered into memory chunks; the first
// min(descriptorSize, sizeof(MemoryChunkList)) bytes of the chunk descriptor are copied to
// `descriptor`, and on success the work buffer belongs to the caller, who frees it with
// ReleaseMemoryChunks. Chunks that need more than the work buffer holds fail with status 5.
VxStatus HandleS37Records(std::uint32_t options, const char16_t* path, const char* const* lines,
                          std::uint32_t lineCount, MemoryChunkList* descriptor,
                          std::uint32_t descriptorSize);

// The same reading for C++ callers: the outcome with its counts and failure details, and the
// chunks when they were asked for.
struct S37ScanResult {
    S37ReadResult read;
    MemoryChunks chunks;
};

S37ScanResult ScanS37File(const std::filesystem::path& path, std::uint32_t options);
S37ScanResult ScanS37Lines(std::span<const char* const> lines, std::uint32_t options);
