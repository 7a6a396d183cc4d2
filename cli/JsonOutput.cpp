// SPDX-License-Identifier: MIT
#include "cli/JsonOutput.h"

#include <charconv>
#include <cstdio>

namespace cli {

namespace {

// Tracks for the whole process whether a promised JSON object is still owed, and converts device
// text to JSON numbers. PrintJson settles the promise before it writes.
enum class JsonState { kNone, kPending, kPrinted };
JsonState state = JsonState::kNone;

}  // namespace

void ExpectJson() noexcept {
    state = JsonState::kPending;
}

void MarkJsonPrinted() noexcept {
    if (state == JsonState::kPending) {
        state = JsonState::kPrinted;
    }
}

bool JsonPending() noexcept {
    return state == JsonState::kPending;
}

nlohmann::ordered_json NumberOrNull(const std::string& text, int base) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    // The whole text must be a number: in base 16, "12" gives 18, while "12G" stops at G and gives
    // null.
    if (text.empty() || error != std::errc{} || stop != end) {
        return nullptr;
    }
    return value;
}

void PrintJson(const nlohmann::ordered_json& object) {
    MarkJsonPrinted();
    const std::string text =
        object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

}  // namespace cli
