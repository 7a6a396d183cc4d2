// SPDX-License-Identifier: MIT
#include "devlib/VxStatus.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "devlib/TextConvert.h"

namespace {

// Checks the texts for status codes, taken as unsigned numbers, in their narrow and wide forms.
// The first test pins chosen texts and the fallback for unknown codes; the second walks through
// all valid codes.
TEST(VxStatus, TextsOfChosenCodes) {
    struct Case {
        std::uint32_t code;
        const char* text;
    };
    // Code 60 is the last valid one. Negative values become huge when made unsigned, so -60 gets
    // the fallback and not the text of 60.
    const Case cases[] = {
        {0, "OK"},
        {1, "Operation aborted by user"},
        {19, "Insufficient (too small) buffer size"},
        {31, "Incompatible patch file (conflict with EEPROM size)"},
        {47, "VESK Firmware command returned with error"},
        {60, "Attempt to read/write beyound VESK file"},
        {61, "Invalid status"},
        {1000, "Invalid status"},
        {static_cast<std::uint32_t>(-1), "Invalid status"},
        {static_cast<std::uint32_t>(VxStatus{-60}), "Invalid status"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(VxGetStatusText(c.code), c.text) << "code " << c.code;
        EXPECT_EQ(trelvane::Utf16ToUtf8(VxGetStatusTextW(c.code)), c.text) << "code " << c.code;
    }
}

TEST(VxStatus, NarrowAndWideTablesAgreeAndEveryCodeHasItsOwnText) {
    std::set<std::string> seen;
    for (std::uint32_t code = 0; code <= VXSTATUS_LAST; ++code) {
        std::string narrow = VxGetStatusText(code);
        EXPECT_EQ(trelvane::Utf16ToUtf8(VxGetStatusTextW(code)), narrow) << "code " << code;
        EXPECT_NE(narrow, "Invalid status");
        // The insertion reports false for a text already in the set.
        EXPECT_TRUE(seen.insert(narrow).second) << "duplicate text for code " << code;
    }
    // Codes 0 to 60 make 61 texts, so adding a code means changing this number.
    EXPECT_EQ(seen.size(), 61u);
}

}  // namespace
