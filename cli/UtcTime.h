// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace cli {

// The time now in UTC, ISO 8601: "2026-12-16T04:01:48Z", or "2026-12-16T04:01:48.764Z" with
// milliseconds.
std::string UtcTime(bool milliseconds);

}  // namespace cli
