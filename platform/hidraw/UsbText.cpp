#include "platform/hidraw/UsbText.h"

#include <algorithm>

namespace platform::hidraw {

namespace {

constexpr std::uint8_t kStringDescriptorType = 3;
constexpr char16_t kReplacement = u'\uFFFD';

void AppendCodePoint(std::u16string& out, std::uint32_t codePoint) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    codePoint -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10U)));
    out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FFU)));
}

}  // namespace

std::optional<std::u16string> DecodeStringDescriptor(std::span<const std::uint8_t> descriptor) {
    if (descriptor.size() < 2 || descriptor[1] != kStringDescriptorType || descriptor[0] < 2) {
        return std::nullopt;
    }
    const std::size_t end = std::min<std::size_t>(descriptor[0], descriptor.size());
    std::u16string text;
    for (std::size_t at = 2; at + 1 < end; at += 2) {
        text.push_back(static_cast<char16_t>(descriptor[at] | (descriptor[at + 1] << 8U)));
    }
    return text;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[at]);
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        std::uint32_t lowest = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++at;
            continue;
        }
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
        bool valid = length != 0 && at + length <= text.size();
        for (std::size_t i = 1; valid && i < length; ++i) {
            const auto next = static_cast<std::uint8_t>(text[at + i]);
            valid = (next & 0xC0U) == 0x80U;
            codePoint = (codePoint << 6U) | (next & 0x3FU);
        }
        valid = valid && codePoint >= lowest && codePoint <= 0x10FFFF &&
                (codePoint < 0xD800 || codePoint > 0xDFFF);
        if (!valid) {
            out.push_back(kReplacement);
            ++at;
            continue;
        }
        AppendCodePoint(out, codePoint);
        at += length;
    }
    return out;
}

bool CopyUsbString(std::u16string_view text, std::span<char16_t> buffer) {
    if (buffer.empty()) {
        return false;
    }
    const std::size_t n = std::min({text.size(), kMaxUsbStringChars, buffer.size() - 1});
    std::copy_n(text.begin(), n, buffer.begin());
    buffer[n] = u'\0';
    return true;
}

}  // namespace platform::hidraw
