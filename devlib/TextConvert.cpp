// SPDX-License-Identifier: MIT
#include "devlib/TextConvert.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace trelvane {

namespace {

// Converts text between UTF-8 and UTF-16 in both directions and compares 8-bit texts without
// regard to ASCII case. Toward UTF-16, each step either decodes a whole sequence or wraps a single
// undecodable byte in a lone surrogate. The way back is one shared walk that joins surrogate
// pairs; its two callers differ only in what they do with an unpaired one. Nothing is kept between
// calls.
constexpr char32_t kReplacement = 0xFFFD;

// Checks neither for surrogates nor for values above U+10FFFF, so callers must rule them out.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    auto byte = [](std::uint32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
    if (cp < 0x80) {
        out += byte(cp);
    } else if (cp < 0x800) {
        out += byte(0xC0 | (cp >> 6));
        out += byte(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += byte(0xE0 | (cp >> 12));
        out += byte(0x80 | ((cp >> 6) & 0x3F));
        out += byte(0x80 | (cp & 0x3F));
    } else {
        out += byte(0xF0 | (cp >> 18));
        out += byte(0x80 | ((cp >> 12) & 0x3F));
        out += byte(0x80 | ((cp >> 6) & 0x3F));
        out += byte(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // The subtraction leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, hence D83D
        // DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

bool IsHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Decodes the UTF-8 sequence at text[pos] and advances pos past it; nothing (pos unchanged)
// when no valid sequence starts there: a stray or missing continuation byte, an overlong form,
// a surrogate or a value above U+10FFFF.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& pos) {
    auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // A lead of 0x80 to 0xBF has extra 0 and is a stray continuation byte. The length test keeps
    // the loop below from reading past the end of a text cut off inside a sequence.
    if (extra == 0 || lead > 0xF4 || pos + extra >= text.size()) {
        return std::nullopt;
    }
    char32_t cp = lead & (0x3F >> extra);
    for (std::size_t i = 1; i <= extra; ++i) {
        auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the two-byte minimum of 0x80, and is refused as overlong. Were
    // surrogates let through, ED B2 80 would yield U+DC80, the same unit that stands for the raw
    // byte 80, and the way back could not tell them apart.
    if (cp < kMinimum[extra] || cp > 0x10FFFF || IsHighSurrogate(cp) || IsLowSurrogate(cp)) {
        return std::nullopt;
    }
    pos += extra + 1;
    return cp;
}

constexpr char16_t kByteSurrogateBase = 0xDC00;

// A lone low surrogate that carries a byte 0x80..0xFF of a file name.
bool IsByteSurrogate(char32_t c) {
    return c >= kByteSurrogateBase + 0x80 && c <= kByteSurrogateBase + 0xFF;
}

// Walks UTF-16 text as characters; `lone` handles each unpaired surrogate.
template <typename Lone>
std::string FromUtf16(std::u16string_view text, Lone lone) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // The inner increment consumes the low half; the loop's own then steps past the pair.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[++i]) - 0xDC00);
            AppendUtf8(out, c);
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            lone(out, c);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    return FromUtf16(text, [](std::string& out, char32_t) { AppendUtf8(out, kReplacement); });
}

std::string Utf16ToFileName(std::u16string_view text) {
    return FromUtf16(text, [](std::string& out, char32_t c) {
        if (IsByteSurrogate(c)) {
            out += static_cast<char>(static_cast<unsigned char>(c - kByteSurrogateBase));
        } else {
            AppendUtf8(out, kReplacement);
        }
    });
}

std::filesystem::path FileNamePath(std::u16string_view text) {
#if defined(_WIN32)
    return std::filesystem::path(std::wstring(text.begin(), text.end()));
#else
    return std::filesystem::path(Utf16ToFileName(text));
#endif
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (std::optional<char32_t> cp = DecodeUtf8(text, pos)) {
            AppendUtf16(out, *cp);
        } else {
            // ASCII always decodes, so only bytes from 0x80 up arrive here. Just one byte is
            // consumed, so decoding resumes at the next: E2 82 41 gives DCE2, DC82 and then "A".
            out +=
                static_cast<char16_t>(kByteSurrogateBase + static_cast<unsigned char>(text[pos]));
            ++pos;
        }
    }
    return out;
}

namespace {

// Working on unsigned values makes bytes above 0x7F sort after ASCII even where char is signed.
unsigned char LowerAscii(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareIgnoringAsciiCase(a, b) == 0;
}

int CompareIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return LowerAscii(a[i]) < LowerAscii(b[i]) ? -1 : 1;
        }
    }
    // With the common part equal, the shorter text sorts first: "ab" against "ABC" gives -1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace trelvane
