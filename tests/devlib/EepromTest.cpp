// SPDX-License-Identifier: MIT
// The EEPROM through the library: detection when a device object is built, the storage area,
// strings and USB string descriptors, the serial number, and save, restore and blank, on
// simulated devices.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>

#include "devlib/DeviceTables.h"
#include "devlib/Discovery.h"
#include "devlib/EepromSize.h"
#include "sim/MemoryFirmware.h"
#include "tests/support/FirmwareFiles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SimulatedBus.h"
#include "tests/support/TempFile.h"

namespace {

using sim::Family;
namespace config = trelvane::config;

// By the size codes tested below, code n stands for 256 << n bytes, so code 5 is 256 << 5 = 8192.
// The constant has to stay in step with the 5 that ValidImage puts in byte 1.
constexpr std::uint32_t kEepromSize = 8192;  // size code 5

// Fixture for the tests that need a device. A test shapes the simulated EEPROM through a fill
// function, attaches the device and then compares what the library reports with the raw bytes in
// Memory(0).
class Eeprom : public SimulatedBus {
  protected:
    // A VX455x (its EEPROM writable) with an 8 KiB EEPROM set up by `fill`.
    template <typename Fill>
    Attached Vx455x(Fill fill) {
        // Bytes that the fill leaves alone keep what the preset put there, so a fill that sets
        // just e[0] still works on an otherwise programmed EEPROM.
        sim::PresetOptions options;
        options.eepromSize = kEepromSize;
        auto device = sim::MakePresetDevice(Family::kVx455x, options);
        // Traffic is not recorded during attachment. A test that counts reports switches recording
        // on afterwards and so sees none from detection.
        device->SetRecording(false);
        // The fill has to run before the attachment, because the library classifies the EEPROM
        // while it builds the device object and keeps the result.
        fill(device->Memory(0));
        return AttachOnly(device);
    }

    // A valid EEPROM with layout fields, a storage area of 16 bytes and a 10-character serial
    // number "SN-0000001" at 0x100; application status bit 0 set.
    static void ValidImage(std::span<std::uint8_t> e) {
        // Starting from 0xFF makes the bytes not set below look erased, whatever the buffer held
        // before.
        std::fill(e.begin(), e.end(), std::uint8_t{0xFF});
        // 0x4C is the magic byte. With any other value tried here in byte 0, the library does not
        // report the EEPROM as valid.
        e[0] = 0x4C;
        e[1] = 5;
        // The storage size is little-endian in bytes 5 and 6: 16 + 0 * 256 = 16.
        // StorageAreaAndHeaderOfAValidEeprom turns the pair into 00 01 for 256.
        e[5] = 16;
        e[6] = 0;
        // Bytes 41 and 42 mark the layout fields as present. With 'x' in byte 41 the library
        // refuses to read or write a serial number.
        e[41] = 's';
        e[42] = 1;
        e[43] = 0x01;
        // Bytes 56 and 57 hold the serial number's address, low byte first: 00 01 is 0x0100, where
        // the descriptor is written below. An address of zero counts as not programmed.
        e[56] = 0x00;
        e[57] = 0x01;
        WriteDescriptor(e, 0x100, u"SN-0000001");
    }

    // Lays out a USB string descriptor: a length byte that includes the two header bytes, the type
    // 3, then UTF-16 text, low byte first and without a terminator. The caller must leave room for
    // 2 * n + 2 bytes.
    static void WriteDescriptor(std::span<std::uint8_t> e, std::size_t at, std::u16string text) {
        // The length has to fit one byte. Ten characters give 22, and 126 characters give 254, the
        // largest even length that fits; 127 would give 256 and be cut to 0.
        e[at] = static_cast<std::uint8_t>(2 * text.size() + 2);
        e[at + 1] = 3;
        for (std::size_t i = 0; i < text.size(); ++i) {
            e[at + 2 + 2 * i] = static_cast<std::uint8_t>(text[i]);
            e[at + 3 + 2 * i] = static_cast<std::uint8_t>(text[i] >> 8);
        }
    }
};

// The simulated boards arrive programmed: what the library reads of them at connection.
TEST_F(Eeprom, PresetBoardsArriveProgrammed) {
    struct Case {
        Family family;
        const char* info;
        std::int32_t chipNumberAddress;  // the digits after "VX" behind the information text
    };
    // The information text has 27 characters and a terminator, hence 28, and the 2 skips "VX".
    // With the text at 0x60 the digits start at 0x60 + 28 + 2 = 0x7E.
    const Case cases[] = {
        {Family::kVx3140, "VX3140 firmware (simulated)", 0x60 + 28 + 2},
        {Family::kVx446x, "VX4460 firmware (simulated)", 0x60 + 28 + 2},
        {Family::kVx455x, "VX4550 firmware (simulated)", 0x60 + 28 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sim::FamilyName(c.family)));
        sim::PresetOptions options;
        // A serial number other than the preset's own shows that the text read back comes from
        // this board's EEPROM.
        options.serialNumber = u"BOARD-7";
        auto [sim, device] = AttachOnly(c.family, options);
        EXPECT_EQ(device->GetConfigValue(config::kEepromValid), 1);
        EXPECT_EQ(device->GetConfigValue(config::kPatchPresent), 1);
        char info[64];
        ASSERT_EQ(device->DeviceGetFirmwareInfoString(info, sizeof info), VXSTATUS_OK);
        EXPECT_STREQ(info, c.info);
        EXPECT_EQ(device->GetConfigValue(config::kChipNumberAddress), c.chipNumberAddress);
        char16_t serial[32];
        // The size is given in bytes, not characters: 32 char16_t make 64.
        ASSERT_EQ(device->EepromReadSerialNumber(serial, sizeof serial), VXSTATUS_OK);
        EXPECT_EQ(std::u16string(serial), u"BOARD-7");
    }
}

