// SPDX-License-Identifier: MIT
#include "app/core/AppCommandLineInfo.h"
#include "app/core/CommandLineInfo.h"
#include "devlib/s37/HandleS37Records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Tokens = std::vector<std::string>;

// Feeds the tokens to the parser the way start-up feeds argv (program name left out).
void Feed(CVxCommandLineInfo& info, const Tokens& tokens) {
    // The pointers refer to the strings in `tokens`, so the loop must bind by reference: a copied
    // string would be gone after its turn and leave a dangling pointer.
    std::vector<const char*> argv;
    for (const std::string& token : tokens) {
        argv.push_back(token.c_str());
    }
    ParseCommandLine(info, argv);
}

// The numbered names, "/o1" up to "/o" plus the count, let a test see which option was the last
// one kept.
Tokens Options(int count) {
    Tokens tokens;
    for (int i = 1; i <= count; ++i) {
        tokens.push_back("/o" + std::to_string(i));
    }
    return tokens;
}

// `first` is taken by value, so it can be extended without changing the caller's tokens.
Tokens Join(Tokens first, const Tokens& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST(CommandLineStartUp, TakesFirmwareFile) {
    struct Case {
        const char* what;
        Tokens tokens;
        std::int32_t code;
        std::u16string message;
        std::optional<std::u16string> file;
    };
    // Option names match whole and without regard to case, while messages quote them as typed
    // ('PaTcH'). A bare token sets code 5 but is still taken as the file, the last one winning.
    // The check runs in order and ends at the first bad option: "/patch a.ptc /verbose" still
    // yields a.ptc, "/verbose /patch a.ptc" yields no file. After a bare token, "/patch" without a
    // parameter leaves code 5 and the bare token as the file, where "/PaTcH" alone gives code 6.
    const Case cases[] = {
        {"no tokens", {}, 0, u"", std::nullopt},
        {"one bare token", {"fw.ptc"}, 5, u"Unexpected parameter 'fw.ptc'\r\n", u"fw.ptc"},
        {"two bare tokens", {"a.ptc", "b.ptc"}, 5, u"Unexpected parameter 'b.ptc'\r\n", u"b.ptc"},
        {"upper case with slash", {"/PATCH", "fw.ptc"}, 0, u"", u"fw.ptc"},
        {"lower case with dash", {"-patch", "fw.ptc"}, 0, u"", u"fw.ptc"},
        {"mixed case patchfile", {"/PatchFILE", "fw.ptc"}, 0, u"", u"fw.ptc"},
        {"patch then patchfile", {"/patch", "a.ptc", "/patchfile", "b.ptc"}, 0, u"", u"b.ptc"},
        {"patch then unknown option",
         {"/patch", "a.ptc", "/verbose"},
         1,
         u"Invalid 'verbose' command line option\r\n",
         u"a.ptc"},
        {"unknown option then patch",
         {"/verbose", "/patch", "a.ptc"},
         1,
         u"Invalid 'verbose' command line option\r\n",
         std::nullopt},
        {"prefix of a row name",
         {"/patchf", "a.ptc"},
         1,
         u"Invalid 'patchf' command line option\r\n",
         std::nullopt},
        {"patch without parameter",
         {"/PaTcH"},
         6,
         u"The 'PaTcH' option should have 1 parameter\r\n",
         std::nullopt},
        {"patch with two parameters",
         {"/patch", "a.ptc", "b.ptc"},
         3,
         u"The 'patch' option should have 1 parameter\r\n",
         std::nullopt},
        {"bare token then patch with file",
         {"stray.ptc", "/patch", "fw.ptc"},
         5,
         u"Unexpected parameter 'stray.ptc'\r\n",
         u"fw.ptc"},
        {"bare token then patch alone keeps the old slot",
         {"stray.ptc", "/patch"},
         5,
         u"Unexpected parameter 'stray.ptc'\r\n",
         u"stray.ptc"},
        {"absolute path alone",
         {"/home/u/fw.ptc"},
         5,
         u"Unexpected parameter '/home/u/fw.ptc'\r\n",
         u"/home/u/fw.ptc"},
        {"patch with absolute path", {"/patch", "/home/u/fw.ptc"}, 0, u"", u"/home/u/fw.ptc"},
        {"dash patchfile with absolute path",
         {"-patchfile", "/home/u/fw.ptc"},
         0,
         u"",
         u"/home/u/fw.ptc"},
        {"UTF-8 file name",
         {"-patch",
          "/home/u/Gr\xC3\xBC\xC3\x9F"
          "e.ptc"},
         0,
         u"",
         u"/home/u/Gr\u00FC\u00DFe.ptc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CVxAppCommandLineInfo info;
        Feed(info, c.tokens);
        // This call must come before the two checks below: the parser alone accepts "/verbose" or
        // a lone "/patch" with code 0, and codes such as 1 and 6 appear after the file has been
        // asked for.
        EXPECT_EQ(TakeFirmwareFile(info), c.file);
        EXPECT_EQ(info.ErrorCode(), c.code);
        EXPECT_EQ(info.ErrorMessage(), c.message);
    }
}

TEST(CommandLineStartUp, WholeCommandLineYieldsFile) {
    const char* argv[] = {"/patch", "/home/u/fw.ptc"};
    EXPECT_EQ(FirmwareFileFromCommandLine(argv), u"/home/u/fw.ptc");
    // An empty command line has no file, which is not the same as an empty file name.
    EXPECT_EQ(FirmwareFileFromCommandLine({}), std::nullopt);
}

// A file directly under the root looks like an option ("/fw.ptc") but names an existing file,
// so it is the firmware file, alone or after /patch. Skipped where the root cannot be written.
TEST(CommandLineStartUp, AFileDirectlyUnderTheRootIsAFile) {
    // The process ID keeps the name from clashing with another run's file, as this one lies
    // outside the temporary directory.
    const std::string name = "/trelvane-cmdline-" + std::to_string(::getpid()) + ".ptc";
    {
        std::ofstream out(name, std::ios::binary);
        if (!out) {
            GTEST_SKIP() << "the root directory is not writable here";
        }
        // A well-formed S3 record: count 09 (four address bytes, four data bytes, one checksum),
        // address 00001000, data 01020304. The bytes from the count on add up to 0x23, whose
        // complement is the checksum DC. The enclosing block closes the file before any command
        // line is parsed.
        out << "S3090000100001020304DC\nS7\n";
    }
    // Widens byte by byte, which is correct because the name is pure ASCII.
    const std::u16string expected(name.begin(), name.end());
    const std::vector<Tokens> commandLines = {{name}, {"/patch", name}, {"-patchfile", name}};
    for (const Tokens& tokens : commandLines) {
        SCOPED_TRACE(tokens[0]);
        std::vector<const char*> argv;
        for (const std::string& token : tokens) {
            argv.push_back(token.c_str());
        }
        EXPECT_EQ(FirmwareFileFromCommandLine(argv), expected);
    }
    // The checks in the loop are EXPECTs, which carry on after a failure, so a mismatch there does
    // not leave the file in the root directory.
    std::filesystem::remove(name);
    // Without the file the same token is an option again.
    const char* gone[] = {name.c_str()};
    // Read as an option, the name matches no row of the table, so no file results.
    EXPECT_EQ(FirmwareFileFromCommandLine(gone), std::nullopt);
}

#if !defined(_WIN32)
// A file name that is not UTF-8 reaches the file itself: the parser keeps it as wide text
// without loss, and its path is the bytes given on the command line. (Windows names are UTF-16
// text, never such bytes.)
TEST(CommandLineStartUp, FirmwareFileNamedInLatin1OpensThatFile) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("trelvane-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // E9 is an accented e in Latin-1. In UTF-8 it would start a three-byte sequence, but a '.'
    // follows, so the name is not valid UTF-8.
    const std::string name = (dir / "caf\xE9.ptc").string();
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. A conversion that lost the
    // byte E9 would arrive at this name; the file exists, with content that is no S-record, so
    // that such a mix-up shows as a wrong file rather than a missing one.
    const std::string lookalike = (dir / "caf\xEF\xBF\xBD.ptc").string();
    // The unnamed streams are destroyed at the end of their statements, so both files are written
    // and closed before they are read.
    std::ofstream(name, std::ios::binary) << "S3090000100001020304DC\nS7\n";
    std::ofstream(lookalike, std::ios::binary) << "not an S-record file\n";
    const std::vector<Tokens> commandLines = {{"/patch", name}, {"-PatchFile", name}, {name}};
    for (const Tokens& tokens : commandLines) {
        std::vector<const char*> argv;
        for (const std::string& token : tokens) {
            argv.push_back(token.c_str());
        }
        std::optional<std::u16string> file = FirmwareFileFromCommandLine(argv);
        // An ASSERT, since the lines below dereference the optional.
        ASSERT_TRUE(file.has_value()) << tokens[0];
        EXPECT_EQ(FirmwareFilePath(*file).string(), name) << tokens[0];
        // The wide name goes to the record reader as it is, which shows that the reader turns it
        // back into the same bytes as FirmwareFilePath does.
        EXPECT_EQ(HandleS37Records(0, file->c_str(), nullptr, 0, nullptr, 0), VXSTATUS_OK)
            << tokens[0];
    }
    std::filesystem::remove_all(dir);
}
#endif

// A leading '-' always marks an option; a leading '/' only when no further '/' follows, since
// such a token is an absolute path.
TEST(CommandLineArguments, TellsOptionsFromParameters) {
    struct Case {
        std::string argument;
        bool isOption;
        std::u16string text;
    };
    // In "-/x" the dash alone decides, and the slash becomes part of the name. A lone "/" or "-"
    // is an option with an empty name. The second slash makes "//server/fw.ptc" a parameter, and
    // an empty token is a parameter as well.
    const Case cases[] = {
        {"-patch", true, u"patch"},
        {"/patch", true, u"patch"},
        {"-/x", true, u"/x"},
        {"/", true, u""},
        {"-", true, u""},
        {"fw.ptc", false, u"fw.ptc"},
        {"/home/u/fw.ptc", false, u"/home/u/fw.ptc"},
        {"//server/fw.ptc", false, u"//server/fw.ptc"},
        {"", false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        CVxCommandLineInfo info;
        Feed(info, {c.argument});
        EXPECT_EQ(info.OptionCount(), c.isOption ? 1 : 0);
        // Record 0 serves both outcomes: it is the first option, or, when a bare token came before
        // any option, a nameless holder of that token that OptionCount does not count.
        const VxCmdLineOption& first = info.Records()[0];
        EXPECT_EQ(c.isOption ? first.name : first.parameters[0], c.text);
        EXPECT_EQ(info.ErrorCode(), c.isOption ? 0 : 5);
    }
}

TEST(CommandLineIntake, RecordsLastErrorAndGoesOn) {
    struct Case {
        const char* what;
        Tokens tokens;
        std::int32_t code;
        std::u16string message;
        std::int32_t optionCount;
    };
    // The limits are 20 options and 4 parameters per option; reaching them is fine, as with 19
    // options plus "/last" and its four parameters. Beyond them the token is refused, the count
    // stays at 20, and parsing goes on. A later error replaces an earlier one, code and message
    // together: 5 gives way to 3 when a bare token is followed by too many parameters, and 3 gives
    // way to 2 when "/x" and 20 more options make 21.
    const Case cases[] = {
        {"options and parameters at their limits", Join(Options(19), {"/last", "1", "2", "3", "4"}),
         0, u"", 20},
        {"21st option", Options(21), 2, u"Too many arguments (greater than 20)\r\n", 20},
        {"5th parameter",
         {"/Patch", "a", "b", "c", "d", "e"},
         3,
         u"Too many parameters (greater than 4) for the 'Patch' option\r\n",
         1},
        {"parameter error after a bare token",
         {"stray", "/x", "1", "2", "3", "4", "5"},
         3,
         u"Too many parameters (greater than 4) for the 'x' option\r\n",
         1},
        {"option error after a parameter error", Join({"/x", "1", "2", "3", "4", "5"}, Options(20)),
         2, u"Too many arguments (greater than 20)\r\n", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CVxCommandLineInfo info;
        Feed(info, c.tokens);
        EXPECT_EQ(info.ErrorCode(), c.code);
        EXPECT_EQ(info.ErrorMessage(), c.message);
        EXPECT_EQ(info.OptionCount(), c.optionCount);
    }
}

TEST(CommandLineIntake, DropsTokensBeyondTheLimits) {
    CVxCommandLineInfo info;
    // "/o21" is refused, so the parameters after it fall to "/o20": "a" to "d" fill its four slots
    // and "e" is dropped.
    Feed(info, Join(Options(21), {"a", "b", "c", "d", "e"}));
    const VxCmdLineOption& last = info.Options().back();
    EXPECT_EQ(last.name, u"o20");
    EXPECT_EQ(last.parameterCount, 4);
    EXPECT_EQ(last.parameters[3], u"d");
    EXPECT_EQ(last.modifierCount, 0);
}

// Rows for every form of the count messages; modifiers are never given, so every row that
// asks for some fails on them.
constexpr VxCmdLineOptionSpec kCountRows[] = {
    {u"none", u"", 0, 0, 0, 0, nullptr},     {u"one", u"", 1, 1, 0, 0, nullptr},
    {u"two", u"", 2, 2, 0, 0, nullptr},      {u"range", u"", 1, 3, 0, 0, nullptr},
    {u"some", u"", 2, 4, 0, 0, nullptr},     {u"upto1", u"", 0, 1, 0, 0, nullptr},
    {u"onemod", u"", 1, 1, 1, 1, nullptr},   {u"mod1", u"", 0, 4, 1, 1, nullptr},
    {u"mods3", u"", 0, 4, 3, 3, nullptr},    {u"modsmin1", u"", 0, 4, 1, 2, nullptr},
    {u"modsmin2", u"", 0, 4, 2, 4, nullptr}, {u"\u00FCber", u"", 0, 4, 0, 0, nullptr},
};

TEST(CommandLineCheck, ReportsCountMessages) {
    struct Case {
        Tokens tokens;
        std::int32_t code;
        std::u16string message;
    };
    // Codes: 1 unknown option, 3 too many parameters, 6 too few, 7 too few modifiers. The wording
    // follows the row's range: equal limits give an exact number, a maximum of 0 "does not
    // accept", and otherwise the limit that was missed is named with "at least" or "no more than".
    // Parameters are checked before modifiers, so "/onemod" with neither gets 6, not 7. The first
    // failing option ends the check: "/one" is reported although "/none x" is wrong too. Ignoring
    // case does not extend to a capital U with umlaut, which misses its lower-case row.
    const Case cases[] = {
        {{"/NONE", "/Two", "a", "b", "/range", "a", "b", "c"}, 0, u""},
        {{"/none", "x"}, 3, u"The 'none' option does not accept parameters\r\n"},
        {{"/one"}, 6, u"The 'one' option should have 1 parameter\r\n"},
        {{"/two", "x"}, 6, u"The 'two' option should have 2 parameters\r\n"},
        {{"/two", "x", "y", "z"}, 3, u"The 'two' option should have 2 parameters\r\n"},
        {{"/range"}, 6, u"The 'range' option should have at least 1 parameter\r\n"},
        {{"/range", "a", "b", "c", "d"},
         3,
         u"The 'range' option should have no more than 3 parameters\r\n"},
        {{"/some", "a"}, 6, u"The 'some' option should have at least 2 parameters\r\n"},
        {{"/upto1", "a", "b"}, 3, u"The 'upto1' option should have no more than 1 parameter\r\n"},
        {{"/onemod"}, 6, u"The 'onemod' option should have 1 parameter\r\n"},
        {{"/mod1"}, 7, u"The 'mod1' option should have 1 modifier\r\n"},
        {{"/mods3"}, 7, u"The 'mods3' option should have 3 modifiers\r\n"},
        {{"/modsmin1"}, 7, u"The 'modsmin1' option should have at least 1 modifier\r\n"},
        {{"/modsmin2"}, 7, u"The 'modsmin2' option should have at least 2 modifiers\r\n"},
        {{"/range", "a", "/one", "/none", "x"}, 6, u"The 'one' option should have 1 parameter\r\n"},
        {{"/\xC3\x9C"
          "BER"},
         1,
         u"Invalid '\u00DCBER' command line option\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.message));
        CVxCommandLineInfo info;
        Feed(info, c.tokens);
        // In this table the result is true exactly when the code is 0, since no row has a handler
        // that could stop the check.
        EXPECT_EQ(info.CheckOptions(kCountRows, std::size(kCountRows)), c.code == 0);
        EXPECT_EQ(info.ErrorCode(), c.code);
        EXPECT_EQ(info.ErrorMessage(), c.message);
    }
}

TEST(CommandLineCheck, ClearsTheCodeAndKeepsTheMessage) {
    CVxCommandLineInfo info;
    // The bare token sets code 5 while parsing, and "/one x" then satisfies its row.
    Feed(info, {"stray", "/one", "x"});
    ASSERT_EQ(info.ErrorCode(), 5);
    EXPECT_TRUE(info.CheckOptions(kCountRows, std::size(kCountRows)));
    // A check that passes resets the code, so a caller that needs the parser's error code has to
    // read it before calling CheckOptions.
    EXPECT_EQ(info.ErrorCode(), 0);
    EXPECT_EQ(info.ErrorMessage(), u"Unexpected parameter 'stray'\r\n");
}

TEST(CommandLineCheck, WithoutTableFailsWithCode8) {
    CVxCommandLineInfo info;
    // The fifth parameter gives code 3 and a message while parsing. The check without a table then
    // replaces the code with 8 but writes no message of its own, so the older text remains.
    Feed(info, {"/x", "1", "2", "3", "4", "5"});
    EXPECT_FALSE(info.CheckOptions(nullptr, 0));
    EXPECT_EQ(info.ErrorCode(), 8);
    EXPECT_EQ(info.ErrorMessage(), u"Too many parameters (greater than 4) for the 'x' option\r\n");
}

// Records every option its handlers see, in order.
class RecordingInfo : public CVxCommandLineInfo {
  public:
    // One entry per handler call, as "name:first parameter" with the name spelled as it was typed.
    std::vector<std::u16string> seen;
};

bool Record(CVxCommandLineInfo& info, const VxCmdLineOption& option) {
    // The cast is to a reference, so it throws std::bad_cast if the handler is run on a parser
    // that is not a RecordingInfo.
    auto& recorder = dynamic_cast<RecordingInfo&>(info);
    recorder.seen.push_back(option.name + u":" + option.parameters[0]);
    return true;
}

bool RecordAndStop(CVxCommandLineInfo& info, const VxCmdLineOption& option) {
    // Recording comes before the refusal, so the option that stops the check appears in `seen` as
    // well.
    Record(info, option);
    return false;
}

TEST(CommandLineCheck, HandlerFalseStopsWithCodeZero) {
    constexpr VxCmdLineOptionSpec rows[] = {
        {u"go", u"", 1, 1, 0, 0, Record},
        {u"stop", u"", 1, 1, 0, 0, RecordAndStop},
    };
    RecordingInfo info;
    // "/stop" ends the check, so the second "/go" is not handled and "/unknown" does not raise
    // code 1. The bare token in front is handed to no handler.
    Feed(info, {"stray", "/go", "a", "/GO", "b", "/stop", "c", "/go", "d", "/unknown"});
    EXPECT_FALSE(info.CheckOptions(rows, std::size(rows)));
    // False together with code 0 means that a handler stopped the check; a failed count or an
    // unknown name would leave a nonzero code.
    EXPECT_EQ(info.ErrorCode(), 0);
    EXPECT_EQ(info.ErrorMessage(), u"Unexpected parameter 'stray'\r\n");
    EXPECT_EQ(info.seen, (std::vector<std::u16string>{u"go:a", u"GO:b", u"stop:c"}));
}

TEST(CommandLineCheck, ApplicationTableNeedsTheApplicationParser) {
    const std::span<const VxCmdLineOptionSpec> table = AppCommandLineOptions();
    CVxCommandLineInfo plain;
    // This command line is valid for the application's own parser. On the plain base class the
    // same table gives false with code 0, the same outcome as a handler that returns false, and
    // not a count or name error.
    Feed(plain, {"/patch", "fw.ptc"});
    EXPECT_FALSE(plain.CheckOptions(table.data(), table.size()));
    EXPECT_EQ(plain.ErrorCode(), 0);
}

}  // namespace
