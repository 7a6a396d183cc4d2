// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ChildProcess.h"

// What every road of the fault sweep needs: memory files read and written whole, the commands
// that reproduce a run, and where to cut an operation of a given length.
namespace tools::sweep {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const std::filesystem::path& path);
bool WriteAll(const std::filesystem::path& path, const Bytes& bytes);

// Every "{N}"-like placeholder `what` in `text` replaced.
std::string Replace(std::string text, std::string_view what, std::string_view with);

// The arguments as a shell line a user can paste.
std::string CommandLine(const std::vector<std::string>& arguments);
std::string Quote(const std::string& argument);

// The last line a run printed, on either stream.
std::string LastLine(const ChildRun& run);

// Where to cut an operation of `reports` reports: every report of the first `dense` (then
// growing steps), or `spread` points spread evenly when it is not 0; and every one of the last
// `end`.
std::vector<std::size_t> CutPoints(std::size_t reports, std::size_t dense, std::size_t end,
                                   std::size_t spread);

// The number of reports an operation exchanges: the smallest N for which a removal after N
// reports (`completes(N)`: the operation, run from its start state, succeeded) no longer cuts it.
std::size_t CountReports(const std::function<bool(std::size_t)>& completes,
                         std::size_t high = std::size_t{1} << 22U);

}  // namespace tools::sweep
