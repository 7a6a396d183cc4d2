// SPDX-License-Identifier: MIT
// The VX441x codec behind a simulated VX6620's I2C bridge: the search for it, the one-byte
// transactions, and patching its memories through its register window.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devlib/flash/VxAudioHidDev6620.h"
#include "devlib/s37/VxAudioHidDev441x.h"
#include "sim/Vx6620Firmware.h"
#include "tests/devlib/flash/Vx6620Bus.h"
#include "tests/support/FirmwareFiles.h"
#include "tests/support/LogCapture.h"

namespace {

// Three records of 200 bytes from 0x1000: one chunk of 600 bytes.
std::vector<std::string> ThreeRecords(std::uint8_t fill) {
    std::vector<std::string> lines;
    for (std::uint32_t address : {0x1000U, 0x10C8U, 0x1190U}) {
        char head[16];
        // S3 carries a 32-bit address, and the count CD is 205: 4 address bytes, 200 data bytes
        // and 1 checksum byte. Each address is 200 (0xC8) past the one before, so the records join
        // without a gap and end at 0x1257.
        std::snprintf(head, sizeof head, "S3CD%08X", address);
        std::string line = head;
        unsigned sum = 0xCD + (address >> 24U) + ((address >> 16U) & 0xFFU) +
                       ((address >> 8U) & 0xFFU) + (address & 0xFFU);
        for (int i = 0; i < 200; ++i) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02X", fill);
            line += byte;
            sum += fill;
        }
        char checksum[3];
        // The checksum is the inverted low byte of the sum over count, address and data. For
        // address 0x1000 filled with 0xA7 the sum is 205 + 16 + 200 x 167 = 33621 = 0x8355, and
        // the checksum is 0xAA.
        std::snprintf(checksum, sizeof checksum, "%02X", (~sum) & 0xFFU);
        lines.push_back(line + checksum);
    }
    return lines;
}

std::int32_t CountBytes(void* context, std::uint32_t bytes, const VxMemoryReport*) {
    // The context is the vector handed to SetProgressCallback, so it must outlive the patch. With
    // 0 returned each time, the patch runs to its end.
    static_cast<std::vector<std::uint32_t>*>(context)->push_back(bytes);
    return 0;
}

class Vx6620Bridge : public Vx6620Bus {
  protected:
    // The patch of the lines into memory `type` of the codec, through the bridge's registers.
    VxStatus Patch(Device& b, std::int32_t type, std::uint32_t options,
                   const std::vector<std::string>& lines, std::vector<std::uint32_t>* progress) {
        // The codec gets bare pointers into the strings of lines, so these must stay unchanged
        // until RegisterMemoryPatch returns.
        std::vector<const char*> pointers;
        for (const std::string& line : lines) {
            pointers.push_back(line.c_str());
        }
        VxAudioHidDev441x codec(trelvane::kBehindBridge);
        if (progress != nullptr) {
            codec.SetProgressCallback(progress, CountBytes);
        }
        return codec.RegisterMemoryPatch(static_cast<IVxDevRegIO*>(b.vx), type, options, nullptr,
                                         pointers.data(),
                                         static_cast<std::uint32_t>(pointers.size()), nullptr);
    }
};

