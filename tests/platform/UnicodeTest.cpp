// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Unicode.h"

namespace {

using platform::MalformedUtf8;

// Each text both ways malformed UTF-8 is taken: replaced byte by byte (USB strings from sysfs)
// or refused (the simulator's settings).
TEST(Unicode, Utf8ToUtf16ReplacesOrRefusesWhatIsMalformed) {
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string replaced;
        // Decides whether kRefuse has to return text or nothing; kReplace is expected to return
        // text for every row.
        bool wellFormed;
    };
    // Each offending byte gives one U+FFFD, not each sequence: the cut sequence E4 B8 yields two
    // and the encoded surrogate three.
    const Case cases[] = {
        {"ASCII", "Trelvane Simulated Devices", u"Trelvane Simulated Devices", true},
        {"two bytes", "caf\xC3\xA9", u"caf\u00e9", true},
        {"three bytes", "\xE4\xB8\xAD", u"\u4e2d", true},
        {"four bytes", "\xF0\x9F\x8E\xA7", u"\U0001F3A7", true},
        {"empty", "", u"", true},
        {"lone continuation byte", "a\x80z", u"a\uFFFDz", false},
        {"cut sequence", "a\xE4\xB8", u"a\uFFFD\uFFFD", false},
        {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD", false},
        {"a surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        {"invalid lead byte", "\xFF!", u"\uFFFD!", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::Utf8ToUtf16(c.utf8, MalformedUtf8::kReplace), c.replaced) << c.what;
        // The empty row shows that empty text is a result and not a refusal.
        const std::optional<std::u16string> refused =
            platform::Utf8ToUtf16(c.utf8, MalformedUtf8::kRefuse);
        EXPECT_EQ(refused.has_value(), c.wellFormed) << c.what;
        // Only well-formed text can come back as the same bytes; a replacement has lost the
        // original.
        if (c.wellFormed) {
            EXPECT_EQ(platform::Utf16ToUtf8(*refused), c.utf8) << c.what;
        }
    }
}

TEST(Unicode, Utf16ToUtf8ReplacesLoneSurrogates) {
    // A surrogate without its partner becomes the three bytes EF BF BD, which are U+FFFD in UTF-8;
    // the proper pair D83C DFA7 in the last check combines to U+1F3A7 and takes four.
    EXPECT_EQ(platform::Utf16ToUtf8(u"a\xD800z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
    EXPECT_EQ(platform::Utf16ToUtf8(u"\xD83C\xDFA7"), "\xF0\x9F\x8E\xA7");
}

}  // namespace
