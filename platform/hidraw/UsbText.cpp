// SPDX-License-Identifier: MIT
#include "platform/hidraw/UsbText.h"

#include <algorithm>

namespace platform::hidraw {

namespace {

// Turns the raw bytes of a string descriptor into UTF-16 text, and copies such text with a
// terminating zero into a caller's buffer.
constexpr std::uint8_t kStringDescriptorType = 3;

}  // namespace

std::optional<std::u16string> DecodeStringDescriptor(std::span<const std::uint8_t> descriptor) {
    if (descriptor.size() < 2 || descriptor[1] != kStringDescriptorType || descriptor[0] < 2) {
        return std::nullopt;
    }
    const std::size_t end = std::min<std::size_t>(descriptor[0], descriptor.size());
    std::u16string text;
    // Both bytes of a pair must lie before end: with end 7 the pairs at 2 and 4 are read and byte
    // 6 is left.
    for (std::size_t at = 2; at + 1 < end; at += 2) {
        text.push_back(static_cast<char16_t>(descriptor[at] | (descriptor[at + 1] << 8U)));
    }
    return text;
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
