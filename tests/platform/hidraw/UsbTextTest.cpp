// SPDX-License-Identifier: MIT
#include "platform/hidraw/UsbText.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace platform::hidraw;
using Bytes = std::vector<std::uint8_t>;

// A string descriptor as a device sends it.
Bytes Descriptor(std::u16string_view text) {
    // The first byte is the length of the whole descriptor: two header bytes plus two for each
    // UTF-16 unit, so "AB" gives 6. The text may have at most 126 units, which gives 254; 127
    // would give 256 and wrap to 0 in one byte.
    Bytes bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    for (char16_t c : text) {
        // The low byte goes first: U+4E2D becomes 2D 4E.
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

TEST(UsbText, DecodesStringDescriptorsSafely) {
    struct Case {
        const char* what;
        Bytes descriptor;
        std::optional<std::u16string> text;
    };
    Bytes longest = Descriptor(std::u16string(126, u'x'));
    Bytes oddLength = Descriptor(u"PELO_");
    oddLength[0] = 11;  // one byte of the last character left
    Bytes truncated = Descriptor(u"MORQ_4470");
    truncated.resize(8);  // bLength says more than came
    Bytes trailing = Descriptor(u"AB");
    trailing.insert(trailing.end(), {'C', 0, 'D', 0});  // bytes past bLength
    // The text ends at the stated length or at the last byte received, whichever comes first, and
    // half a character is dropped. The truncated case states 20 bytes but has 8, leaving six for
    // "MOR". A stated length of 2 is a valid empty string, while less than 2 cannot cover the
    // header and gives no value.
    const Case cases[] = {
        {"a signature", Descriptor(u"PELO_4410-SIM"), u"PELO_4410-SIM"},
        {"not ASCII", Descriptor(u"Trelvane \u00e9\u4e2d"), u"Trelvane \u00e9\u4e2d"},
        {"empty string", Descriptor(u""), u""},
        {"126 characters", longest, std::u16string(126, u'x')},
        {"odd length", oddLength, u"PELO"},
        {"truncated", truncated, u"MOR"},
        {"bytes past its length", trailing, u"AB"},
        {"length below 2", Bytes{1, 3, 'A', 0}, std::nullopt},
        {"length 0", Bytes{0, 3}, std::nullopt},
        {"not a string descriptor", Bytes{4, 2, 'A', 0}, std::nullopt},
        {"one byte", Bytes{4}, std::nullopt},
        {"nothing", Bytes{}, std::nullopt},
        {"the language list", Bytes{4, 3, 0x09, 0x04}, u"\u0409"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeStringDescriptor(c.descriptor), c.text) << c.what;
    }
}

TEST(UsbText, CopiesCutToTheBufferWithATerminatingZero) {
    struct Case {
        std::u16string text;
        std::size_t bufferChars;
        std::u16string copied;
    };
    // The buffer size includes the terminating zero: 7 just fits six characters, and 1 holds the
    // zero alone. The 200 characters are cut to 126 although 300 would fit, so the cap does not
    // depend on the buffer.
    const Case cases[] = {
        {u"VX441x", 127, u"VX441x"}, {u"VX441x", 7, u"VX441x"},
        {u"VX441x", 5, u"VX44"},  // a 10-byte buffer: four characters and the zero
        {u"VX441x", 1, u""},         {std::u16string(200, u'y'), 300, std::u16string(126, u'y')},
    };
    for (const Case& c : cases) {
        std::vector<char16_t> buffer(c.bufferChars, u'#');
        ASSERT_TRUE(CopyUsbString(c.text, buffer));
        EXPECT_EQ(std::u16string(buffer.data()), c.copied) << c.bufferChars;
        // Starts one past the terminating zero; what lies beyond must still be filler.
        for (std::size_t i = c.copied.size() + 1; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], u'#') << "written past the text at " << i;
        }
    }
    // With no room even for the zero, the copy reports failure.
    std::span<char16_t> none;
    EXPECT_FALSE(CopyUsbString(u"text", none));
}

}  // namespace
