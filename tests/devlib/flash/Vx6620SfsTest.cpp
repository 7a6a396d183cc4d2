// SPDX-License-Identifier: MIT
// Files of the flash's file system on the simulated VX6620: placement, the transfer, replacing
// and the checks of the open-file table.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "devlib/flash/SfsImage.h"
#include "devlib/flash/VxAudioHidDev6620.h"
#include "sim/Vx6620Firmware.h"
#include "tests/support/SimulatedBus.h"

namespace {

// Drives the file calls of a VxAudioHidDev6620 on a simulated device and checks them from two
// sides: by the statuses and data they return, and by the magic words the simulated flash then
// holds. Each test starts with a freshly attached device. A file is created with a size in blocks,
// written through the index the call gives back, and finished by the close; reading goes through
// open, read and close in the same way. Calls that take an area get its number, and 1 and 2 are
// the ones accepted.
constexpr std::uint32_t kFiles = 1;
constexpr std::uint32_t kStorage = 2;
constexpr std::uint32_t kBlock = 4096;

// "NEW1" and friends as file IDs: six bits a character from bit 8 on.
std::uint32_t Id(const char (&name)[5]) {
    // "CFG0" gives the fields 0x23, 0x26, 0x27 and 0x10, shifted by 8, 14, 20 and 26: the ID
    // 0x4279A300. The last field ends at bit 31, so characters must lie between 0x20 and 0x5F; a
    // lower-case letter needs seven bits and would spill into the next field.
    std::uint32_t id = 0;
    for (int i = 0; i < 4; ++i) {
        id |= static_cast<std::uint32_t>(name[i] - 0x20) << (8 + 6 * i);
    }
    return id;
}

// Looks into the simulated flash directly, without going through the library. The block is not
// checked against the size of the flash.
std::uint32_t MagicAt(sim::SimDevice& sim, std::uint32_t block) {
    std::uint32_t magic = 0;
    std::memcpy(&magic, sim.Memory(0).data() + block * kBlock, 4);
    return magic;
}

class Vx6620Files : public SimulatedBus {
  protected:
    void SetUp() override {
        SimulatedBus::SetUp();
        attached_ = AttachOnly(sim::Family::kVx6620);
        vx_ = dynamic_cast<VxAudioHidDev6620*>(attached_.device.get());
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests use vx_
        // without checking it again.
        ASSERT_NE(vx_, nullptr);
    }
    void TearDown() override {
        // Let go before the base class tears down, so the device does not outlive the bus it was
        // attached on. Tests may therefore leave files open.
        attached_ = {};  // its table of open files goes with it
        SimulatedBus::TearDown();
    }

    // Opens, reads to the end and closes. The checks are EXPECTs because ASSERT cannot be used in
    // a function that returns a value.
    std::vector<std::uint8_t> ReadWhole(std::uint32_t area, std::uint32_t id) {
        std::uint32_t index = 0;
        EXPECT_EQ(vx_->SfsOpenFile(area, id, &index), VXSTATUS_OK);
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[1000];
        // The 1 only lets the loop start. The end of the file is a successful read of 0 bytes, so
        // a file of 12276 bytes takes twelve full chunks, one of 276 and one empty read.
        for (std::uint32_t read = 1; read != 0;) {
            EXPECT_EQ(vx_->SfsReadFile(index, chunk, sizeof chunk, &read), VXSTATUS_OK);
            bytes.insert(bytes.end(), chunk, chunk + read);
        }
        EXPECT_EQ(vx_->SfsCloseFile(index), VXSTATUS_OK);
        return bytes;
    }

