// SPDX-License-Identifier: MIT
#include "cli/UtcTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace cli {

// Formats one reading of the system clock as UTC text, following the whole seconds with either a
// bare Z or a three-digit fraction taken from that same reading.
std::string UtcTime(bool milliseconds) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    if (!milliseconds) {
        std::snprintf(text + length, sizeof text - length, "Z");
        return text;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    // The suffix starts on the terminator strftime wrote; %03 keeps leading zeros, so 7 ms gives
    // ".007Z".
    std::snprintf(text + length, sizeof text - length, ".%03lldZ", static_cast<long long>(ms));
    return text;
}

}  // namespace cli
