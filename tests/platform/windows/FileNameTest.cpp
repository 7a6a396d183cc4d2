// SPDX-License-Identifier: MIT
// File names beyond the ANSI code page: a name given as UTF-8 (an argument) and the same name
// in the library's UTF-16 both reach the one file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "devlib/TextConvert.h"
#include "platform/FileOpen.h"
#include "platform/Unicode.h"

namespace {

TEST(WindowsFileNames, AUtf8NameAndItsUtf16FormReachTheSameFile) {
    // "Prüfung-€-🎵.bin": Latin-1, beyond Latin-1, and beyond the 16-bit plane.
    const std::string name =
        "Pr\xC3\xBC"
        "fung-\xE2\x82\xAC-\xF0\x9F\x8E\xB5.bin";
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / platform::PathFromUtf8(name);
    std::filesystem::remove(path);
    {
        // The whole path as UTF-8 text, as an argument brings it.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(
            platform::OpenFile(platform::PathFromUtf8(path.string()),
                               platform::FileAccess::kCreate),
            &std::fclose);
        ASSERT_TRUE(out);
        ASSERT_GE(std::fputs("tone", out.get()), 0);
    }
    EXPECT_EQ(path.filename().u8string(), std::u8string(name.begin(), name.end()));

    const std::u16string wide = trelvane::Utf8ToUtf16(path.string());
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(
        platform::OpenFileForReading(trelvane::FileNamePath(wide)), &std::fclose);
    ASSERT_TRUE(in);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, in.get()), 4U);
    EXPECT_EQ(std::string(text), "tone");
    in.reset();
    EXPECT_TRUE(std::filesystem::remove(path));
}

}  // namespace