TEST_F(Eeprom, PresetEepromStates) {
    struct Case {
        sim::EepromState state;
        std::int32_t detected;
        std::int32_t valid;
    };
    // Detected and valid are separate answers. A blank EEPROM is detected but has no valid
    // contents, while a read-only one is valid because its programmed bytes can be recognised
    // without a write.
    const Case cases[] = {
        {sim::EepromState::kBlank, 1, 0},
        {sim::EepromState::kAbsent, 0, 0},
        {sim::EepromState::kReadOnly, 1, 1},
    };
    for (const Case& c : cases) {
        sim::PresetOptions options;
        options.eepromSize = kEepromSize;
        options.eepromState = c.state;
        auto [sim, device] = AttachOnly(Family::kVx455x, options);
        EXPECT_EQ(device->GetConfigValue(config::kEepromDetected), c.detected);
        EXPECT_EQ(device->GetConfigValue(config::kEepromValid), c.valid);
    }
}

// Bytes that do not take fail a blank or a restore, which then never writes its magic byte.
TEST_F(Eeprom, ContentsThatDoNotTakeFailTheOperation) {
    sim::PresetOptions options;
    options.eepromSize = kEepromSize;
    options.eepromState = sim::EepromState::kReadOnly;
    auto [sim, device] = AttachOnly(Family::kVx455x, options);
    LogCapture log;
    // Operation 3 blanks, 1 saves and 2 restores. Blanking needs no image, so the path may be
    // null.
    EXPECT_EQ(device->EepromContentsOperation(3, nullptr), VXSTATUS_PATCH_VERIFY_FAILED);
    EXPECT_TRUE(log.Mentions("EepromContentsOperation: Verification failed"));
    // The old magic byte is still there because the simulated EEPROM ignored the write. The
    // failure shows up when the contents are read back, not when they are sent.
    EXPECT_EQ(sim->Memory(0)[0], 0x4C);

    // Only part of the EEPROM takes writes: the restore fails and the magic byte stays blank.
    auto [partial, writable] = Vx455x(ValidImage);
    // The range is inclusive at both ends, so this protects the single byte at 0x1000.
    dynamic_cast<sim::MemoryFirmware&>(*partial).ProtectRange(0, 0x1000, 0x1000);
    std::vector<std::uint8_t> image(kEepromSize, 0x00);
    ValidImage(image);
    // The protected cell keeps the 0xFF from ValidImage while the image asks for 0x77, which gives
    // the read-back one certain mismatch.
    image[0x1000] = 0x77;
    TempFile file(std::string(image.begin(), image.end()), ".bin");
    EXPECT_EQ(writable->EepromContentsOperation(2, file.Path().u16string().c_str()),
              VXSTATUS_PATCH_VERIFY_FAILED);
    // This byte was 0x4C before the restore. Reading 0xFF shows that the restore blanked it first
    // and held the new one back until the rest had been verified.
    EXPECT_EQ(partial->Memory(0)[0], 0xFF);
}

TEST(EepromSize, CodesAndSizes) {
    EXPECT_EQ(EepromSizeFromCode(0), 256);
    EXPECT_EQ(EepromSizeFromCode(5), 8192);
    EXPECT_EQ(EepromSizeFromCode(9), 0x20000);
    // 256 << 22 is 2^30, the largest of these sizes that a signed 32-bit value can hold.
    EXPECT_EQ(EepromSizeFromCode(22), 1 << 30);
    EXPECT_EQ(EepromSizeFromCode(23), 0);  // 2^31 bytes do not fit a size
    EXPECT_EQ(EepromSizeFromCode(24), 0);
    // 255 lies below the smallest size and still gets code 0, which converts back to 256. Such a
    // size does not survive the round trip.
    EXPECT_EQ(EepromCodeFromSize(255), 0u);
    EXPECT_EQ(EepromCodeFromSize(8192), 5u);
    EXPECT_EQ(EepromCodeFromSize(0x20000), 9u);
}

