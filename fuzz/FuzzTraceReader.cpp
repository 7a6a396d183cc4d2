// SPDX-License-Identifier: MIT
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/trace/TraceReader.h"

// Reads the input as a recording, from a buffer of exactly its size so that the sanitizer sees
// any read past its end, and checks what holds for every outcome:
// - the same input reads the same way twice;
// - a failure gives one line naming the file, and any byte offset it names lies within the
//   input;
// - a success names only interfaces it describes, and reads the same with anything but a
//   whole block appended refused.

namespace {

bool SameTrace(const platform::trace::Trace& a, const platform::trace::Trace& b) {
    return a.application == b.application && a.interfaces == b.interfaces && a.events == b.events;
}

void CheckFailure(std::size_t size, const std::string& error) {
    FUZZ_REQUIRE(error.starts_with("in") && error.find('\n') == std::string::npos);
    const std::string marker = "offset ";
    const std::size_t at = error.find(marker);
    if (at == std::string::npos) {
        return;
    }
    const std::string digits = error.substr(at + marker.size(), 20);
    const std::size_t end = digits.find_first_not_of("0123456789");
    FUZZ_REQUIRE(end != 0);
    FUZZ_REQUIRE(std::stoull(digits.substr(0, end)) < size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);  // exactly the input's size
    std::string firstError;
    const auto first = platform::trace::ParseTrace(bytes, "in", firstError);
    std::string secondError;
    const auto second = platform::trace::ParseTrace(bytes, "in", secondError);
    FUZZ_REQUIRE(first.has_value() == second.has_value());
    if (!first.has_value()) {
        FUZZ_REQUIRE(firstError == secondError);
        CheckFailure(size, firstError);
        return 0;
    }
    FUZZ_REQUIRE(SameTrace(*first, *second));
    for (const platform::trace::TraceEvent& event : first->events) {
        FUZZ_REQUIRE(event.interface < first->interfaces.size());
    }
    std::vector<std::uint8_t> extended = bytes;
    extended.insert(extended.end(), {6, 0, 0, 0, 12, 0, 0});  // a block cut short
    std::string error;
    FUZZ_REQUIRE(!platform::trace::ParseTrace(extended, "in", error).has_value());
    return 0;
}
