// SPDX-License-Identifier: MIT
// VX6620 flash upgrades of every type on the simulated device, whole and stopped part-way: what
// the flash holds afterwards, and that the next upgrade brings it back.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devlib/flash/SfsImage.h"
#include "devlib/flash/SfsUpgrade.h"
#include "devlib/flash/VxAudioHidDev6620.h"
#include "sim/SfsBuilder.h"
#include "sim/Vx6620Firmware.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SimulatedBus.h"
#include "tests/support/TempFile.h"

namespace {

constexpr std::size_t kBlock = 4096;
using Bytes = std::vector<std::uint8_t>;

// A flash and an image whose plan is of the given type.
struct Layouts {
    std::uint32_t type;
    sim::SfsSpec flash;
    sim::SfsSpec image;
};

// d: the flash's layout (0 old, 1 one partition, 2 two); f: the image's (0 old, 1 or 2 headers).
Layouts Make(unsigned d, unsigned f) {
    Layouts l{1 + f + 3 * d, sim::DefaultFlashSpec(), sim::DefaultUpgradeSpec()};
    if (d == 0) {
        l.flash.version = 0x00020000;
    }
    l.flash.headers = d == 2 ? 2 : 1;
    if (f == 0) {
        l.image.version = 0x00020000;
        l.image.kind = sim::SfsKind::kComplete;
    }
    l.image.headers = f == 2 ? 2 : 1;
    return l;
}

std::vector<Layouts> EveryType() {
    std::vector<Layouts> all;
    for (unsigned d = 0; d < 3; ++d) {
        for (unsigned f = 0; f < 3; ++f) {
            all.push_back(Make(d, f));
        }
    }
    Layouts differentSizes = Make(2, 2);
    differentSizes.flash.partitionBlocks = 100;
    differentSizes.type = 10;
    all.push_back(differentSizes);
    return all;
}

std::uint32_t Word(const Bytes& flash, std::size_t at) {
    std::uint32_t word = 0;
    std::memcpy(&word, flash.data() + at, sizeof word);
    return word;
}

std::uint16_t Half(const Bytes& flash, std::size_t at) {
    return static_cast<std::uint16_t>(flash[at] | (flash[at + 1] << 8U));
}

// The valid header a device starts from (0 or 1), or -1.
int ValidHeader(const Bytes& flash) {
    if (Word(flash, 0) == SFS_MAGIC_HEADER) {
        return 0;
    }
    return Word(flash, kBlock) == SFS_MAGIC_HEADER ? 1 : -1;
}

// The blocks the valid header `h` stands for: its own block and its partition (an old layout:
// the whole file system).
std::vector<std::size_t> DescribedBlocks(const Bytes& flash, int h) {
    const std::size_t header = static_cast<std::size_t>(h) * kBlock;
    std::vector<std::size_t> blocks{static_cast<std::size_t>(h)};
    std::size_t first = 2;
    std::size_t count = Half(flash, header + 6) - 2U;
    if (Word(flash, header + 16) >= SFS_PARTITIONED_VERSION) {
        first = Half(flash, header + 44);
        const std::size_t area = Half(flash, header + 46) - first + 1U;
        count = h == 0 && Half(flash, 8) == 1 ? area / 2 : area;
    }
    for (std::size_t b = first; b < first + count; ++b) {
        blocks.push_back(b);
    }
    return blocks;
}

bool SameBlocks(const Bytes& a, const Bytes& b, const std::vector<std::size_t>& blocks) {
    for (std::size_t block : blocks) {
        if (!std::equal(a.begin() + static_cast<std::ptrdiff_t>(block * kBlock),
                        a.begin() + static_cast<std::ptrdiff_t>((block + 1) * kBlock),
                        b.begin() + static_cast<std::ptrdiff_t>(block * kBlock))) {
            return false;
        }
    }
    return true;
}

// Never a valid header in front of contents it does not describe: the flash has no valid header,
// or the blocks of the valid one hold entirely what they held before or entirely what a
// finished upgrade leaves there.
void ExpectOldNewOrIncomplete(const Bytes& now, const Bytes& before, const Bytes& after) {
    const int h = ValidHeader(now);
    if (h < 0) {
        return;
    }
    const std::vector<std::size_t> blocks = DescribedBlocks(now, h);
    const bool old = ValidHeader(before) >= 0 && SameBlocks(now, before, blocks);
    const bool upgraded = SameBlocks(now, after, blocks);
    EXPECT_TRUE(old || upgraded) << "header " << h << " describes mixed contents";
}

// The blocks erased in a recorded run, in order (every block written is erased first).
std::vector<std::uint32_t> ErasedBlocks(const std::vector<sim::RecordedReport>& recording) {
    std::vector<std::uint32_t> blocks;
    for (const sim::RecordedReport& r : recording) {
        if (r.direction == sim::ReportDirection::kOut && r.bytes[4] == 0x0F && r.bytes[5] == 0) {
            std::uint32_t address = 0;
            std::memcpy(&address, r.bytes.data() + 2 + 12, sizeof address);
            blocks.push_back(static_cast<std::uint32_t>(address / kBlock));
        }
    }
    return blocks;
}

std::int32_t StopAt(void* context, std::uint32_t, const VxMemoryReport*) {
    auto* calls = static_cast<int*>(context);
    return --*calls == 0 ? 1 : 0;
}

class Vx6620Patch : public SimulatedBus {
  protected:
    // A board of the simulated family with the flash given, on the bus alone.
    std::shared_ptr<sim::Vx6620Firmware> Board(const Bytes& flash) {
        auto device = std::dynamic_pointer_cast<sim::Vx6620Firmware>(
            sim::MakePresetDevice(sim::Family::kVx6620));
        std::copy(flash.begin(), flash.end(), device->Memory(0).begin());
        return device;
    }

