#pragma once

#include <string>
#include <string_view>

// Conversions between the UTF-16 text of USB and device strings and the UTF-8 text of logs,
// terminals and file paths. Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Compares two texts with ASCII letters taken without regard to case.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
