// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Firmware files and EEPROM images for the EEPROM-based chip families, laid out as the chips
// read their EEPROM, for tests, benchmarks and demos:
//
//   0       0x4C, the valid-contents marker
//   1       size code: log2(EEPROM size) - 8
//   2-14    "(C) VELISANT" and a zero byte (VX441x full firmware only)
//   5-6     storage size, 64 (where the VELISANT signature does not lie there)
//   15-16   patch limit of an old VX441x, 0x4000
//   20      "P" in every file but a VX441x full firmware
//   21-22   pointer to the version block (patches and full firmware)
//   0x20    pointer to the firmware information text (0x04 on the VX3140)
//   41-57   layout fields: "S" ("s" on the VX3140 and VX446x), version 3, application status 1, USB
//   vendor ID, product ID and
//           revision, the serial number's descriptor address (0xA0)
//   0x60    firmware information text, a zero byte, the chip's name
//   0xA0    the serial number's string descriptor
//   0x1C0   version block: the 3-byte patch version, then the code
//
// A firmware file carries the layout and the code as S3 records in address order (from address
// 1 for the VX3140 and VX446x, whose upgrade writes byte 0 itself, with the application status
// 0: the serial number is a template); every file but a VX441x full firmware ends with a
// signature record ("VX" and the family's code).
// Addresses without contents in an image read 0xFF.
namespace tools {

enum class FirmwareKind { kFull, kPatch };

// What one family's files look like.
struct ImageFamily {
    std::string_view name;  // as --simulate spells it: "vx441x"
    std::uint16_t productId;
    std::size_t eepromSize;
    std::uint32_t infoPointerAddress;
    std::string_view chipName;
    bool storageArea;    // a storage size at 5-6
    bool patchRecord;    // the patch record at 20-22 and the patch limit at 15-16
    char signatureCode;  // the code of the signature record; 0: no firmware files
    std::vector<std::string_view> generations;  // firmware generations, the default first
    bool lowerCaseLayout;  // the layout signature is "s" (VX3140, VX446x), else "S"
};

// The family of that name (without regard to case), or nothing.
const ImageFamily* FindImageFamily(std::string_view name);

// The families' names for messages: "vx3140, vx441x, ...", those with firmware files only when
// asked.
std::string ImageFamilyList(bool firmwareOnly);

struct FirmwareSpec {
    const ImageFamily* family = nullptr;
    FirmwareKind kind = FirmwareKind::kPatch;
    std::string generation;  // empty: the family's default
    std::array<std::uint8_t, 3> patchVersion{0x02, 0x00, 0x00};
    std::optional<std::size_t> eepromSize;  // none: the family's default
    std::optional<std::size_t> codeBytes;   // none: patch 4 KiB, full all that fits
    std::size_t recordSize = 32;
    std::uint16_t vendorId = 0x1209;
    std::optional<std::uint16_t> productId;  // none: the family's simulated device's
    std::uint16_t revisionId = 0x0100;
    std::u16string serialTemplate = u"SIM0001";
    std::size_t serialAddress = 0xA0;  // where the serial number's descriptor lies
    std::uint8_t layoutVersion = 3;
    // Byte 43; none: 0x01, or 0x00 for the families whose template is not programmed.
    std::optional<std::uint8_t> applicationStatus;
    // The file's first address; none: FirstFileAddress. Bytes below it are left out.
    std::optional<std::uint32_t> firstAddress;
    std::uint32_t seed = 1;
    bool signatureRecord = true;  // false: leave out the family's signature record
};

// The whole image a file of these settings writes (its byte count is the file's highest address
// plus one); CheckFirmwareSpec says why settings cannot be made into a file, if they cannot.
struct FirmwareImage {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint32_t> signatureAddress;  // where the signature record goes
};
std::optional<std::string> CheckFirmwareSpec(const FirmwareSpec& spec);
FirmwareImage BuildFirmwareImage(const FirmwareSpec& spec);

// The first address a file of the family holds: 1 for the VX3140 and VX446x, whose upgrade
// writes the valid-contents byte itself, else 0.
std::uint32_t FirstFileAddress(const ImageFamily& family);

// Writes the S-record file of the image. False when the stream failed.
bool WriteFirmwareFile(std::ostream& out, const FirmwareSpec& spec);

// The EEPROM of the family's default simulated board: the layout above with the patch version
// 01-02-00, the serial number given, and the rest blank.
std::vector<std::uint8_t> BuildEepromImage(const ImageFamily& family,
                                           std::u16string_view serial = u"SIM0001");

// "01-02-00" into three bytes (hexadecimal pairs), or nothing.
std::optional<std::array<std::uint8_t, 3>> ParsePatchVersion(std::string_view text);

}  // namespace tools
