// SPDX-License-Identifier: MIT
// What every --json of trelvane-cli holds to: standard output is one JSON value whatever the
// outcome, numbers are numbers, and one thing has one key in every command.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/cli/CliRun.h"
#include "tests/support/TempFile.h"

namespace {

using nlohmann::json;

struct JsonRun {
    int exitCode = -1;
    json out;
};

// Standard output alone, parsed; standard error is dropped.
JsonRun CliJson(const std::string& arguments) {
    const ProgramRun run = RunProgram("env -u TRELVANE_SIMULATE " + std::string(TRELVANE_CLI) +
                                      " " + arguments + " 2>/dev/null </dev/null");
    return {run.exitCode, json::parse(run.out, nullptr, false)};
}

class Patch {
  public:
    Patch() : file_("", ".ptc") {
        const ProgramRun run =
            RunProgram(std::string(TRELVANE_MKIMAGE) + " firmware --family vx441x -o '" +
                       file_.Path().string() + "' 2>&1");
        EXPECT_EQ(run.exitCode, 0) << run.out;
    }
    std::string Path() const { return "'" + file_.Path().string() + "'"; }

  private:
    TempFile file_;
};

// A failure before the command's own object is out prints the failure's object instead, with
// the same keys the outcome of an operation has.
TEST(Json, AFailureIsAnObjectToo) {
    const Patch patch;
    struct Case {
        std::string arguments;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"info --json", 3, "no device"},
        {"upgrade --json --yes " + patch.Path(), 3, "no device"},
        {"verify --json /nonexistent/fw.ptc", 26, "verify: /nonexistent/fw.ptc: "},
        {"sfs info --json /nonexistent/image.sfs", 26, "sfs info: /nonexistent/image.sfs: "},
        {"--simulate vx441x --serial NONE info --json", 3, "no device with serial number NONE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const JsonRun run = CliJson(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        ASSERT_TRUE(run.out.is_object());
        EXPECT_EQ(run.out["outcome"], "failed");
        EXPECT_EQ(run.out["status"], c.status);
        EXPECT_TRUE(run.out["statusText"].is_string());
        EXPECT_EQ(run.out["message"].get<std::string>().rfind(c.message, 0), 0u) << run.out.dump();
    }
}

// list, info, check and upgrade name the same things with the same keys and types.
TEST(Json, OneKeyAndOneTypeForOneThing) {
    const Patch patch;
    const std::string simulate = "--simulate vx441x,serial=AB12 ";
    const json list = CliJson(simulate + "list --json").out;
    const json info = CliJson(simulate + "info --json").out;
    const json check = CliJson(simulate + "check --json " + patch.Path()).out;
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 1u);
    for (const json* object : {&list[0], &info, &check}) {
        EXPECT_EQ((*object)["vendorId"], 0x1209) << object->dump();
        EXPECT_EQ((*object)["productId"], 0x0002) << object->dump();
        EXPECT_EQ((*object)["deviceType"], "VX441x") << object->dump();
        EXPECT_TRUE((*object)["revision"].is_number()) << object->dump();
    }
    EXPECT_EQ(list[0]["serialNumber"], "AB12");
    EXPECT_EQ(info["serialNumber"], "AB12");
    EXPECT_EQ(info["memorySizeBytes"], 131072);
    EXPECT_EQ(check["status"], 0);
    EXPECT_EQ(info["status"], 0);
}

// upgrade and verify --json: one object with the outcome, its status, the byte counts and the
// duration, for a success and for a failure; the lines for a person stay off standard output.
TEST(Json, UpgradeAndVerifyGiveOneObject) {
    const Patch patch;
    TempFile eeprom("", ".bin");
    std::filesystem::remove(eeprom.Path());
    const std::string board = "--simulate vx441x,eeprom-file=" + eeprom.Path().string() + " ";
    JsonRun run = CliJson(board + "upgrade --json --yes " + patch.Path());
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_TRUE(run.out.is_object());
    EXPECT_EQ(run.out["command"], "upgrade");
    EXPECT_EQ(run.out["outcome"], "done");
    EXPECT_EQ(run.out["status"], 0);
    EXPECT_EQ(run.out["message"], "Patch upgrade succeeded.");
    EXPECT_GT(run.out["bytes"].get<int>(), 0);
    EXPECT_EQ(run.out["bytes"], run.out["bytesTotal"]);
    EXPECT_EQ(run.out["serialNumber"], "SIM0001");
    EXPECT_EQ(run.out["path"], "sim:1/0");
    EXPECT_TRUE(run.out["durationMs"].is_number());

    run = CliJson(board + "verify --json " + patch.Path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out["outcome"], "done");
    EXPECT_EQ(run.out["verificationErrors"], 0);

    run = CliJson("--simulate vx441x,unplug-after=400,eeprom-file=" + eeprom.Path().string() +
                  " upgrade --json --yes " + patch.Path());
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_TRUE(run.out.is_object()) << run.out.dump();
    EXPECT_EQ(run.out["outcome"], "failed");
    EXPECT_NE(run.out["status"], 0);
    EXPECT_EQ(run.out["serialNumber"], "SIM0001");
    EXPECT_EQ(run.out["afterUpgrade"], nullptr);
    EXPECT_GT(run.out["bytes"].get<int>(), 0);
    EXPECT_LT(run.out["bytes"].get<int>(), run.out["bytesTotal"].get<int>());
}

}  // namespace
