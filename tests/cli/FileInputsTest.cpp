// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/support/TempFile.h"

namespace {

// A folder of things that are not regular files, made once per test: a named pipe nobody
// writes to, a directory, and a sparse file far larger than anything the tool reads.
class Inputs {
  public:
    Inputs() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("trelvane-inputs-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_ / "folder");
        ::mkfifo(Pipe().c_str(), 0600);
        { std::ofstream create(Huge()); }
        std::filesystem::resize_file(Huge(), std::uintmax_t{5} << 30);
    }
    ~Inputs() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    Inputs(const Inputs&) = delete;
    Inputs& operator=(const Inputs&) = delete;

    std::string Pipe() const { return (folder_ / "pipe.ptc").string(); }
    std::string Folder() const { return (folder_ / "folder").string(); }
    std::string Huge() const { return (folder_ / "huge.ptc").string(); }
    std::string Firmware() const { return (folder_ / "vx441x.ptc").string(); }

  private:
    std::filesystem::path folder_;
};

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

struct Command {
    const char* arguments;  // F stands for the file, EE for the simulated EEPROM
    int exitCode;
    bool reads;  // a huge file is a regular file: only commands that read it must refuse it
};

// Every command and option that takes a file, fed a named pipe, a directory, a device and, where
// it reads, a 5 GiB sparse file: each ends at once (the shell's time-out would say otherwise)
// with the file's name and what it is, and the device's EEPROM stays as it was.
TEST(FileInputs, EveryCommandRefusesWhatIsNotAFileAtOnce) {
    const Inputs inputs;
    ASSERT_EQ(RunProgram(std::string(TRELVANE_MKIMAGE) +
                         " firmware --family vx441x --kind patch -o " + inputs.Firmware())
                  .exitCode,
              0);
    TempFile eeprom("", ".bin");
    std::filesystem::remove(eeprom.Path());
    const std::string vx441x = "--simulate vx441x,eeprom-file=" + eeprom.Path().string();
    ASSERT_EQ(Cli(vx441x + " info").exitCode, 0);
    const std::vector<char> before = Bytes(eeprom.Path());
    const std::string watch = "upgrade --yes --watch --max 1 ";
    const Command commands[] = {
        {"check F", 1, true},
        {"SIM upgrade --yes F", 1, true},
        {"SIM upgrade --dry-run F", 1, true},
        {"SIM verify F", 1, true},
        {"SIM eeprom restore --yes F", 1, true},
        {"SIM eeprom save F", 1, false},
        {"sfs info F", 1, true},
        {"--simulate vx6620 sfs plan F", 1, true},
        {"--simulate vx6620 sfs put TEST F", 1, true},
        {"--simulate vx6620 flash save F", 1, false},
        {"SIM WATCH--serial-from F FW", 1, true},
        {"SIM WATCH--done F FW", 1, true},
        {"--log F status 0", 2, false},
        {"--record F SIM info", 2, false},
        {"--simulate replay=F info", 2, true},
        {"--simulate vx441x,eeprom-file=F info", 2, true},
        {"--simulate vx6620,flash=F info", 2, true},
    };
    struct Kind {
        std::string path;
        const char* words;
    };
    const Kind kinds[] = {
        {inputs.Pipe(), "a named pipe"},
        {inputs.Folder(), "a directory"},
        {"/dev/zero", "a character device"},
        {inputs.Huge(), ""},
    };
    for (const Kind& kind : kinds) {
        for (const Command& command : commands) {
            const bool huge = kind.path == inputs.Huge();
            if (huge && !command.reads) {
                continue;
            }
            std::string arguments = Replace(command.arguments, "SIM", vx441x);
            arguments = Replace(arguments, "WATCH", watch);
            arguments = Replace(arguments, "FW", inputs.Firmware());
            arguments = Replace(arguments, "F", "'" + kind.path + "'");
            SCOPED_TRACE(arguments);
            const ProgramRun run =
                RunProgram("timeout 20 env -u TRELVANE_SIMULATE " + std::string(TRELVANE_CLI) +
                           " " + arguments + " 2>&1 </dev/null");
            EXPECT_EQ(run.exitCode, command.exitCode) << run.out;  // 124: it hung
            EXPECT_NE(run.out.find(kind.path), std::string::npos) << run.out;
            EXPECT_NE(run.out.find(kind.words), std::string::npos) << run.out;
            EXPECT_EQ(Bytes(eeprom.Path()), before);
        }
    }
}

}  // namespace
