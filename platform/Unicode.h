// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 and UTF-16 text below the device library: USB strings from sysfs, the simulator's
// settings, the names in a recording. (The library has its own conversion, which also carries
// file names that are not UTF-8 through unchanged.)
namespace platform {

// What becomes of malformed UTF-8 (a stray or cut sequence, an overlong form, a surrogate, a
// code point beyond U+10FFFF).
enum class MalformedUtf8 {
    kRefuse,   // nothing is returned
    kReplace,  // each byte that does not start a well-formed sequence becomes U+FFFD
};

std::optional<std::u16string> Utf8ToUtf16(std::string_view text, MalformedUtf8 malformed);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// The file a name given as UTF-8 text (an argument, a setting) names: the bytes as they stand on
// Linux, where a name need not be UTF-8; the name in UTF-16 on Windows, whose narrow file
// functions would read the bytes in the ANSI code page.
std::filesystem::path PathFromUtf8(std::string_view name);

}  // namespace platform
