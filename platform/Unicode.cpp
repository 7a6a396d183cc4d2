// SPDX-License-Identifier: MIT
#include "platform/Unicode.h"

#include <cstdint>

namespace platform {

namespace {

// Converts between UTF-8 and UTF-16 by way of single code points: a decoding step checks and reads
// one, an append step writes it in the other encoding. Malformed UTF-8 is refused or replaced as
// the caller chooses, while lone surrogates in UTF-16 are replaced. File names go through the
// conversion on Windows only.
constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t codePoint) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    // The remaining 20 bits are split into two tens. U+1F600 leaves 0xF600, which gives 0xD83D and
    // 0xDC00 + 0x200 = 0xDE00.
    codePoint -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10U)));
    out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FFU)));
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6U));
        out += static_cast<char>(0x80 | (c & 0x3FU));
    } else if (c < 0x10000) {
        // The lead byte takes the top four bits and two continuation bytes take six each: U+20AC
        // becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12U));
        out += static_cast<char>(0x80 | ((c >> 6U) & 0x3FU));
        out += static_cast<char>(0x80 | (c & 0x3FU));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18U));
        out += static_cast<char>(0x80 | ((c >> 12U) & 0x3FU));
        out += static_cast<char>(0x80 | ((c >> 6U) & 0x3FU));
        out += static_cast<char>(0x80 | (c & 0x3FU));
    }
}

// The code point of the well-formed sequence at `at` and its length; nothing when the bytes
// there do not start one.
std::optional<std::pair<char32_t, std::size_t>> DecodeAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    if (lead < 0x80) {
        return std::pair{char32_t{lead}, std::size_t{1}};
    }
    std::size_t length = 0;
    char32_t codePoint = 0;
    // The smallest code point that needs this length. It exposes overlong forms: C0 80 decodes to
    // 0, below 0x80.
    char32_t lowest = 0;
    if ((lead & 0xE0U) == 0xC0U) {
        length = 2;
        codePoint = lead & 0x1FU;
        lowest = 0x80;
    } else if ((lead & 0xF0U) == 0xE0U) {
        length = 3;
        codePoint = lead & 0x0FU;
        lowest = 0x800;
    } else if ((lead & 0xF8U) == 0xF0U) {
        length = 4;
        codePoint = lead & 0x07U;
        lowest = 0x10000;
    }
    // The length stays 0 for a stray continuation byte or a lead of 0xF8 and above. The size test
    // must come before the loop reads the following bytes.
    if (length == 0 || at + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[at + i]);
        if ((next & 0xC0U) != 0x80U) {
            return std::nullopt;
        }
        codePoint = (codePoint << 6U) | (next & 0x3FU);
    }
    if (codePoint < lowest || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return std::nullopt;
    }
    return std::pair{codePoint, length};
}

bool IsHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view text, MalformedUtf8 malformed) {
    std::u16string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = DecodeAt(text, at);
        if (!decoded.has_value()) {
            if (malformed == MalformedUtf8::kRefuse) {
                return std::nullopt;
            }
            AppendUtf16(out, kReplacement);
            // Steps over one byte only, so the next byte gets its own chance to start a sequence:
            // E2 82 41 becomes U+FFFD, U+FFFD, "A".
            ++at;
            continue;
        }
        AppendUtf16(out, decoded->first);
        at += decoded->second;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            // The increment consumes the low half, so the loop does not meet it again as a lone
            // surrogate.
            const char32_t low = text[++i];
            AppendUtf8(out, 0x10000 + ((char32_t{c} - 0xD800) << 10U) + (low - 0xDC00));
        } else if (IsHigh(c) || IsLow(c)) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::filesystem::path PathFromUtf8(std::string_view name) {
#if defined(_WIN32)
    // With kReplace the conversion always returns a value, so the empty fallback is not reached.
    const std::u16string wide = Utf8ToUtf16(name, MalformedUtf8::kReplace).value_or(u"");
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
    return std::filesystem::path(name);
#endif
}

}  // namespace platform
