// SPDX-License-Identifier: MIT
// trelvane-mkimage firmware, run as a user runs it: the options that shape a file's layout
// fields land where the library's check reads them, and the help shows their defaults.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "devlib/Discovery.h"
#include "devlib/s37/S37File.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempFile.h"

namespace {

ProgramRun MakeImage(const std::string& arguments) {
    return RunProgram(std::string(TRELVANE_MKIMAGE) + " firmware " + arguments + " 2>&1");
}

TEST(ToolsMakeImageFirmware, LayoutOptionsLandInTheFile) {
    TempFile file("", ".ptc");
    const ProgramRun run = MakeImage(
        "--family vx446x --serial-address 0xB0 --application-status 1 "
        "--first-address 2 --layout-version 2 -o '" +
        file.Path().string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    S37File info{};
    info.size = sizeof info;
    const std::u16string path = file.Path().u16string();
    ASSERT_EQ(VxCheckPatchFile(path.c_str(), &info), VXSTATUS_OK);
    EXPECT_EQ(info.SerialNumberStringAddress, 0xB0);
    EXPECT_EQ(info.LayoutVersion, 2);
    std::string text;
    {
        std::ifstream in(file.Path());
        std::getline(in, text);
    }
    EXPECT_EQ(text.substr(0, 12), "S32500000002") << "the first record starts at 2";

    EXPECT_NE(MakeImage("--family vx441x --serial-address 0x300 -o x.ptc").exitCode, 0);
    const ProgramRun help = MakeImage("--help");
    const std::size_t option = help.out.find("--layout-version");
    ASSERT_NE(option, std::string::npos);
    const std::string line = help.out.substr(option, help.out.find('\n', option) - option);
    EXPECT_NE(line.find("=3"), std::string::npos) << line;  // the default shows
    EXPECT_NE(help.out.find("--serial-address"), std::string::npos);
}

}  // namespace
