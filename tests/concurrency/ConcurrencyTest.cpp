// SPDX-License-Identifier: MIT
// Several boards at once through the library, each on a thread of its own, as a production
// line with --parallel runs them: the upgrades go side by side without touching each other's
// state, each device keeps its own open files, and the diagnostics lines of several threads
// arrive whole, each naming its board. These tests also run under ThreadSanitizer (the tsan
// preset), which reports any data race between the threads.

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devlib/Discovery.h"
#include "devlib/VxLog.h"
#include "devlib/flash/VxAudioHidDev6620.h"
#include "devlib/s37/S37File.h"
#include "tests/support/FirmwareFiles.h"
#include "tests/support/SimulatedBus.h"
#include "tests/support/TempFile.h"
#include "tools/S37Writer.h"

namespace {

using sim::Family;

constexpr std::uint32_t kUpgrade = 0x03;
constexpr std::uint32_t kVerify = 0x02;

class SideBySide : public SimulatedBus {
  protected:
    // Plugs a board of the family with its own serial number; the path of its interface.
    std::string PlugBoard(Family family, int number) {
        sim::PresetOptions options;
        const std::string serial = "SB" + std::to_string(1000 + number);
        options.serialNumber = std::u16string(serial.begin(), serial.end());
        Plug(family, options);
        return sim::SimHidSystem::InterfacePath(LastPlugged(), 0);
    }

    // Runs `work` on each board's own thread with its own device object, connected as a
    // production line connects, and waits for all of them.
    static void OnEachBoard(const std::vector<std::string>& paths,
                            const std::function<void(std::size_t, IVxAudioHidDev&)>& work) {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            threads.emplace_back([&paths, &work, i] {
                VxStatus status = VXSTATUS_OK;
                IVxAudioHidDev* device = trelvane::ConnectAtPath(paths[i], &status);
                ASSERT_NE(device, nullptr) << paths[i] << ": status " << status;
                work(i, *device);
                device->Release();
                VxDisconnect();
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
};

TEST_F(SideBySide, BoardsUpgradeAndVerifyOnThreadsOfTheirOwn) {
    const auto patch = MakeFirmwareFile(Spec("vx441x"), ".ptc");
    const std::u16string file = patch->Path().u16string();
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back(PlugBoard(Family::kVx441x, i));
    }
    std::vector<VxStatus> upgraded(paths.size(), VXSTATUS_SYSTEM_ERROR);
    std::vector<VxStatus> verified(paths.size(), VXSTATUS_SYSTEM_ERROR);
    std::vector<std::uint32_t> errors(paths.size(), 1);
    OnEachBoard(paths, [&](std::size_t i, IVxAudioHidDev& device) {
        upgraded[i] = device.EepromPatch(kUpgrade, file.c_str(), nullptr);
        VxMemoryReport report{};
        report.size = sizeof report;
        verified[i] = device.EepromPatch(kVerify, file.c_str(), &report);
        errors[i] = report.verificationErrors;
    });
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(upgraded[i], VXSTATUS_OK);
        EXPECT_EQ(verified[i], VXSTATUS_OK);
        EXPECT_EQ(errors[i], 0u);
    }
}

// A file open on one VX6620 is no file of another: each device object has its own table.
TEST_F(SideBySide, EachDeviceKeepsItsOwnOpenFiles) {
    const std::vector<std::string> paths = {PlugBoard(Family::kVx6620, 1),
                                            PlugBoard(Family::kVx6620, 2)};
    constexpr std::uint32_t kFilesArea = 1;
    constexpr std::uint32_t kId = 0x4D4B4C00;
    std::vector<VxStatus> created(2, VXSTATUS_SYSTEM_ERROR);
    std::vector<std::uint32_t> index(2, 99);
    std::vector<VxStatus> closed(2, VXSTATUS_SYSTEM_ERROR);
    OnEachBoard(paths, [&](std::size_t i, IVxAudioHidDev& device) {
        auto& vx = dynamic_cast<VxAudioHidDev6620&>(device);
        created[i] =
            vx.SfsCreateFile(kFilesArea, kId + static_cast<std::uint32_t>(i), 1, &index[i]);
        closed[i] = vx.SfsCloseFile(index[i]);
    });
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(created[i], VXSTATUS_OK);
        EXPECT_EQ(index[i], 0u);  // the first entry of each device's own table
        EXPECT_EQ(closed[i], VXSTATUS_OK);
    }
}

// Lines that several threads log at once reach the sink whole, each with its own board's name.
TEST(LogFromThreads, LinesArriveWholeAndNameTheirBoard) {
    struct Collected {
        std::mutex mutex;
        std::vector<std::string> lines;
    } collected;
    VxSetLogSink(&collected, [](void* context, const char* line) {
        auto& c = *static_cast<Collected*>(context);
        std::lock_guard lock(c.mutex);
        c.lines.emplace_back(line);
    });
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const trelvane::LogBoardLabel label(("B" + std::to_string(t)).c_str());
            for (int n = 0; n < kLines; ++n) {
                VxLogValue(VXLOG_CON, "step", n);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    VxSetLogSink(nullptr, nullptr);
    VxLogValue(VXLOG_CON, "after", 0);  // no sink: dropped

    ASSERT_EQ(collected.lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : collected.lines) {
        int board = -1;
        int value = -1;
        char end[3] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "CON:  [B%d] step: 0x%*X (%d)%2c", &board, &value, end),
                  3)
            << line;
        ASSERT_TRUE(board >= 0 && board < kThreads) << line;
        EXPECT_EQ(std::string(end), "\r\n") << line;
        EXPECT_EQ(value, next[static_cast<std::size_t>(board)]++)
            << line;  // in each thread's order
    }
    // Outside the scope of a label, no board is named.
    collected.lines.clear();
    VxSetLogSink(&collected, [](void* context, const char* line) {
        static_cast<Collected*>(context)->lines.emplace_back(line);
    });
    VxLogValue(VXLOG_CON, "alone", 1);
    VxSetLogSink(nullptr, nullptr);
    ASSERT_EQ(collected.lines.size(), 1u);
    EXPECT_EQ(collected.lines[0], "CON:  alone: 0x1 (1)\r\n");
}

// The check of a large file shares it out in segments between two threads while the records
// go through the check. Magic bytes lie all through the file: in most segments the reading
// without hooks stops at one, from where the records are read in turn.
TEST(CheckOfALargeFile, SharesTheReadingOutBetweenTwoThreads) {
    std::vector<std::uint8_t> data(std::size_t{3} << 20);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>((i * 131) % 251);
    }
    // The check counts a 0x4C at every address 32n + 1; without a device code the file is taken
    // for a VX3140 file, which such bytes make unsafe.
    std::uint32_t magicBytes = 0;
    for (std::size_t i = 1; i < data.size(); i += 32) {
        magicBytes += data[i] == 0x4C ? 1U : 0U;
    }
    const TempFile file(tools::FormatS37File(0x100000, data, 32));
    S37File summary{};
    summary.size = sizeof summary;
    const std::u16string path = file.Path().u16string();
    EXPECT_EQ(VxCheckPatchFile(path.c_str(), &summary), VXSTATUS_PATCH_UNSAFE_CONTENTS);
    EXPECT_EQ(summary.s3Records, data.size() / 32);
    EXPECT_EQ(summary.dataBytes, data.size());
    EXPECT_EQ(summary.highestAddress, 0x100000 + data.size() - 1);
    EXPECT_GT(magicBytes, 100U);
    EXPECT_EQ(summary.magicBytes, magicBytes);
}

}  // namespace