// What AutoConfigure makes of the first two EEPROM bytes, and whether a blank-looking EEPROM
// takes a test write.
TEST_F(Eeprom, DetectionClassifiesTheFirstTwoBytes) {
    // The expected size has two special values: -1 when the EEPROM is not valid and its size is
    // unknown, and 0 when it is valid but its size code has no usable size, as with code 24.
    struct Case {
        const char* name;
        std::uint8_t magic;
        std::uint8_t code;
        bool writable;  // the EEPROM takes writes (not absent)
        std::int32_t detected;
        std::int32_t valid;
        std::int32_t size;
        const char* line;
    };
    // FF FF is the ambiguous pair: a blank EEPROM and a missing one read the same, so a test write
    // decides between them. FF 00 and 00 00 are taken as no EEPROM even though this one accepts
    // writes.
    const Case cases[] = {
        {"valid", 0x4C, 5, true, 1, 1, 8192, "Base::AutoConfigure: EEPROM is valid"},
        {"valid, size code 24", 0x4C, 24, true, 1, 1, 0, "Base::AutoConfigure: EEPROM is valid"},
        {"detected, not valid", 0x12, 0x34, true, 1, 0, -1,
         "Base::AutoConfigure: EEPROM is detected"},
        {"blank but working", 0xFF, 0xFF, true, 1, 0, -1,
         "Base::AutoConfigure: EEPROM test succeeded"},
        {"absent, reading FF FF", 0xFF, 0xFF, false, 0, 0, -1,
         "Base::AutoConfigure: No EEPROM: FF FF"},
        {"FF 00", 0xFF, 0x00, true, 0, 0, -1, "Base::AutoConfigure: No EEPROM: FF 00"},
        {"00 00", 0x00, 0x00, true, 0, 0, -1, "Base::AutoConfigure: No EEPROM: 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture has to exist before the attachment, since the expected lines are logged
        // during detection.
        LogCapture log;
        auto [sim, device] = Vx455x([&](std::span<std::uint8_t> e) {
            std::fill(e.begin(), e.end(), std::uint8_t{0xFF});
            e[0] = c.magic;
            e[1] = c.code;
            // Byte 43 is the one used for the test write. A value that is neither erased nor zero
            // makes a missing restore of the byte visible.
            e[43] = 0x21;
        });
        // The first attachment found a writable EEPROM, so the device has to be connected again
        // for detection to meet the ignored writes. The log then holds lines of both connections,
        // while the configuration values come from the second.
        if (!c.writable) {
            // Set after the fill: the simulated board ignores every write from now on.
            dynamic_cast<sim::MemoryFirmware&>(*sim).ProtectRange(0, 0, kEepromSize - 1);
            device = ConnectAny();
            ASSERT_TRUE(device);
        }
        EXPECT_EQ(device->GetConfigValue(config::kEepromDetected), c.detected);
        EXPECT_EQ(device->GetConfigValue(config::kEepromValid), c.valid);
        EXPECT_EQ(device->EepromGetSize(), c.size);
        EXPECT_TRUE(log.Mentions(c.line));
        EXPECT_EQ(sim->Memory(0)[43], 0x21) << "the test byte is put back";
    }
}

TEST_F(Eeprom, StorageAreaAndHeaderOfAValidEeprom) {
    auto [sim, device] = Vx455x([](std::span<std::uint8_t> e) {
        ValidImage(e);
        e[5] = 0x00;
        e[6] = 0x01;  // 256 bytes of storage
    });
    EXPECT_EQ(device->EepromGetStorageSize(), 256);
    // The storage area ends four bytes before the end of the EEPROM: 8192 - 256 - 4 = 7932, so it
    // covers 7932 to 8187.
    EXPECT_EQ(device->EepromGetStorageAddress(), 8192 - 256 - 4);
    std::uint8_t header[26];
    ASSERT_EQ(device->EepromGetHeader(header), VXSTATUS_OK);
    // The header block starts at EEPROM address 32, so byte 41 is found at index 9.
    EXPECT_EQ(header[41 - 32], 's');

    const Bytes data{1, 2, 3, 4};
    // Offset 252 plus 4 bytes is exactly 256, the last write that fits. It lands at 7932 + 252 =
    // 8184, which the raw memory check below confirms independently of the library's own read.
    ASSERT_EQ(device->EepromWriteStorage(252, 4, data.data(), 4, nullptr), VXSTATUS_OK);
    EXPECT_EQ(Bytes(sim->Memory(0).begin() + 8188 - 4, sim->Memory(0).begin() + 8188), data);
    Bytes back(4);
    ASSERT_EQ(device->EepromReadStorage(252, 4, back.data(), 4, nullptr), VXSTATUS_OK);
    EXPECT_EQ(back, data);
}

// The VX455x moves 32 EEPROM bytes a report once its EEPROM was configured.
TEST_F(Eeprom, TheVx455xReadsItsEepromThirtyTwoBytesAReport) {
    auto [sim, device] = Vx455x(ValidImage);
    // Recording starts after the attachment, so the count below holds the traffic of this one
    // read.
    sim->SetRecording(true);
    Bytes data(64);
    ASSERT_EQ(device->EepromRead(0x40, 64, data.data(), 64, nullptr), VXSTATUS_OK);
    // 64 bytes at 32 a report take two requests. At one byte a report the same read would need 64
    // requests and as many answers.
    EXPECT_EQ(sim->Recording().size(), 4u);  // two requests and their answers
}

TEST_F(Eeprom, StorageChecks) {
    auto [sim, device] = Vx455x(ValidImage);  // 16 bytes of storage
    Bytes buffer(16);
    // The start decides which error is given. Offset 10 lies inside the area but 10 + 10 = 20 runs
    // past 16, an access error; offset 16 is already the first byte outside, an address error.
    EXPECT_EQ(device->EepromReadStorage(10, 10, buffer.data(), 16, nullptr),
              VXSTATUS_INVALID_MEMORY_ACCESS);
    EXPECT_EQ(device->EepromReadStorage(16, 1, buffer.data(), 16, nullptr),
              VXSTATUS_INVALID_MEMORY_ADDRESS);
    // The exact fit, 0 + 16 = 16, is still allowed.
    EXPECT_EQ(device->EepromReadStorage(0, 16, buffer.data(), 16, nullptr), VXSTATUS_OK);

    // The VX3140 has no storage area; an unknown EEPROM has no known one.
    auto vx3140 = AttachOnly(Family::kVx3140);
    // Two different refusals follow: a family without a storage area says so, while a VX455x whose
    // magic byte is wrong cannot place the area because its size is unknown.
    EXPECT_EQ(vx3140.device->EepromReadStorage(0, 1, buffer.data(), 16, nullptr),
              VXSTATUS_EEPROM_AREA_NOT_SUPPORTED);
    auto blank = Vx455x([](std::span<std::uint8_t> e) { e[0] = 0x12; });
    EXPECT_EQ(blank.device->EepromReadStorage(0, 1, buffer.data(), 16, nullptr),
              VXSTATUS_EEPROM_SIZE_UNKNOWN);
}

// A firmware that records another size code than the EEPROM's gets one byte a report.
TEST_F(Eeprom, AFirmwareUnawareOfTheSizeGetsOneBytePerReport) {
    sim::PresetOptions options;
    options.eepromSize = kEepromSize;
    // Code 9 means 256 << 9 = 131072 bytes, against the 8192 that the EEPROM really has.
    options.firmwareSizeCode = 9;  // the firmware believes in 128 KiB
    auto sim = sim::MakePresetDevice(Family::kVx455x, options);
    LogCapture log;
    auto attached = AttachOnly(sim);
    EXPECT_EQ(attached.device->GetConfigValue(config::kEepromSizeKnown), 0);
    EXPECT_TRUE(
        log.Mentions("Changing EEPROM payload size to 1 (device is unaware about EEPROM size)"));
    // Memory(1) at 0x1283 holds the firmware's own size code. Setting it to 5 makes it agree with
    // the EEPROM, and attaching the same board again repeats the comparison.
    sim->Memory(1)[0x1283] = 5;
    auto agreeing = AttachOnly(sim);
    EXPECT_EQ(agreeing.device->GetConfigValue(config::kEepromSizeKnown), 1);
}

TEST_F(Eeprom, StringsAndUsbStringDescriptors) {
    auto [sim, device] = Vx455x([](std::span<std::uint8_t> e) {
        ValidImage(e);
        WriteDescriptor(e, 0x200, u"123456789");  // bLength 20
        const char* text = "ABCDEF";
        // Seven bytes are the six letters and the terminator, so the text ends at 0x306.
        std::memcpy(e.data() + 0x300, text, 7);
        e[0x400] = 3;
        e[0x401] = 4;  // not a string descriptor
        e[0x410] = 7;
        e[0x411] = 3;  // odd length
    });
    char16_t wide[32];
    // Nine characters and a terminator need 20 bytes, the same as the descriptor length, because
    // the terminator takes the room of the two header bytes. When the buffer is too small, its
    // first element receives that needed size.
    EXPECT_EQ(device->EepromReadUsbString(0x200, wide, 18), VXSTATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(wide[0], 20);
    ASSERT_EQ(device->EepromReadUsbString(0x200, wide, 20), VXSTATUS_OK);
    EXPECT_EQ(std::u16string(wide), u"123456789");
    EXPECT_EQ(device->EepromReadUsbString(0x400, wide, 64), VXSTATUS_INVALID_USB_STRING_DESCRIPTOR);
    EXPECT_EQ(device->EepromReadUsbString(0x410, wide, 64), VXSTATUS_INVALID_USB_STRING_LENGTH);
    // Address 0 is refused before any descriptor could be judged; a pointer of zero counts as not
    // set.
    EXPECT_EQ(device->EepromReadUsbString(0, wide, 64), VXSTATUS_INVALID_MEMORY_ADDRESS);

    char narrow[4];
    // Unlike the USB string read, a plain string that does not fit is cut and still succeeds: four
    // bytes hold three letters and the terminator.
    ASSERT_EQ(device->EepromReadString(0x300, narrow, sizeof narrow), VXSTATUS_OK);
    EXPECT_STREQ(narrow, "ABC");
    // 0xFFFF is what an erased two-byte pointer reads as. It lies beyond this EEPROM and gives an
    // empty string with success, not an address error.
    ASSERT_EQ(device->EepromReadString(0xFFFF, narrow, sizeof narrow), VXSTATUS_OK);
    EXPECT_STREQ(narrow, "");

    // The first address is where the pointer goes and the second is where the descriptor goes.
    // Afterwards 0x20 holds 00 05, which is 0x0500 with the low byte first, and the read by
    // pointer follows it.
    ASSERT_EQ(device->EepromWriteUsbString(0x20, 0x500, u"AB"), VXSTATUS_OK);
    auto e = sim->Memory(0);
    EXPECT_EQ(Bytes(e.begin() + 0x500, e.begin() + 0x506), (Bytes{6, 3, 'A', 0, 'B', 0}));
    EXPECT_EQ(Bytes(e.begin() + 0x20, e.begin() + 0x22), (Bytes{0x00, 0x05}));
    ASSERT_EQ(device->EepromReadUsbStringByPointer(0x20, wide, sizeof wide), VXSTATUS_OK);
    EXPECT_EQ(std::u16string(wide), u"AB");
}

// The limit of 126 comes from the one-byte descriptor length: 2 * 126 + 2 = 254 fits, while 127
// characters would need 256.
TEST(SerialNumberText, PrintableAsciiWithoutCommasUpTo126) {
    const std::u16string longest(126, u'A');
    const std::u16string tooLong(127, u'A');
    struct Case {
        std::u16string text;
        bool valid;
    };
    const Case cases[] = {
        {u"SN-0001", true},    {longest, true},   {tooLong, false}, {u"SN,1", false},
        {u"SN\u00E91", false}, {u"SN\t1", false}, {u"", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            CheckSerialNumberText(c.text.c_str(), static_cast<std::uint32_t>(c.text.size() + 1)),
            c.valid);
    }
    // A null text and a size of zero are refused, although an empty text with its terminator is
    // accepted.
    EXPECT_FALSE(CheckSerialNumberText(nullptr, 4));
    EXPECT_FALSE(CheckSerialNumberText(u"A", 0));
}

TEST_F(Eeprom, SerialNumberIsRewrittenInPlaceOfItsTemplate) {
    struct Case {
        const char16_t* text;
        VxStatus status;
    };
    // The descriptor already in the EEPROM fixes the length at 10 characters; here 10 passes, 11
    // is too long and 8 is too short. The text with a comma also has 10 characters, so that its
    // content alone can be the reason for the refusal.
    const Case cases[] = {
        {u"SN-1234567", VXSTATUS_OK},
        {u"SN-12345678", VXSTATUS_SERIAL_TOO_LONG},
        {u"SN-12345", VXSTATUS_SERIAL_TOO_SHORT},
        {u"SN,1234567", VXSTATUS_INVALID_SERIAL},
    };
    // Both states of bit 0 of byte 43 are tried: a number can be replaced whether or not the
    // previous one was marked as written.
    for (const std::uint8_t status43 : {std::uint8_t{0x01}, std::uint8_t{0x00}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << int{status43} << " " << std::u16string(c.text).size());
            auto [sim, device] = Vx455x([&](std::span<std::uint8_t> e) {
                ValidImage(e);
                e[43] = status43;
            });
            const std::vector<std::uint8_t> before(sim->Memory(0).begin(), sim->Memory(0).end());
            // The length is in bytes and includes the terminator: 2 * 10 + 2 = 22.
            const auto length = static_cast<std::uint32_t>(2 * std::u16string(c.text).size() + 2);
            EXPECT_EQ(device->EepromWriteSerialNumber(c.text, length, nullptr), c.status);
            char16_t serial[32];
            ASSERT_EQ(device->EepromReadSerialNumber(serial, sizeof serial), VXSTATUS_OK);
            const auto e = sim->Memory(0);
            if (c.status == VXSTATUS_OK) {
                EXPECT_EQ(std::u16string(serial), c.text);
                EXPECT_EQ(e[43], 0x01) << "bit 0 set once the number is written";
                EXPECT_EQ(e[0x100], 22);  // the descriptor's own length is kept
            } else {
                EXPECT_EQ(std::u16string(serial), u"SN-0000001");
                // A refused text must leave the whole EEPROM alone, including byte 43, so the
                // checks have to come before the status bit is cleared.
                EXPECT_TRUE(std::equal(before.begin(), before.end(), e.begin()));
            }
        }
    }
}

// A serial number the EEPROM does not take fails (the text is read back) and leaves bit 0 of
// the application status clear, as an interrupted rewrite does; an empty descriptor reads as
// the empty text and takes the empty text.
TEST_F(Eeprom, SerialNumberWriteIsReadBackAndMayBeEmpty) {
    auto [sim, device] = Vx455x(ValidImage);
    // These are the 20 text bytes of ten characters behind the two header bytes: 0x102 + 20 - 1 =
    // 0x115. Byte 43 stays writable. The local variable sim does not hide the namespace here,
    // because a name before :: is looked up among namespaces and types.
    std::dynamic_pointer_cast<sim::MemoryFirmware>(sim)->ProtectRange(0, 0x102, 0x115);
    EXPECT_EQ(device->EepromWriteSerialNumber(u"SN-1234567", 22, nullptr),
              VXSTATUS_PATCH_VERIFY_FAILED);
    // ValidImage set this bit. It is cleared before the text is written and set again once the
    // text reads back correctly, so a failure in between leaves it clear.
    EXPECT_EQ(sim->Memory(0)[43], 0x00);

    auto empty = Vx455x([](std::span<std::uint8_t> e) {
        ValidImage(e);
        WriteDescriptor(e, 0x100, u"");
    });
    // The first element starts as 'x' so that a read which never touched the buffer cannot pass
    // for an empty text.
    char16_t serial[32] = {u'x'};
    ASSERT_EQ(empty.device->EepromReadSerialNumber(serial, sizeof serial), VXSTATUS_OK);
    EXPECT_EQ(std::u16string(serial), u"");
    // Two bytes are just the terminator, matching the descriptor length of 2 for an empty text.
    ASSERT_EQ(empty.device->EepromWriteSerialNumber(u"", 2, nullptr), VXSTATUS_OK);
    EXPECT_EQ(empty.sim->Memory(0)[43], 0x01);
}

TEST_F(Eeprom, SerialNumberNeedsTheLayoutFieldsAndAProgrammedAddress) {
    char16_t serial[32];
    auto noLayout = Vx455x([](std::span<std::uint8_t> e) {
        ValidImage(e);
        e[41] = 'x';
    });
    // Reading and writing give the same status without the layout fields. With an address of zero
    // they differ: the read finds nothing programmed, the write finds no template to fill.
    EXPECT_EQ(noLayout.device->EepromReadSerialNumber(serial, sizeof serial),
              VXSTATUS_SERIAL_NOT_SUPPORTED);
    EXPECT_EQ(noLayout.device->EepromWriteSerialNumber(u"SN-1234567", 22, nullptr),
              VXSTATUS_SERIAL_NOT_SUPPORTED);
    auto noAddress = Vx455x([](std::span<std::uint8_t> e) {
        ValidImage(e);
        e[56] = 0;
        e[57] = 0;
    });
    EXPECT_EQ(noAddress.device->EepromReadSerialNumber(serial, sizeof serial),
              VXSTATUS_SERIAL_NOT_PROGRAMMED);
    EXPECT_EQ(noAddress.device->EepromWriteSerialNumber(u"SN-1234567", 22, nullptr),
              VXSTATUS_SERIAL_TEMPLATE_UNDEFINED);
    auto invalid = Vx455x([](std::span<std::uint8_t> e) {
        ValidImage(e);
        e[0] = 0x12;
    });
    // A wrong magic byte alone stops the write, even though the layout fields, the address and the
    // descriptor are all intact.
    EXPECT_EQ(invalid.device->EepromWriteSerialNumber(u"SN-1234567", 22, nullptr),
              VXSTATUS_EEPROM_NOT_DETECTED);
}

// Reads the raw bytes; binary mode and the stream buffer iterator keep line ends and white space
// as they are. A file that cannot be opened gives an empty vector, which then differs from the
// expected contents.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Eeprom, SaveBlankRestoreGiveBackTheSameBytes) {
    auto [sim, device] = Vx455x([](std::span<std::uint8_t> e) {
        ValidImage(e);
        // The 256 bytes from 0x1000 take each value from 0 to 255 once, so a save or restore that
        // altered particular byte values would be noticed.
        std::iota(e.begin() + 0x1000, e.begin() + 0x1100, std::uint8_t{0});
    });
    const std::vector<std::uint8_t> original(sim->Memory(0).begin(), sim->Memory(0).end());
    TempFile image("", ".bin");
    const std::u16string path = image.Path().u16string();
    ASSERT_EQ(device->EepromContentsOperation(1, path.c_str()), VXSTATUS_OK);
    EXPECT_EQ(ReadFile(image.Path()), original);

    ASSERT_EQ(device->EepromContentsOperation(3, nullptr), VXSTATUS_OK);
    EXPECT_TRUE(std::all_of(sim->Memory(0).begin(), sim->Memory(0).end(),
                            [](std::uint8_t b) { return b == 0xFF; }));

    // The blanked EEPROM is detected but not valid, so its size comes from the image.
    DevicePtr again = ConnectAny();
    // The new connection is needed because size and validity are settled at detection; the first
    // device object was built while the EEPROM was still valid.
    ASSERT_TRUE(again);
    EXPECT_EQ(again->EepromGetSize(), -1);
    ASSERT_EQ(again->EepromContentsOperation(2, path.c_str()), VXSTATUS_OK);
    // The comparison includes the magic byte, which a successful restore puts in last.
    EXPECT_TRUE(std::equal(original.begin(), original.end(), sim->Memory(0).begin()));
    EXPECT_EQ(ConnectAny()->GetConfigValue(config::kEepromValid), 1);
}

