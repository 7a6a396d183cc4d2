// SPDX-License-Identifier: MIT
#include "devlib/TextConvert.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Converts text and raw bytes between UTF-16 and UTF-8 and checks both ways back: Utf16ToFileName
// restores the bytes of a file name exactly, while Utf16ToUtf8 gives valid UTF-8 for display. For
// well-formed text the two agree. They differ on the lone low surrogates that stand for
// undecodable bytes, which the first turns back into bytes and the second into U+FFFD. The tests
// share no state.
TEST(TextConvert, RoundTripsValidText) {
    struct Case {
        std::u16string utf16;
        std::string utf8;
    };
    // Some literals are split because a hex escape takes every hex digit that follows: unsplit,
    // \x9F and the e after it would be read as one escape.
    const Case cases[] = {
        {u"", ""},
        {u"Trelvane", "Trelvane"},
        {u"Gr\u00FC\u00DFe \u20AC",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC"},
        {u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trelvane::Utf16ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(trelvane::Utf16ToFileName(c.utf16), c.utf8);
        EXPECT_EQ(trelvane::Utf8ToUtf16(c.utf8), c.utf16);
    }
}

// Every byte outside a valid UTF-8 sequence travels as U+DC00 plus the byte and comes back from
// trelvane::Utf16ToFileName; for showing, it is U+FFFD.
TEST(TextConvert, CarriesBytesThatAreNotUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string utf16;
        std::string shown;
    };
    // The encoded surrogate shows why such sequences must be rejected: ED B3 A9 would decode to
    // U+DCE9, the unit that already stands for the single byte E9, and three bytes would come back
    // as one.
    const Case cases[] = {
        {"Latin-1", "caf\xE9.ptc", u"caf\xDCE9.ptc", "caf\xEF\xBF\xBD.ptc"},
        {"truncated sequence", "\xE2\x82", u"\xDCE2\xDC82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"lead byte at the end", "a\xC3", u"a\xDCC3", "a\xEF\xBF\xBD"},
        {"overlong form", "\xC0\xAF", u"\xDCC0\xDCAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"encoded surrogate", "\xED\xB3\xA9", u"\xDCED\xDCB3\xDCA9",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"stray continuation before a character", "\x80\xC3\xA9", u"\xDC80\u00E9",
         "\xEF\xBF\xBD\xC3\xA9"},
        {"0xFF", "\xFF", u"\xDCFF", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trelvane::Utf8ToUtf16(c.bytes), c.utf16) << c.name;
        EXPECT_EQ(trelvane::Utf16ToFileName(trelvane::Utf8ToUtf16(c.bytes)), c.bytes) << c.name;
        EXPECT_EQ(trelvane::Utf16ToUtf8(trelvane::Utf8ToUtf16(c.bytes)), c.shown) << c.name;
    }
}

TEST(TextConvert, EveryByteStringRoundTripsThroughUtf16) {
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            // The braces pick the list constructor, so zero bytes are kept and the length is 2 for
            // each pair.
            const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(trelvane::Utf16ToFileName(trelvane::Utf8ToUtf16(bytes)), bytes)
                << a << " " << b;
        }
    }
    // The fixed seed gives the same strings on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        std::string bytes(random() % 12, '\0');
        for (char& byte : bytes) {
            // Mostly bytes that begin or continue sequences, so that valid ones occur too.
            byte = static_cast<char>(0x80 + random() % 0x80);
        }
        ASSERT_EQ(trelvane::Utf16ToFileName(trelvane::Utf8ToUtf16(bytes)), bytes);
    }
}

TEST(TextConvert, UnpairedSurrogatesAreReplaced) {
    EXPECT_EQ(trelvane::Utf16ToUtf8(std::u16string{u'a', char16_t(0xD800), u'b'}),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(trelvane::Utf16ToUtf8(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
    // Only U+DC80..U+DCFF carry bytes of a file name.
    EXPECT_EQ(trelvane::Utf16ToFileName(std::u16string{char16_t(0xD800), u'a', char16_t(0xDC7F)}),
              "\xEF\xBF\xBD"
              "a\xEF\xBF\xBD");
    EXPECT_EQ(trelvane::Utf16ToFileName(std::u16string{char16_t(0xDD00)}), "\xEF\xBF\xBD");
    // A valid pair must be joined before its halves are judged alone: 0x10000 + (0x3C << 10) +
    // 0x3B5 = U+1F3B5.
    EXPECT_EQ(trelvane::Utf16ToFileName(std::u16string{char16_t(0xD83C), char16_t(0xDFB5)}),
              "\xF0\x9F\x8E\xB5");
}

}  // namespace