    static Bytes FlashOf(const sim::SfsSpec& spec) {
        auto built = sim::BuildFlashContents(spec, 0x400000);
        EXPECT_TRUE(built.Ok()) << built.ErrorMessage();
        return built.Ok() ? built.Value() : Bytes(0x400000, 0xFF);
    }

    static std::unique_ptr<TempFile> ImageFile(const sim::SfsSpec& spec) {
        auto built = sim::BuildSfsImage(spec);
        EXPECT_TRUE(built.Ok()) << built.ErrorMessage();
        const Bytes& bytes = built.Value();
        return std::make_unique<TempFile>(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), ".sfs");
    }

    // Connects to the board (plugged in afresh) and runs the operation.
    VxStatus Run(const std::shared_ptr<sim::Vx6620Firmware>& board, std::uint32_t options,
                 const TempFile& image, VxMemoryReport* report = nullptr, int stopAfterBlocks = 0) {
        Attached attached = AttachOnly(board);
        if (!attached.device) {
            return VXSTATUS_DEVICE_NOT_FOUND;
        }
        int calls = stopAfterBlocks;
        if (stopAfterBlocks > 0) {
            attached.device->SetProgressCallback(&calls, StopAt);
        }
        const std::u16string path = image.Path().u16string();
        return attached.device->EepromPatch(options, path.c_str(), report);
    }

    static Bytes Contents(sim::Vx6620Firmware& board) {
        return {board.Memory(0).begin(), board.Memory(0).end()};
    }

    // Upgrade, then verify on a new connection.
    void ExpectUpgradeAndVerify(const std::shared_ptr<sim::Vx6620Firmware>& board,
                                const TempFile& image) {
        ASSERT_EQ(Run(board, 3, image), VXSTATUS_OK);
        EXPECT_TRUE(board->WriteProtected());
        EXPECT_FALSE(board->TunnelOpen());
        VxMemoryReport report{};
        report.size = sizeof report;
        ASSERT_EQ(Run(board, 2, image, &report), VXSTATUS_OK);
        EXPECT_EQ(report.verified, 1u);
        EXPECT_EQ(report.verificationErrors, 0u);
    }
};