// Every family is detected without a fault when the device answers; a detection that lost an
// answer is remembered, and what relies on it (the serial number, the storage area, save,
// restore, blank) refuses with the transport's status: no byte changes, no file is made.
TEST_F(Eeprom, OperationsThatRelyOnDetectionRefuseAfterAnAnswerWasLostThere) {
    for (std::size_t f = 0; f < sim::kFamilyCount; ++f) {
        const auto family = static_cast<Family>(f);
        SCOPED_TRACE(sim::FamilyName(family));
        auto [board, clean] = AttachOnly(family);
        EXPECT_EQ(trelvane::DetectionFault(*clean), VXSTATUS_OK);
    }

    sim::PresetOptions options;
    options.eepromSize = kEepromSize;
    auto board = sim::MakePresetDevice(Family::kVx455x, options);
    ValidImage(board->Memory(0));
    // The loss is armed before the attachment, so the unanswered request is one made during
    // detection. Later requests would be answered, which means the refusals below come from the
    // remembered fault.
    board->DropAnswers(1);
    auto [sim, device] = AttachOnly(board);
    ASSERT_EQ(trelvane::DetectionFault(*device), VXSTATUS_DEVICE_READ_ERROR);
    const std::vector<std::uint8_t> before = Snapshot(*sim);

    std::array<char16_t, 64> serial{};
    std::array<std::uint8_t, 4> bytes{};
    TempFile image("", ".bin");
    // TempFile creates its file, so it is removed first. Its existence at the end would then show
    // that a refused save had made one.
    std::filesystem::remove(image.Path());
    const std::u16string path = image.Path().u16string();
    LogCapture log;
    EXPECT_EQ(device->EepromReadSerialNumber(serial.data(), sizeof serial),
              VXSTATUS_DEVICE_READ_ERROR);
    EXPECT_EQ(device->EepromWriteSerialNumber(u"SN-0000002", 22, nullptr),
              VXSTATUS_DEVICE_READ_ERROR);
    EXPECT_EQ(device->EepromReadStorage(0, 4, bytes.data(), 4, nullptr),
              VXSTATUS_DEVICE_READ_ERROR);
    EXPECT_EQ(device->EepromWriteStorage(0, 4, bytes.data(), 4, nullptr),
              VXSTATUS_DEVICE_READ_ERROR);
    // All three operations are refused, including the blank, which takes no path.
    for (std::int32_t operation : {1, 2, 3}) {
        EXPECT_EQ(
            device->EepromContentsOperation(operation, operation == 3 ? nullptr : path.c_str()),
            VXSTATUS_DEVICE_READ_ERROR);
    }
    EXPECT_TRUE(log.Mentions(
        "EepromWriteSerialNumber: the device did not answer while it was detected; reconnect it"));
    EXPECT_TRUE(Snapshot(*sim) == before);
    EXPECT_FALSE(std::filesystem::exists(image.Path()));

    DevicePtr again = ConnectAny();
    ASSERT_TRUE(again);
    EXPECT_EQ(trelvane::DetectionFault(*again), VXSTATUS_OK);
    // The same call with the same text now succeeds, so the fault belonged to the earlier device
    // object and not to the board or its contents.
    EXPECT_EQ(again->EepromWriteSerialNumber(u"SN-0000002", 22, nullptr), VXSTATUS_OK);
}

