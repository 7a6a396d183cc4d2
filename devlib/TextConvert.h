// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Conversions between the UTF-16 text of USB and device strings, of the GUI and of its command
// line, and the 8-bit text of logs, terminals and file names.
//
// A Linux file name is a string of bytes that need not be UTF-8 (a Latin-1 "caf\xE9.ptc").
// To carry such a name through UTF-16 and back unchanged, trelvane::Utf8ToUtf16 maps every byte
// that is not part of a valid UTF-8 sequence (0x80 to 0xFF) to the lone low surrogate U+DC80 to
// U+DCFF (U+DC00 plus the byte), which valid UTF-8 can never yield, and trelvane::Utf16ToFileName
// turns each such lone surrogate back into its byte. So
// trelvane::Utf16ToFileName(trelvane::Utf8ToUtf16(bytes)) == bytes for any bytes at all: a file
// name taken from argv names the same file when it is opened.

namespace trelvane {

// Bytes (UTF-8 or not) to UTF-16: valid UTF-8 sequences become their characters, every other
// byte becomes U+DC80..U+DCFF as above. Nothing is lost.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8 for showing, logging and JSON: always valid UTF-8. Unpaired surrogates,
// those that carry file-name bytes included, become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-16 to the bytes of a file name: like Utf16ToUtf8, except that a lone U+DC80..U+DCFF
// becomes the byte it carries. Other unpaired surrogates become U+FFFD.
std::string Utf16ToFileName(std::u16string_view text);

// The file a UTF-16 name names: on Linux the bytes of Utf16ToFileName; on Windows the UTF-16
// name as it stands, which is the system's own form there.
std::filesystem::path FileNamePath(std::u16string_view text);

// Compares two texts with ASCII letters taken without regard to case.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Orders two texts with ASCII letters taken as lower case: below 0, 0 or above 0 as `a` sorts
// before, with or after `b`.
int CompareIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace trelvane
