// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/trace/Trace.h"

// Reads a recording back (the format Trace.h describes). The file is untrusted: every length
// is checked against what is there, and whatever is wrong ends the reading with one line
// naming the file and, where it helps, the byte offset of the block at fault.
namespace platform::trace {

// Files beyond this size are refused rather than loaded.
inline constexpr std::uint64_t kMaxTraceFileSize = std::uint64_t{1} << 31;

std::optional<Trace> ReadTrace(const std::filesystem::path& path, std::string& error);

// The same for a file's contents; `name` stands for the file in messages.
std::optional<Trace> ParseTrace(std::span<const std::uint8_t> bytes, std::string_view name,
                                std::string& error);

}  // namespace platform::trace