    Attached attached_;
    // Borrowed from attached_.device, and valid only as long as attached_ holds it.
    VxAudioHidDev6620* vx_ = nullptr;
};

// Bytes written in pieces of odd sizes across block boundaries read back exactly; the file is
// invisible until closed, and then replaces the older file of its ID.
TEST_F(Vx6620Files, WrittenInPiecesReadBackAndReplaceTheOldFile) {
    std::vector<std::uint8_t> data(9000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    std::uint32_t index = 0;
    ASSERT_EQ(vx_->SfsCreateFile(kFiles, Id("CFG0"), 3, &index), VXSTATUS_OK);
    // The sum is 9000. With 12 bytes ahead of the data, the first block has room for 4084: 1 +
    // 4083 fill it exactly, 2 begin the second block, 4097 run 3 bytes into the third, and 817 end
    // inside it.
    const std::uint32_t pieces[] = {1, 4083, 2, 4097, 817};
    std::size_t at = 0;
    for (std::uint32_t piece : pieces) {
        std::uint32_t written = 0;
        ASSERT_EQ(vx_->SfsWriteFile(index, data.data() + at, piece, &written), VXSTATUS_OK);
        EXPECT_EQ(written, piece);
        at += piece;
    }
    std::uint32_t other = 0;
    EXPECT_EQ(vx_->SfsOpenFile(kFiles, Id("NEW1"), &other), VXSTATUS_FILE_NOT_FOUND);
    ASSERT_EQ(vx_->SfsCloseFile(index), VXSTATUS_OK);
    EXPECT_EQ(MagicAt(*attached_.sim, 61), SFS_MAGIC_TEMP_TAMSIN);  // the old CFG0, deleted
    EXPECT_EQ(MagicAt(*attached_.sim, 64), SFS_MAGIC_FILE);         // the new one, finished
    // Three blocks from 64 on end at 66, so the padding begins at 67.
    EXPECT_EQ(MagicAt(*attached_.sim, 67), SFS_MAGIC_PADDING);      // the padding moved behind

    const std::vector<std::uint8_t> back = ReadWhole(kFiles, Id("CFG0"));
    // Reading gives the whole capacity, 3 * 4096 - 12 = 12276 bytes, not the 9000 written. The
    // 3276 bytes behind the data read as erased flash.
    ASSERT_EQ(back.size(), 3 * kBlock - 12);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    EXPECT_TRUE(
        std::all_of(back.begin() + 9000, back.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(attached_.sim->Recording().size() > 0);
    EXPECT_TRUE(std::dynamic_pointer_cast<sim::Vx6620Firmware>(attached_.sim)->WriteProtected());
}

// A freed chunk of exactly the size asked for is taken before a larger one and before the end.
TEST_F(Vx6620Files, PlacementPrefersAnExactFreeChunk) {
    std::uint32_t index = 0;
    ASSERT_EQ(vx_->SfsCreateFile(kStorage, Id("BIG0"), 4, &index), VXSTATUS_OK);
    ASSERT_EQ(vx_->SfsCloseFile(index), VXSTATUS_OK);
    ASSERT_EQ(vx_->SfsCreateFile(kStorage, Id("TWO0"), 2, &index), VXSTATUS_OK);
    ASSERT_EQ(vx_->SfsCloseFile(index), VXSTATUS_OK);
    ASSERT_EQ(vx_->SfsRemoveFile(kStorage, Id("BIG0")), VXSTATUS_OK);  // at 258, 4 blocks
    ASSERT_EQ(vx_->SfsRemoveFile(kStorage, Id("TWO0")), VXSTATUS_OK);  // at 262, 2 blocks
    // Both free chunks could hold two blocks, and the one at 258 comes first. Only a search for
    // the exact size ends at 262.
    ASSERT_EQ(vx_->SfsCreateFile(kStorage, Id("NEW2"), 2, &index), VXSTATUS_OK);
    ASSERT_EQ(vx_->SfsCloseFile(index), VXSTATUS_OK);
    EXPECT_EQ(MagicAt(*attached_.sim, 262), SFS_MAGIC_FILE);
    EXPECT_EQ(MagicAt(*attached_.sim, 258), SFS_MAGIC_TEMP_TAMSIN);
    // No free chunk has exactly three blocks, so the four at 258 are used.
    ASSERT_EQ(vx_->SfsCreateFile(kStorage, Id("NEW3"), 3, &index), VXSTATUS_OK);
    ASSERT_EQ(vx_->SfsCloseFile(index), VXSTATUS_OK);
    EXPECT_EQ(MagicAt(*attached_.sim, 258), SFS_MAGIC_FILE);  // the larger chunk, reused
    std::vector<std::uint32_t> ids;
    ASSERT_EQ(
        vx_->SfsListFiles(
            kStorage, [&](const VxAudioHidDev6620::SfsFileEntry& f) { ids.push_back(f.fileId); }),
        VXSTATUS_OK);
    // The list follows the position in the flash, 258 before 262, not the order of creation.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{Id("NEW3"), Id("NEW2")}));
}

TEST_F(Vx6620Files, TheChecksOfTheTable) {
    std::uint32_t index = 0;
    std::uint8_t byte = 0;
    std::uint32_t count = 0;
    EXPECT_EQ(vx_->SfsCreateFile(3, Id("A000"), 1, &index), VXSTATUS_INVALID_FS_LOCATION);
    EXPECT_EQ(vx_->SfsCreateFile(0, Id("A000"), 1, &index), VXSTATUS_INVALID_FS_LOCATION);
    EXPECT_EQ(vx_->SfsCreateFile(kFiles, 0, 1, &index), VXSTATUS_INVALID_FILE_NAME);
    EXPECT_EQ(vx_->SfsCreateFile(kFiles, Id("A000"), 0, &index), VXSTATUS_INVALID_FILE_SIZE);
    EXPECT_EQ(vx_->SfsCreateFile(kFiles, Id("A000"), 1, nullptr), VXSTATUS_INVALID_FILE_INDEX);
    EXPECT_EQ(vx_->SfsCreateFile(kFiles, Id("A000"), 100, &index), VXSTATUS_FILE_SYSTEM_FULL);
    // The table has eight entries, 0 to 7: index 8 is outside it, while 0 is inside but not open
    // yet.
    EXPECT_EQ(vx_->SfsCloseFile(8), VXSTATUS_INVALID_FILE_INDEX);
    EXPECT_EQ(vx_->SfsCloseFile(0), VXSTATUS_INVALID_FILE_INDEX);
    EXPECT_EQ(vx_->SfsReadFile(0, &byte, 1, &count), VXSTATUS_INVALID_FILE_INDEX);

    ASSERT_EQ(vx_->SfsOpenFile(kFiles, Id("EQ01"), &index), VXSTATUS_OK);
    // The failed open must leave index alone, as the calls below still use it for the open file.
    // The create after it is given count for its index for the same reason.
    EXPECT_EQ(vx_->SfsOpenFile(kFiles, Id("EQ01"), &index), VXSTATUS_FILE_NOT_FOUND);
    EXPECT_EQ(vx_->SfsCreateFile(kFiles, Id("EQ01"), 1, &count), VXSTATUS_FILE_ALREADY_OPEN);
    EXPECT_EQ(vx_->SfsWriteFile(index, &byte, 1, &count), VXSTATUS_INVALID_OPERATION);
    EXPECT_EQ(vx_->SfsReadFile(index, nullptr, 1, &count), VXSTATUS_NULL_BUFFER);
    EXPECT_EQ(vx_->SfsReadFile(index, &byte, 0, &count), VXSTATUS_ZERO_BUFFER_SIZE);
    EXPECT_EQ(vx_->SfsReadFile(index, &byte, 1, nullptr), VXSTATUS_INVALID_PARAMETER);
    ASSERT_EQ(vx_->SfsCloseFile(index), VXSTATUS_OK);

    std::uint32_t full = 0;
    ASSERT_EQ(vx_->SfsCreateFile(kStorage, Id("ONE0"), 1, &full), VXSTATUS_OK);
    std::vector<std::uint8_t> data(5000, 0x42);
    // A write larger than the room left succeeds in part: 4084 of 5000 bytes are taken. Only a
    // write that finds no room at all fails.
    EXPECT_EQ(vx_->SfsWriteFile(full, data.data(), 5000, &count), VXSTATUS_OK);
    EXPECT_EQ(count, kBlock - 12);  // what fits
    EXPECT_EQ(vx_->SfsWriteFile(full, data.data(), 1, &count), VXSTATUS_BEYOND_FILE);
    // ONE0 is still open, so seven more files fill the eight entries and the ninth is refused.
    std::uint32_t indices[7];
    const char names[7][5] = {"T001", "T002", "T003", "T004", "T005", "T006", "T007"};
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(vx_->SfsCreateFile(kStorage, Id(names[i]), 1, &indices[i]), VXSTATUS_OK) << i;
    }
    EXPECT_EQ(vx_->SfsCreateFile(kStorage, Id("T008"), 1, &index), VXSTATUS_FILE_TABLE_FULL);
}

}  // namespace