// A blank EEPROM smaller than the image: the chip's own size code refuses the image before a
// byte is written; where the chip believes in a larger size, the read-back of the whole EEPROM
// finds the wrapped addresses. The magic byte never goes in.
TEST_F(Eeprom, ARestoreOntoASmallerBlankEepromFails) {
    struct Case {
        const char* what;
        std::optional<std::uint8_t> chipSizeCode;
        VxStatus status;
    };
    // The image is 0x4000 = 256 << 6 bytes, hence code 6, and the EEPROM has half of that. With
    // code 6 in the chip too, the codes agree and the writes go ahead until the verification.
    const Case cases[] = {{"the chip knows the size", std::nullopt, VXSTATUS_INVALID_OPERATION},
                          {"the chip believes in 16 KiB", 6, VXSTATUS_PATCH_VERIFY_FAILED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // After wrapping, image bytes 1 and 0x2001 share one cell but hold 6 and 0x5A. They cannot
        // both read back correctly, so a mismatch is certain.
        std::vector<std::uint8_t> large(0x4000, 0x5A);
        large[0] = 0x4C;
        large[1] = 6;
        TempFile image(std::string(large.begin(), large.end()), ".bin");
        sim::PresetOptions options;
        options.eepromSize = 0x2000;
        options.eepromState = sim::EepromState::kBlank;
        options.firmwareSizeCode = c.chipSizeCode;
        auto [sim, device] = AttachOnly(Family::kVx441x, options);
        // An unknown size makes the restore go by the image, which is what lets an oversized one
        // get as far as the later checks.
        ASSERT_EQ(device->EepromGetSize(), -1);
        const std::u16string path = image.Path().u16string();
        EXPECT_EQ(device->EepromContentsOperation(2, path.c_str()), c.status);
        // The check is for anything but the magic byte, not for 0xFF, since a wrapped write can
        // put the 0x5A of image byte 0x2000 into cell 0.
        EXPECT_NE(sim->Memory(0)[0], 0x4C);
    }
}

#ifndef _WIN32  // named pipes and symbolic links are POSIX files
TEST_F(Eeprom, BadRestoreInputsLeaveTheEepromUntouched) {
    auto [sim, device] = Vx455x(ValidImage);
    const std::vector<std::uint8_t> before(sim->Memory(0).begin(), sim->Memory(0).end());
    TempFile shorter(std::string(kEepromSize - 1, 'x'), ".bin");
    const std::u16string shortPath = shorter.Path().u16string();
    const std::u16string directory = std::filesystem::temp_directory_path().u16string();
    // 4 GiB more than the EEPROM: cut to 32 bits its size would look right.
    TempFile huge("", ".bin");
    // Cut to 32 bits, 2^32 + 8192 becomes 8192, exactly the EEPROM's size, so the comparison has
    // to use the full width. The log line expected below shows the size limited to 0x7FFFFFFF.
    std::filesystem::resize_file(huge.Path(), (std::uintmax_t{1} << 32U) + kEepromSize);  // sparse
    const std::u16string hugePath = huge.Path().u16string();
    // A named pipe nobody writes to: an open that waited for a writer would never return.
    TempFile pipe("", ".bin");
    // mkfifo fails when the path exists, so the regular file made by TempFile has to go first;
    // only its unique name is kept.
    std::filesystem::remove(pipe.Path());
    ASSERT_EQ(::mkfifo(pipe.Path().c_str(), 0600), 0);
    const std::u16string pipePath = pipe.Path().u16string();
    const std::string hugeLine =
        "File size doesn't match EEPROM size: 0x7FFFFFFF (2147483647) -> 0x2000 (8192)";
    // The table stores bare pointers. The strings they come from are named locals above, so they
    // outlive the loop.
    struct Case {
        const char* name;
        std::int32_t operation;
        const char16_t* path;
        VxStatus status;
        const char* line;
    };
    const Case cases[] = {
        {"one byte short", 2, shortPath.c_str(), VXSTATUS_INVALID_OPERATION,
         "File size doesn't match EEPROM size"},
        {"4 GiB longer", 2, hugePath.c_str(), VXSTATUS_INVALID_OPERATION, hugeLine.c_str()},
        {"a directory", 2, directory.c_str(), VXSTATUS_FILE_OPEN_ERROR,
         "EepromContentsOperation: Failed to open file"},
        {"a missing file", 2, u"/nonexistent/eeprom.bin", VXSTATUS_FILE_OPEN_ERROR,
         "ERROR(00000002): EepromContentsOperation: Failed to open file [errno 2: No such file "
         "or directory]"},
        {"a missing folder to save to", 1, u"/nonexistent/eeprom.bin", VXSTATUS_FILE_OPEN_ERROR,
         "ERROR(00000002): EepromContentsOperation: Failed to open file [errno 2: No such file "
         "or directory]"},
        {"a named pipe", 2, pipePath.c_str(), VXSTATUS_FILE_OPEN_ERROR,
         "ERROR(00000057): EepromContentsOperation: Failed to open file [errno 22"},
        {"a device to save to", 1, u"/dev/full", VXSTATUS_FILE_OPEN_ERROR,
         "EepromContentsOperation: Failed to open file"},
        {"no path to restore from", 2, nullptr, VXSTATUS_INVALID_PARAMETER,
         "EepromContentsOperation: No EEPROM image file is specified"},
        {"no path to save to", 1, nullptr, VXSTATUS_INVALID_PARAMETER,
         "EepromContentsOperation: No EEPROM image file is specified"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps a line logged by an earlier one from satisfying the
        // check.
        LogCapture log;
        EXPECT_EQ(device->EepromContentsOperation(c.operation, c.path), c.status) << c.name;
        EXPECT_TRUE(log.Mentions(c.line)) << c.name;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), sim->Memory(0).begin())) << c.name;
    }
    // On an EEPROM that no longer knows its size, a missing image is still a file that cannot
    // be opened.
    auto blanked = Vx455x([](std::span<std::uint8_t> e) {
        ValidImage(e);
        e[0] = 0xFF;
    });
    EXPECT_EQ(blanked.device->EepromContentsOperation(2, u"/nonexistent/eeprom.bin"),
              VXSTATUS_FILE_OPEN_ERROR);
}
#endif

