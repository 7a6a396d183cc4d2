// SPDX-License-Identifier: MIT
// What a device says about itself: USB strings, version numbers and the texts made of them,
// read through the library from simulated devices, and the formatting helpers on their own.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devlib/IdentityHelpers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SimulatedBus.h"

namespace {

using sim::Family;

// Exercises the identity texts on two levels. The IdentityHelpers tests call the formatting and
// copying functions directly on small local buffers, with no device. The Identity tests use this
// fixture: each attaches a simulated device with AttachOnly, presets its strings, registers or
// memory, then asks the library's device object for the result. The handle to the simulated side
// stays usable after attaching, so a test can still alter registers, silence the device or look at
// the recorded traffic between calls.
class Identity : public SimulatedBus {};

// The third argument is the number of bytes the caller needs. A null pointer is reported before a
// zero size, as the call with both shows, and a zero size before one that is merely short (7 of
// 8). Only an accepted buffer is zeroed, over its whole length.
TEST(IdentityHelpers, OutputBuffersAreCheckedInOrderAndCleared) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(CheckOutputBuffer(nullptr, 8, 1), VXSTATUS_NULL_BUFFER);
    EXPECT_EQ(CheckOutputBuffer(nullptr, 0, 1), VXSTATUS_NULL_BUFFER);
    EXPECT_EQ(CheckOutputBuffer(buffer, 0, 1), VXSTATUS_ZERO_BUFFER_SIZE);
    EXPECT_EQ(CheckOutputBuffer(buffer, 7, 8), VXSTATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(buffer[0], 'x');  // a refused buffer is left alone
    EXPECT_EQ(CheckOutputBuffer(buffer, 8, 8), VXSTATUS_OK);
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
}

TEST(IdentityHelpers, FormatsAndTheirSizes) {
    const VxVersion firmware{{0x01, 0x2A, 0x00, 0x05}};
    const VxVersion patch{{0x03, 0x1F, 0x00, 0}};
    struct Case {
        const char* name;
        // Serves both as the buffer's real length and as the size passed to the formatter, so rows
        // can sit right at a limit. "03-1F-00" is 8 characters plus a terminator and passes with 9
        // bytes but not with 8. The firmware text is refused at 27 bytes although it would fill
        // only 12.
        std::uint32_t size;
        VxStatus (*format)(char*, std::uint32_t);
        VxStatus status;
        const char* text;
    };
    // The lambdas must stay without captures to convert to the plain function pointer in Case.
    // They can still name f and p because these are static; automatic variables would have to be
    // captured.
    static const VxVersion* f = &firmware;
    static const VxVersion* p = &patch;
    const Case cases[] = {
        {"firmware, hexadecimal", 28,
         [](char* b, std::uint32_t s) { return ConvertFirmwareVersionToString(b, s, f, true); },
         VXSTATUS_OK, "01.2A.00.05"},
        {"firmware, decimal", 28,
         [](char* b, std::uint32_t s) { return ConvertFirmwareVersionToString(b, s, f, false); },
         VXSTATUS_OK, "1.42.0.5"},
        {"firmware, 27 bytes", 27,
         [](char* b, std::uint32_t s) { return ConvertFirmwareVersionToString(b, s, f, true); },
         VXSTATUS_BUFFER_TOO_SMALL, ""},
        {"firmware, no version", 28,
         [](char* b, std::uint32_t s) {
             return ConvertFirmwareVersionToString(b, s, nullptr, true);
         },
         VXSTATUS_NULL_POINTER, ""},
        {"patch", 9, [](char* b, std::uint32_t s) { return ConvertPatchVersionToString(b, s, p); },
         VXSTATUS_OK, "03-1F-00"},
        {"patch, 8 bytes", 8,
         [](char* b, std::uint32_t s) { return ConvertPatchVersionToString(b, s, p); },
         VXSTATUS_BUFFER_TOO_SMALL, ""},
        {"chip version", 3,
         [](char* b, std::uint32_t s) { return ConvertChipVersionToString(b, s, 0xA1); },
         VXSTATUS_OK, "A1"},
        {"chip code without suffix", 8,
         [](char* b, std::uint32_t s) { return ConvertChipCodeToString(b, s, 4410, nullptr); },
         VXSTATUS_OK, "KS04410"},
        {"chip code with suffix", 11,
         [](char* b, std::uint32_t s) { return ConvertChipCodeToString(b, s, 4410, "Q7"); },
         VXSTATUS_OK, "VX04410-Q7"},
        {"chip code with suffix, 8 bytes", 8,
         [](char* b, std::uint32_t s) { return ConvertChipCodeToString(b, s, 4410, "Q7"); },
         VXSTATUS_BUFFER_TOO_SMALL, ""},
        {"chip code with suffix, 9 bytes: needed, but too short", 9,
         [](char* b, std::uint32_t s) { return ConvertChipCodeToString(b, s, 4410, "Q7"); },
         VXSTATUS_SYSTEM_ERROR, ""},
    };
    for (const Case& c : cases) {
        // Filled with 'x' so that a formatter which forgot its terminator would leave visible
        // trailing characters.
        std::string buffer(c.size, 'x');
        LogCapture log;
        EXPECT_EQ(c.format(buffer.data(), c.size), c.status) << c.name;
        if (c.status == VXSTATUS_OK) {
            EXPECT_STREQ(buffer.c_str(), c.text) << c.name;
        }
        // Compares two booleans, so the check works both ways: the sprintf_s message must appear
        // in the row expecting a system error and be absent from the others. In that row 9 bytes
        // pass the size check, but "VX04410-Q7" takes 11 with its terminator, so the formatting
        // itself fails.
        EXPECT_EQ(log.Mentions("VxAudioHidDevice::ConvertChipVersionToString(sprintf_s)"),
                  c.status == VXSTATUS_SYSTEM_ERROR)
            << c.name;
    }
}

// "VX314" with its terminator exactly fills 6 bytes, while "VX3140" needs 7. The last argument is
// a label that ends up in the log message on failure; it may be null, as in the first call.
TEST(IdentityHelpers, CopyStringFitsOrSaysSo) {
    char buffer[6];
    EXPECT_EQ(DeviceCopyString(buffer, 6, "VX314", nullptr), VXSTATUS_OK);
    EXPECT_STREQ(buffer, "VX314");
    LogCapture log;
    EXPECT_EQ(DeviceCopyString(buffer, 6, "VX3140", "chip code"), VXSTATUS_SYSTEM_ERROR);
    EXPECT_EQ(buffer[5], '\0');
    EXPECT_TRUE(log.Mentions("DeviceCopyString(strncpy_s): chip code"));
}

TEST_F(Identity, UsbStringsAreCutToTheBufferAndTerminated) {
    sim::PresetOptions options;
    options.manufacturer = u"Velvet Audio";
    options.product = u"Desk Unit";
    options.serialNumber = u"SN-42";
    auto [sim, device] = AttachOnly(Family::kVx441x, options);
    char16_t text[64];
    // Sizes are passed in bytes, not characters: sizeof text is 128 for 64 UTF-16 units.
    ASSERT_EQ(device->DeviceGetManufacturerString(text, sizeof text), VXSTATUS_OK);
    EXPECT_EQ(std::u16string(text), u"Velvet Audio");
    ASSERT_EQ(device->DeviceGetSerialNumberString(text, sizeof text), VXSTATUS_OK);
    EXPECT_EQ(std::u16string(text), u"SN-42");
    ASSERT_EQ(device->DeviceGetIndexedString(41, text, sizeof text), VXSTATUS_OK);
    EXPECT_EQ(std::u16string(text), u"PELO_4410-SIM");

    // A 10-byte buffer takes four characters and the terminator.
    char16_t small[5];
    ASSERT_EQ(device->DeviceGetProductString(small, sizeof small), VXSTATUS_OK);
    EXPECT_EQ(std::u16string(small), u"Desk");
    // One byte cannot hold even a lone UTF-16 terminator, so the call is refused instead of
    // returning a cut string.
    EXPECT_EQ(device->DeviceGetProductString(small, 1), VXSTATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(device->DeviceGetProductString(nullptr, 10), VXSTATUS_NULL_BUFFER);

    LogCapture log;
    EXPECT_EQ(device->DeviceGetIndexedString(77, text, sizeof text), VXSTATUS_SYSTEM_ERROR);
    EXPECT_TRUE(log.Mentions("INFO: ERROR("));
    EXPECT_TRUE(log.Mentions("HidD_GetIndexedString"));
}

// 0x0409 is the USB language identifier for US English. A serial number consisting of just that
// one character is reported as success with an empty text, and the 'x' fill shows that the
// terminator was really written.
TEST_F(Identity, ASerialNumberThatIsTheLanguageIdReadsAsEmpty) {
    sim::PresetOptions options;
    options.serialNumber = u"\u0409";
    auto [sim, device] = AttachOnly(Family::kVx455x, options);
    char16_t text[16];
    std::fill(std::begin(text), std::end(text), u'x');
    ASSERT_EQ(device->DeviceGetSerialNumberString(text, sizeof text), VXSTATUS_OK);
    EXPECT_EQ(std::u16string(text), u"");
}

// The version numbers and their texts as each family's registers hold them; families whose
// item is absent show zeros.
TEST_F(Identity, VersionsAndConfigurationFromTheRegisters) {
    struct Case {
        Family family;
        // First of three consecutive register bytes holding the patch version; the address differs
        // per family.
        std::uint32_t patchAddress;
        const char* firmwareText;  // the VX3140's is fixed
        VxStatus shortBuffer;      // a firmware version text into 27 bytes
    };
    const Case cases[] = {
        {Family::kVx3140, 0x166E, "00.33.00.00", VXSTATUS_OK},
        {Family::kVx441x, 0x1584, "12.34.56.78", VXSTATUS_BUFFER_TOO_SMALL},
        {Family::kVx447x, 0x155F, "12.34.56.78", VXSTATUS_BUFFER_TOO_SMALL},
        {Family::kVx446x, 0x1699, "12.34.56.78", VXSTATUS_BUFFER_TOO_SMALL},
        {Family::kVx455x, 0x1613, "12.34.56.78", VXSTATUS_BUFFER_TOO_SMALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sim::FamilyName(c.family)));
        auto [sim, device] = AttachOnly(c.family);
        auto registers = sim->Memory(1);
        const Bytes firmware{0x34, 0x12, 0x78, 0x56};
        std::copy(firmware.begin(), firmware.end(), registers.begin() + 0x1001);
        const Bytes patch{0x03, 0x1F, 0x00};
        std::copy(patch.begin(), patch.end(), registers.begin() + c.patchAddress);
        registers[0x4C] = 0x07;

        char text[28];
        ASSERT_EQ(device->DeviceGetFirmwareVersionString(text, sizeof text), VXSTATUS_OK);
        EXPECT_STREQ(text, c.firmwareText);
        EXPECT_EQ(device->DeviceGetFirmwareVersionString(text, 27), c.shortBuffer);
        ASSERT_EQ(device->DeviceGetPatchVersionString(text, sizeof text), VXSTATUS_OK);
        EXPECT_STREQ(text, "03-1F-00");
        VxVersion version{};
        ASSERT_EQ(device->DeviceGetPatchVersion(&version), VXSTATUS_OK);
        // The patch version has only three bytes in the registers, so the fourth number must come
        // back as zero.
        EXPECT_EQ(version.number[3], 0);
        std::uint8_t configuration = 0;
        ASSERT_EQ(device->DeviceGetConfiguration(&configuration), VXSTATUS_OK);
        EXPECT_EQ(configuration, 0x07);
    }
}

TEST_F(Identity, FailuresOfTheDeviceAndItemsAFamilyLacks) {
    // A board whose EEPROM carries no patch (patch version 00-00-00).
    auto board = sim::MakePresetDevice(Family::kVx441x);
    // Changed before AttachOnly, so the byte is already in place when the library first meets the
    // board.
    board->Memory(0)[20] = 0xFF;
    auto [sim, device] = AttachOnly(board);
    char text[28];
    sim->StopAnswering();
    std::uint8_t configuration = 0xEE;
    // A silent device still yields VXSTATUS_OK here, with the value set to 0, so the status does
    // not reveal the failed read. The 0xEE start value shows that the 0 was written by the call.
    // The firmware version text below does report the read error.
    EXPECT_EQ(device->DeviceGetConfiguration(&configuration), VXSTATUS_OK);
    EXPECT_EQ(configuration, 0);
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(device->DeviceGetFirmwareVersionString(text, sizeof text),
              VXSTATUS_DEVICE_READ_ERROR);
    // Answers are switched on again so that the empty text below comes from the missing patch and
    // not from a silent device.
    sim->StopAnswering(false);

    // Without a patch there is no firmware information text, and the EEPROM is not asked.
    sim->ClearRecording();
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(device->DeviceGetFirmwareInfoString(text, sizeof text), VXSTATUS_OK);
    EXPECT_STREQ(text, "");
    EXPECT_TRUE(sim->Recording().empty());
}

}  // namespace
