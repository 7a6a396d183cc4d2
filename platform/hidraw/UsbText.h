// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// USB strings as the library wants them: UTF-16, at most what one string descriptor holds.
namespace platform::hidraw {

// A string descriptor holds at most this many UTF-16 characters (its length is one byte).
inline constexpr std::size_t kMaxUsbStringChars = 126;

// The text of a USB string descriptor as the device sent it: bLength, bDescriptorType 3, then
// UTF-16LE. The text ends at bLength or at the bytes received, whichever comes first; an odd
// last byte is dropped. Nothing when fewer than two bytes came, the type is not 3 or bLength
// is below 2.
std::optional<std::u16string> DecodeStringDescriptor(std::span<const std::uint8_t> descriptor);

// Copies a USB string into a caller's buffer as the HID seam delivers it: at most one
// descriptor's characters, cut to leave room for the terminating zero. False, with nothing
// copied, when the buffer is empty.
bool CopyUsbString(std::u16string_view text, std::span<char16_t> buffer);

}  // namespace platform::hidraw