// A save that cannot read the EEPROM leaves an existing file as it was.
TEST_F(Eeprom, AFailedSaveKeepsTheFileItWouldHaveReplaced) {
    TempFile earlier("an earlier image", ".bin");
    const std::u16string path = earlier.Path().u16string();
    auto [sim, device] = Vx455x(ValidImage);
    // Detection has already succeeded, so the save starts normally and fails while reading. The
    // existing file may therefore be replaced only after the whole EEPROM has been read.
    sim->StopAnswering();
    EXPECT_EQ(device->EepromContentsOperation(1, path.c_str()), VXSTATUS_DEVICE_READ_ERROR);
    auto unknown = Vx455x([](std::span<std::uint8_t> e) { e[0] = 0x12; });
    // A save has no image to take a size from, so an unknown size stops it, whereas a restore can
    // go on with the size of its file.
    EXPECT_EQ(unknown.device->EepromContentsOperation(1, path.c_str()),
              VXSTATUS_EEPROM_SIZE_UNKNOWN);
    const auto kept = ReadFile(earlier.Path());
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "an earlier image");
}

// A restore cut off part-way leaves the magic byte blank, so the EEPROM never reads as valid
// with mixed contents; a second restore brings it back.
TEST_F(Eeprom, AnInterruptedRestoreLeavesTheEepromInvalidAndCanBeRepeated) {
    std::vector<std::uint8_t> image(kEepromSize, 0xFF);
    ValidImage(image);
    // The values run from 0x80 to 0xFF and wrap to 0x00 up to 0x7F, as the eight-bit counter
    // overflows half-way through the 256 bytes.
    std::iota(image.begin() + 0x800, image.begin() + 0x900, std::uint8_t{0x80});
    TempFile file(std::string(image.begin(), image.end()), ".bin");
    const std::u16string path = file.Path().u16string();
    // At 32 bytes a report, one pass over 8192 bytes takes 256 requests. Cut-offs at 10 and 200
    // therefore fall within a first pass and 700 beyond it, and all three must still interrupt the
    // restore.
    for (const unsigned reports : {10u, 200u, 700u}) {
        SCOPED_TRACE(reports);
        auto [sim, device] = Vx455x([](std::span<std::uint8_t> e) {
            ValidImage(e);
            // The image has 0xFF at 0x42, so the old contents differ from it and a partly finished
            // restore would be a real mixture.
            e[0x42] = 0x99;
        });
        sim->RemoveAfterReports(reports);
        EXPECT_NE(device->EepromContentsOperation(2, path.c_str()), VXSTATUS_OK);
        // Even the earliest cut-off finds the byte blank, so blanking it has to be among the first
        // things a restore does.
        EXPECT_EQ(sim->Memory(0)[0], 0xFF);
        // The removed board must be plugged in again before it can be connected; it keeps its
        // EEPROM contents across this.
        ASSERT_TRUE(hid.Replug(LastPlugged()));
        DevicePtr again = ConnectAny();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->GetConfigValue(config::kEepromValid), 0);
        ASSERT_EQ(again->EepromContentsOperation(2, path.c_str()), VXSTATUS_OK);
        // Equality over all bytes shows that the second restore also replaced the 0x99 at 0x42 and
        // put the magic byte back.
        EXPECT_TRUE(std::equal(image.begin(), image.end(), sim->Memory(0).begin()));
    }
}

}  // namespace