TEST_F(Vx6620Bridge, TheCodecIsSearchedAtBothAddresses) {
    struct Case {
        const char* what;
        sim::PresetOptions options;
        bool found;
        std::vector<std::string> addressesTried;
    };
    const Case cases[] = {
        {"at 0x14", {}, true, {"0x14 (20)"}},
        {"at 0x54", With([](auto& o) { o.codecAddress = 0x54; }), true, {"0x14 (20)", "0x54 (84)"}},
        {"none", With([](auto& o) { o.noCodec = true; }), false, {"0x14 (20)", "0x54 (84)"}},
        {"one register off",
         With([](auto& o) {
             // A chip is present at 0x54, yet one wrong register is enough for the search to
             // reject it.
             o.codecAddress = 0x54;
             o.codecWrongId = true;
         }),
         false,
         {"0x14 (20)", "0x54 (84)"}},
        {"no I2C", With([](auto& o) { o.noI2c = true; }), false, {"0x14 (20)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must exist before Attach, or lines logged while connecting would be missed.
        LogCapture log;
        Device b = Attach(c.options);
        EXPECT_EQ(b.device->DeviceHasBridgedDevice(), c.found ? 1 : 0);
        for (const std::string& tried : c.addressesTried) {
            EXPECT_TRUE(log.Mentions("AutoConfigure(I2C-address): 0x" + tried.substr(2)));
        }
        EXPECT_EQ(log.Mentions("AutoConfigure(I2C-address-final)"), c.found);
    }
}

TEST_F(Vx6620Bridge, OneByteATransactionWithTheRegisterHighByteFirst) {
    Device b = Attach();
    auto* i2c = static_cast<IVxAudioHidDevI2C*>(b.device->QueryInterface("IVxAudioHidDevI2C"));
    ASSERT_NE(i2c, nullptr);
    b.sim->ClearRecording();
    const std::uint8_t value = 0x5A;
    ASSERT_EQ(i2c->I2cWrite(0x77, 0x1234, &value, 1), VXSTATUS_OK);
    const auto recording = b.sim->Recording();
    ASSERT_FALSE(recording.empty());
    std::uint32_t addressWord = 0;
    // The word starts at byte 22 of the report. Its bytes are 12 34 5A 00, that is register high
    // byte, register low byte and value, which a little-endian host reads as 0x5A3412.
    std::memcpy(&addressWord, recording[0].bytes.data() + 2 + 5 * 4, 4);
    EXPECT_EQ(recording[0].bytes[4], 0x09);
    EXPECT_EQ(addressWord, 0x5A3412u);
    // The first argument, 0x77, is not the codec's default address 0x14, yet the write lands in
    // the codec's register 0x1234.
    EXPECT_EQ(b.sim->Codec().Registers()[0x1234], 0x5A);

    // The filler 0xEE shows which bytes a read touches. Of the four asked for at 0x1001 just the
    // first is filled, although the status is VXSTATUS_OK, so four registers take four calls.
    std::uint8_t four[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(i2c->I2cRead(0x77, 0x1001, four, 4), VXSTATUS_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(four, four + 4),
              (std::vector<std::uint8_t>{0x02, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(i2c->I2cRead(0x77, 0x1001, nullptr, 1), VXSTATUS_NULL_BUFFER);
    EXPECT_EQ(i2c->I2cRead(0x77, 0x1001, four, 0), VXSTATUS_ZERO_BUFFER_SIZE);
    i2c->Release();
}

// 600 bytes in transfers of 256, 256 and 88 bytes, each with its own address for memory 1, and
// for memory 3 the address only before the first, the later ones continuing.
TEST_F(Vx6620Bridge, ChunksMoveThroughTheWindow) {
    // Holds the expected control byte of each transfer. For memory 3, 0x85 becomes 0x8D after the
    // first: the added bit 0x08 goes with transfers that continue without a new address.
    struct Case {
        std::int32_t memoryType;
        std::vector<std::uint8_t> controls;
    };
    for (const Case& c :
         {Case{1, {0x81, 0x81, 0x81}}, Case{3, {0x85, 0x8D, 0x8D}}, Case{0, {0x83, 0x83, 0x83}}}) {
        SCOPED_TRACE(c.memoryType);
        Device b = Attach();
        b.sim->Codec().ClearTransfers();
        std::vector<std::uint32_t> progress;
        ASSERT_EQ(Patch(b, c.memoryType, 1, ThreeRecords(0xA7), &progress), VXSTATUS_OK);
        // The record borders at 0x10C8 and 0x1190 leave no trace: the joined 600 bytes are cut by
        // the 256-byte limit alone, and progress is reported once per transfer.
        EXPECT_EQ(progress, (std::vector<std::uint32_t>{256, 256, 88}));
        const auto& transfers = b.sim->Codec().Transfers();
        ASSERT_EQ(transfers.size(), 3u);
        const std::uint32_t starts[] = {0x1000, 0x1100, 0x1200};
        const std::size_t lengths[] = {256, 256, 88};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(transfers[i].control, c.controls[i]);
            EXPECT_EQ(transfers[i].address, starts[i]);
            EXPECT_EQ(transfers[i].length, lengths[i]);
        }
        auto memory = b.sim->Codec().Memory(static_cast<unsigned>(c.memoryType));
        EXPECT_TRUE(std::all_of(memory.begin() + 0x1000, memory.begin() + 0x1258,
                                [](std::uint8_t x) { return x == 0xA7; }));
    }
}

TEST_F(Vx6620Bridge, VerificationBusyChipAndRefusals) {
    Device b = Attach();
    ASSERT_EQ(Patch(b, 1, 3, ThreeRecords(0x3C), nullptr), VXSTATUS_OK);
    // Changes one byte inside the patched span 0x1000 to 0x1257 without the library's knowledge,
    // so that verifying alone, options 2, has a difference to find.
    b.sim->Codec().Memory(1)[0x1150] ^= 0xFF;
    EXPECT_EQ(Patch(b, 1, 2, ThreeRecords(0x3C), nullptr), VXSTATUS_PATCH_VERIFY_FAILED);
    // Options 0 asks for neither writing nor verifying, which is refused here, while
    // PlanSfsUpgrade answers it with an empty plan.
    EXPECT_EQ(Patch(b, 1, 0, ThreeRecords(0x3C), nullptr), VXSTATUS_INVALID_OPERATION);
    EXPECT_EQ(Patch(b, 2, 3, ThreeRecords(0x3C), nullptr), VXSTATUS_INVALID_MEMORY_TYPE);
    // Comes after the other patches of this device, because nothing here switches the busy state
    // off again.
    b.sim->Codec().SetStuckBusy(true);
    EXPECT_EQ(Patch(b, 1, 1, ThreeRecords(0x3C), nullptr), VXSTATUS_DEVICE_NOT_READY);

    Device none = Attach(With([](auto& o) { o.noCodec = true; }));
    // The status names the missing codec, not the file x.ptc, which this test never creates.
    EXPECT_EQ(none.device->EepromPatchBridgedDevice(3, u"x.ptc", nullptr),
              VXSTATUS_DEVICE_NOT_FOUND);
    Device codec = Attach();
    codec.sim->ClearRecording();
    // Verification alone works for a memory patch above but is refused for the codec's EEPROM.
    EXPECT_EQ(codec.device->EepromPatchBridgedDevice(2, u"x.ptc", nullptr),
              VXSTATUS_INVALID_OPERATION);
    EXPECT_EQ(codec.device->EepromPatchBridgedDevice(3, nullptr, nullptr),
              VXSTATUS_INVALID_PATCH_FILE);
    // Lines missing with a count that says there are some: refused, also with a path.
    VxAudioHidDev441x behind(trelvane::kBehindBridge);
    EXPECT_EQ(behind.RegisterMemoryPatch(static_cast<IVxDevRegIO*>(codec.vx), 1, 3, u"x.ptc",
                                         nullptr, 5, nullptr),
              VXSTATUS_INVALID_PATCH_FILE);
    // Covers the three refusals since ClearRecording: each was decided without sending the bridge
    // a report.
    EXPECT_TRUE(codec.sim->Recording().empty());
}

// The codec's EEPROM takes only a VX441x file that fits it, refused before a byte is written.
TEST_F(Vx6620Bridge, TheCodecEepromTakesOnlyAFittingVx441xFile) {
    struct Case {
        const char* what;
        tools::FirmwareSpec spec;
        VxStatus status;
    };
    const Case cases[] = {
        {"a VX446x file", Spec("vx446x"), VXSTATUS_PATCH_WRONG_DEVICE},
        {"a VX441x file for an 8 KiB EEPROM", Spec("vx441x", tools::FirmwareKind::kPatch, 0x2000),
         VXSTATUS_PATCH_EEPROM_SIZE_CONFLICT},
        {"a VX441x file for its EEPROM", Spec("vx441x"), VXSTATUS_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device b = Attach();
        // The span views the simulator's live memory and follows each write, so comparing with the
        // earlier state needs the copy in before.
        const std::span<std::uint8_t> eeprom = b.sim->Codec().Memory(0);
        const std::vector<std::uint8_t> before(eeprom.begin(), eeprom.end());
        const auto file = MakeFirmwareFile(c.spec);
        const std::u16string path = file->Path().u16string();
        EXPECT_EQ(b.device->EepromPatchBridgedDevice(3, path.c_str(), nullptr), c.status);
        if (c.status != VXSTATUS_OK) {
            EXPECT_TRUE(std::equal(before.begin(), before.end(), eeprom.begin()));
        } else {
            EXPECT_EQ(eeprom[0], 0x4C);
        }
    }
}

// A bridged upgrade cut off anywhere leaves the codec's EEPROM as it was, upgraded, or not
// valid (byte 0 is not 0x4C); the same file then brings it to where an uninterrupted upgrade
// ends.
TEST_F(Vx6620Bridge, AnInterruptedCodecUpgradeNeverLooksValidAndIsRepeated) {
    tools::FirmwareSpec spec = Spec("vx441x");
    spec.codeBytes = 600;
    const auto file = MakeFirmwareFile(spec);
    const std::u16string path = file->Path().u16string();
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;
    std::size_t reports = 0;
    {
        Device clean = Attach();
        const std::span<std::uint8_t> e = clean.sim->Codec().Memory(0);
        before.assign(e.begin(), e.end());
        ASSERT_EQ(clean.device->EepromPatchBridgedDevice(3, path.c_str(), nullptr), VXSTATUS_OK);
        // Attach cleared the recording, so this is the number of reports the upgrade itself took,
        // and it bounds the cut points below.
        reports = clean.sim->Recording().size();
        after.assign(e.begin(), e.end());
    }
    // If both states were equal, an EEPROM that was never written would pass the comparison after
    // the repeat.
    ASSERT_NE(before, after);
    // About 40 cuts are spread over the run: 1000 reports would give a step of 25 and cuts at 0,
    // 25 and so on up to 975. Below 40 reports the division gives 0, and max keeps the step at 1
    // so that the loop ends.
    for (std::size_t n = 0; n < reports; n += std::max<std::size_t>(reports / 40, 1)) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(reports));
        Device b = Attach();
        // As n stays below the report count of a full run, the device is gone before the upgrade
        // completes, and the call has to fail.
        b.sim->RemoveAfterReports(static_cast<unsigned>(n));
        ASSERT_NE(b.device->EepromPatchBridgedDevice(3, path.c_str(), nullptr), VXSTATUS_OK);
        const std::span<std::uint8_t> e = b.sim->Codec().Memory(0);
        const std::vector<std::uint8_t> cut(e.begin(), e.end());
        ASSERT_TRUE(cut == before || cut == after || cut[0] != 0x4C);
        // The object for the removed device is dropped before the same simulated device returns.
        // b.sim keeps the simulator alive, so e still views its EEPROM when the repeat is checked.
        b.device.reset();
        hid.Replug(LastPlugged());
        DevicePtr again = ConnectAny();
        ASSERT_TRUE(again);
        ASSERT_EQ(again->EepromPatchBridgedDevice(3, path.c_str(), nullptr), VXSTATUS_OK);
        ASSERT_TRUE(std::equal(after.begin(), after.end(), e.begin()));
    }
}

}  // namespace