TEST_F(Vx6620Patch, EveryTypeUpgradesAndVerifies) {
    for (const Layouts& l : EveryType()) {
        SCOPED_TRACE(testing::Message() << "type " << l.type);
        auto board = Board(FlashOf(l.flash));
        const auto image = ImageFile(l.image);
        LogCapture log;
        ExpectUpgradeAndVerify(board, *image);
        char line[64];
        std::snprintf(line, sizeof line, "EepromPatch: upgrade type: 0x%X (%u)", l.type, l.type);
        EXPECT_TRUE(log.Mentions(line));
        EXPECT_EQ(board->Version(), l.image.firmwareVersion);  // from the new IMAGE, replugged
        EXPECT_GE(ValidHeader(Contents(*board)), 0);
    }
}

// Stopped after some blocks by the user, by a removal, or by a block that does not erase: the
// flash is never valid-looking with mixed contents, the protection is back on, and the next
// upgrade succeeds.
class StoppedUpgrade : public Vx6620Patch, public testing::WithParamInterface<std::size_t> {};

TEST_P(StoppedUpgrade, IsBroughtBack) {
    {
        const Layouts l = EveryType()[GetParam()];
        const Bytes before = FlashOf(l.flash);
        const auto image = ImageFile(l.image);
        auto reference = Board(before);
        reference->ClearRecording();
        ASSERT_EQ(Run(reference, 3, *image), VXSTATUS_OK);
        const Bytes after = Contents(*reference);
        const auto recording = reference->Recording();
        const std::size_t reports = recording.size();
        const std::vector<std::uint32_t> erased = ErasedBlocks(recording);
        ASSERT_GT(erased.size(), 4u);
        const int half = static_cast<int>(erased.size() / 2);

        struct Stop {
            const char* what;
            int afterBlocks;           // the user's stop after this many blocks
            std::size_t afterReports;  // a removal after this many reports
            std::optional<std::uint32_t> failingErase;
            std::optional<unsigned> protectAfterCommits;  // protection back on by itself
        };
        const Stop stops[] = {
            {"user, first block", 1, 0, std::nullopt, std::nullopt},
            {"user, second block", 2, 0, std::nullopt, std::nullopt},
            {"user, half way", half, 0, std::nullopt, std::nullopt},
            {"removal, a third in", 0, reports / 3, std::nullopt, std::nullopt},
            {"removal, near the end", 0, reports - reports / 20, std::nullopt, std::nullopt},
            {"erase fails half way", 0, 0, erased[erased.size() / 2], std::nullopt},
            {"a write refused by protection", 0, 0, std::nullopt,
             static_cast<unsigned>(erased.size() / 3)},
        };
        for (const Stop& stop : stops) {
            SCOPED_TRACE(testing::Message() << "type " << l.type << ", " << stop.what);
            auto board = Board(before);
            if (stop.afterReports > 0) {
                board->RemoveAfterReports(static_cast<unsigned>(stop.afterReports));
            }
            if (stop.failingErase) {
                board->SetEraseFault(sim::EraseFault{*stop.failingErase, false});
            }
            if (stop.protectAfterCommits) {
                board->ProtectAfterCommits(*stop.protectAfterCommits);
            }
            EXPECT_NE(Run(board, 3, *image, nullptr, stop.afterBlocks), VXSTATUS_OK);
            ExpectOldNewOrIncomplete(Contents(*board), before, after);
            board->ClearFaults();
            board->SetEraseFault(std::nullopt);
            if (stop.afterReports == 0) {
                EXPECT_TRUE(board->WriteProtected());
                EXPECT_FALSE(board->TunnelOpen());
            }
            ExpectUpgradeAndVerify(board, *image);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryType, StoppedUpgrade, testing::Range<std::size_t>(0, 10),
                         [](const testing::TestParamInfo<std::size_t>& type) {
                             return "type" + std::to_string(EveryType()[type.param].type);
                         });

// The upgrade rewrote the headers: a verification on the same connection (no power cycle
// between them) plans from the flash as it is now, not from the layout read before.
TEST_F(Vx6620Patch, VerifyRightAfterTheUpgradeOnTheSameConnection) {
    for (const Layouts& l : {Make(2, 2), Make(1, 1), Make(0, 0)}) {
        SCOPED_TRACE(testing::Message() << "type " << l.type);
        auto board = Board(FlashOf(l.flash));
        const auto image = ImageFile(l.image);
        Attached attached = AttachOnly(board);
        ASSERT_TRUE(attached.device);
        const std::u16string path = image->Path().u16string();
        ASSERT_EQ(attached.device->EepromPatch(3, path.c_str(), nullptr), VXSTATUS_OK);
        VxMemoryReport report{};
        report.size = sizeof report;
        ASSERT_EQ(attached.device->EepromPatch(2, path.c_str(), &report), VXSTATUS_OK);
        EXPECT_EQ(report.verified, 1u);
        EXPECT_EQ(report.verificationErrors, 0u);
    }
}

TEST_F(Vx6620Patch, VerifyCountsDifferingBlocksWithoutFailing) {
    const Layouts l = Make(2, 2);
    auto board = Board(FlashOf(l.flash));
    const auto image = ImageFile(l.image);
    ASSERT_EQ(Run(board, 3, *image), VXSTATUS_OK);
    for (std::size_t block : {140U, 150U, 160U}) {  // in the new partition 1
        board->Memory(0)[block * kBlock + 100] ^= 0x01;
    }
    VxMemoryReport report{};
    report.size = sizeof report;
    ASSERT_EQ(Run(board, 2, *image, &report), VXSTATUS_OK);
    EXPECT_EQ(report.verified, 1u);
    EXPECT_EQ(report.verificationErrors, 3u);
    EXPECT_EQ(report.bytesDone, std::filesystem::file_size(image->Path()));
    EXPECT_EQ(report.memoryType, 0u);
}

TEST_F(Vx6620Patch, RunsThatDoNothingOrDoNotFit) {
    const Layouts l = Make(2, 2);
    auto board = Board(FlashOf(l.flash));
    const auto image = ImageFile(l.image);
    {
        Attached attached = AttachOnly(board);
        board->ClearRecording();
        const std::u16string path = image->Path().u16string();
        EXPECT_EQ(attached.device->EepromPatch(0, path.c_str(), nullptr), VXSTATUS_OK);
        const auto recording = board->Recording();
        ASSERT_EQ(recording.size(), 2u);  // the tunnel's close and its reply
        EXPECT_EQ(recording[0].bytes[4], 0x0C);
    }
    // A plan whose END block lands beyond a 1 MiB flash: nothing is written.
    sim::SfsSpec wide = sim::DefaultUpgradeSpec();
    wide.kind = sim::SfsKind::kFull;
    wide.headers = 1;
    wide.sfsBlocks = 1024;
    wide.partitionBlocks = 500;
    const auto wideImage = ImageFile(wide);
    sim::PresetOptions small;
    small.flashSize = 0x100000;
    auto smallBoard = std::dynamic_pointer_cast<sim::Vx6620Firmware>(
        sim::MakePresetDevice(sim::Family::kVx6620, small));
    const Bytes before = Contents(*smallBoard);
    LogCapture log;
    EXPECT_EQ(Run(smallBoard, 3, *wideImage), VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT);
    EXPECT_TRUE(log.Mentions("EepromPatch: out of flash"));
    EXPECT_FALSE(log.Mentions("EepromPatch: ====== opening file"));
    EXPECT_TRUE(Contents(*smallBoard) == before);
    EXPECT_TRUE(smallBoard->WriteProtected());
}

}  // namespace
