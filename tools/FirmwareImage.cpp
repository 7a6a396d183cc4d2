// SPDX-License-Identifier: MIT
#include "tools/FirmwareImage.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <random>
#include <span>

#include "tools/S37Writer.h"

namespace tools {

namespace {

// Builds synthetic firmware files and board EEPROM contents for a fixed table of chip families. A
// caller looks a family up by name, fills a spec and has CheckFirmwareSpec accept it; the build
// and write steps rely on those limits and do not test them again. BuildFirmwareImage lays the
// shared header into a blank buffer, then applies family-specific bytes, pseudo-random code and an
// optional signature, and WriteFirmwareFile cuts the result into S-records. BuildEepromImage uses
// the same header code for a board's memory, so files and boards agree on where each field lies.
constexpr std::uint8_t kValidMarker = 0x4C;
constexpr std::uint8_t kBlank = 0xFF;
// The explicit length keeps the closing NUL, which a view made from the literal alone would drop:
// 12 characters and the NUL make 13 bytes.
constexpr std::string_view kFullFirmwareSignature{"(C) VELISANT\0", 13};
constexpr std::uint16_t kStorageSize = 64;
constexpr std::size_t kStorageReserve = kStorageSize + 4;
constexpr std::uint16_t kPatchLimit = 0x4000;
constexpr std::size_t kInfoTextAddress = 0x60;
constexpr std::size_t kSerialAddress = 0xA0;
constexpr std::size_t kVersionBlockAddress = 0x1C0;
constexpr std::size_t kDefaultPatchCode = 4096;
constexpr std::size_t kSignatureBytes = 3;
constexpr std::array<std::uint8_t, 3> kBoardPatchVersion{0x01, 0x02, 0x00};

// One row per EEPROM-based family, in the simulator's order.
const std::array<ImageFamily, 5>& Families() {
    // Static storage keeps the rows at fixed addresses, so the pointers FindImageFamily hands out
    // stay valid after it returns.
    static const std::array<ImageFamily, 5> families{{
        {"vx3140", 0x0001, 0x2000, 0x04, "VX3140", false, false, '1', {"00.33"}, true},
        {"vx441x", 0x0002, 0x20000, 0x20, "VX4410", true, true, '2', {"00.15"}, false},
        {"vx447x",
         0x0003,
         0x20000,
         0x20,
         "VX4470",
         true,
         true,
         '3',
         {"00.16", "00.15", "00.07", "00.06"},
         false},
        {"vx446x", 0x0004, 0x2000, 0x20, "VX4460", true, false, '5', {"01.02"}, true},
        {"vx455x", 0x0005, 0x20000, 0x20, "VX4550", true, true, '7', {"00.20"}, false},
    }};
    return families;
}

// Stores the low byte first: 0x01C0 becomes C0 01. The caller must make sure that at + 1 lies
// inside the image.
void PutWord(std::vector<std::uint8_t>& image, std::size_t at, std::uint16_t value) {
    image[at] = static_cast<std::uint8_t>(value);
    image[at + 1] = static_cast<std::uint8_t>(value >> 8U);
}

// Overwrites bytes in place and never grows the image, so the text must fit behind the given
// address. No terminator is added.
void PutText(std::vector<std::uint8_t>& image, std::size_t at, std::string_view text) {
    std::copy(text.begin(), text.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

std::uint8_t SizeCode(std::size_t eepromSize) {
    // The code is the base-2 logarithm of the size in 256-byte units: 0x2000 gives 0x20 units and
    // code 5, 0x20000 gives 0x200 units and code 9. Sizes below 256 would wrap to 0xFF;
    // CheckFirmwareSpec starts at 2048.
    return static_cast<std::uint8_t>(std::bit_width(eepromSize >> 8U) - 1);
}

// The serial number's string descriptor: length, type 3, the characters little-endian.
void PutSerialDescriptor(std::vector<std::uint8_t>& image, std::size_t at,
                         std::u16string_view serial) {
    // The length counts its own two bytes as well: 40 characters give 82, the room
    // CheckFirmwareSpec sets aside for a descriptor.
    image[at] = static_cast<std::uint8_t>(2 + 2 * serial.size());
    image[at + 1] = 3;
    for (std::size_t i = 0; i < serial.size(); ++i) {
        PutWord(image, at + 2 + 2 * i, serial[i]);
    }
}

struct Layout {
    std::size_t eepromSize;
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::uint16_t revisionId;
    std::uint8_t layoutVersion;
    // Only a view: the string behind it must outlive the Layout.
    std::u16string_view serial;
    std::size_t serialAddress;
    std::string infoText;
    std::array<std::uint8_t, 3> patchVersion;
};

// Everything below the version block's code: marker, size code, storage size, pointers, the
// layout fields, the information text and the serial number.
void PutHeader(std::vector<std::uint8_t>& image, const ImageFamily& family, const Layout& l) {
    image[0] = kValidMarker;
    image[1] = SizeCode(l.eepromSize);
    if (family.storageArea) {
        PutWord(image, 5, kStorageSize);
    }
    // The NUL separates the information text from the chip name that follows it; PutText copies
    // both, NUL included, because the string carries its length.
    const std::string text = l.infoText + '\0' + std::string(family.chipName);
    PutText(image, kInfoTextAddress, text);
    PutWord(image, family.infoPointerAddress, kInfoTextAddress);
    image[41] = family.lowerCaseLayout ? 's' : 'S';
    image[42] = l.layoutVersion;
    image[43] = 0x01;
    PutWord(image, 44, l.vendorId);
    PutWord(image, 46, l.productId);
    PutWord(image, 48, l.revisionId);
    PutWord(image, 56, static_cast<std::uint16_t>(l.serialAddress));
    PutSerialDescriptor(image, l.serialAddress, l.serial);
    if (family.patchRecord) {
        // Byte 20, between these two words, is left to the callers, since its value depends on the
        // kind of image.
        PutWord(image, 15, kPatchLimit);
        PutWord(image, 21, kVersionBlockAddress);
        std::copy(l.patchVersion.begin(), l.patchVersion.end(),
                  image.begin() + kVersionBlockAddress);
    }
}

std::size_t CodeBytes(const FirmwareSpec& spec, std::size_t eepromSize) {
    if (spec.codeBytes.has_value()) {
        return *spec.codeBytes;
    }
    if (spec.kind == FirmwareKind::kPatch) {
        return kDefaultPatchCode;
    }
    // Fills the EEPROM up to the storage reserve, with room for a signature whether or not one is
    // written. For 0x2000 bytes that is 8192 - 68 - 3 - 448 - 3 = 7670, so code and signature end
    // at 8124, exactly where the reserve begins. The size must be checked first, as a small one
    // would wrap this unsigned subtraction.
    return eepromSize - kStorageReserve - kSignatureBytes - kVersionBlockAddress - 3;
}

// A VX441x full firmware is known by its VELISANT signature; a signature record would make it a
// patch.
bool IsVx441xFullFirmware(const FirmwareSpec& spec) {
    return spec.family->name == "vx441x" && spec.kind == FirmwareKind::kFull;
}

bool HasSignatureRecord(const FirmwareSpec& spec) {
    return spec.signatureRecord && !IsVx441xFullFirmware(spec);
}

std::string InfoText(const FirmwareSpec& spec) {
    const std::string generation =
        spec.generation.empty() ? std::string(spec.family->generations.front()) : spec.generation;
    char version[16];
    std::snprintf(version, sizeof version, "%02X-%02X-%02X", spec.patchVersion[0],
                  spec.patchVersion[1], spec.patchVersion[2]);
    return std::string(spec.family->chipName) + " firmware " + generation +
           (spec.kind == FirmwareKind::kFull ? " full image " : " patch ") + version +
           " (generated)";
}

// A VX3140 file may not hold the valid-contents marker 0x4C at the EEPROM's marker positions
// (an address 1 past a multiple of 32, and 0x20): patch application refuses such a file.
void AvoidValidMarkers(std::vector<std::uint8_t>& image) {
    // Starts at 1 because byte 0 must keep its marker. A 0x4C at 33 or 65, for example, becomes
    // 0x4D, while one at 34 stays.
    for (std::size_t at = 1; at < image.size(); ++at) {
        if (image[at] == kValidMarker && (at % 32 == 1 || at == 0x20)) {
            image[at] = kValidMarker + 1;
        }
    }
}

}  // namespace

// Files for the VX3140 and VX446x leave byte 0 alone: their upgrade writes it last itself.
std::uint32_t FirstFileAddress(const ImageFamily& family) {
    return family.lowerCaseLayout ? 1U : 0U;
}

const ImageFamily* FindImageFamily(std::string_view name) {
    for (const ImageFamily& family : Families()) {
        // Only the caller's characters are lowered, so names in the table must be lower case.
        // Lengths must match too: "VX441X" finds vx441x, "vx44" finds nothing.
        if (std::equal(
                name.begin(), name.end(), family.name.begin(), family.name.end(),
                [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
            return &family;
        }
    }
    return nullptr;
}

std::string ImageFamilyList(bool firmwareOnly) {
    std::string list;
    for (const ImageFamily& family : Families()) {
        if (!firmwareOnly || family.signatureCode != 0) {
            list += (list.empty() ? "" : ", ") + std::string(family.name);
        }
    }
    return list;
}

std::optional<std::string> CheckFirmwareSpec(const FirmwareSpec& spec) {
    // Must come first, because the later checks dereference the family.
    if (spec.family == nullptr || spec.family->signatureCode == 0) {
        return "firmware files are made for " + ImageFamilyList(true);
    }
    const auto& generations = spec.family->generations;
    if (!spec.generation.empty() &&
        std::find(generations.begin(), generations.end(), spec.generation) == generations.end()) {
        std::string list;
        for (std::string_view g : generations) {
            list += (list.empty() ? "" : ", ") + std::string(g);
        }
        return std::string(spec.family->name) + " firmware is one of " + list;
    }
    const std::size_t eepromSize = spec.eepromSize.value_or(spec.family->eepromSize);
    // Also guards the subtractions in CodeBytes and below, which would wrap for a tiny size.
    if (!std::has_single_bit(eepromSize) || eepromSize < 0x800 || eepromSize > 0x20000) {
        return "the EEPROM size must be a power of two from 2048 to 131072";
    }
    if (spec.serialTemplate.empty() || spec.serialTemplate.size() > 40) {
        return "the serial number template must have 1 to 40 characters";
    }
    // The upper bound leaves room for the longest descriptor, 82 bytes, whatever the template's
    // actual length: 0x1C0 - 82 = 0x16E.
    if (spec.serialAddress < 0x60 + 48 || spec.serialAddress + 82 > kVersionBlockAddress) {
        return "the serial number's descriptor must lie from 0x90 to 0x16E";
    }
    // A default patch in a 2048-byte EEPROM is refused here: 448 + 3 + 4096 + 3 = 4550, but only
    // 1980 bytes lie below the reserve.
    const std::size_t end = kVersionBlockAddress + 3 + CodeBytes(spec, eepromSize) +
                            (HasSignatureRecord(spec) ? kSignatureBytes : 0);
    if (end > eepromSize - kStorageReserve) {
        return "the code does not fit below the EEPROM's storage area";
    }
    // Zero would keep the loop in WriteFirmwareFile from advancing. An S3 record's one-byte count
    // also covers four address bytes and a checksum, so 250 data bytes bring it to 255.
    if (spec.recordSize < 1 || spec.recordSize > 250) {
        return "the record size must be 1 to 250";
    }
    if (spec.firstAddress.value_or(0) >= kVersionBlockAddress) {
        return "the first address must lie below the version block (0x1C0)";
    }
    return std::nullopt;
}

// Expects a spec that CheckFirmwareSpec accepted. Later steps overwrite what earlier ones wrote,
// so their order matters.
FirmwareImage BuildFirmwareImage(const FirmwareSpec& spec) {
    const ImageFamily& family = *spec.family;
    const std::size_t eepromSize = spec.eepromSize.value_or(family.eepromSize);
    const std::size_t codeEnd = kVersionBlockAddress + 3 + CodeBytes(spec, eepromSize);
    FirmwareImage result;
    std::vector<std::uint8_t>& image = result.bytes;
    // Even with no code bytes the buffer reaches 0x1C3, past the last header field. Bytes not set
    // below stay 0xFF.
    image.assign(codeEnd, kBlank);
    const Layout layout{
        eepromSize,         spec.vendorId,      spec.productId.value_or(family.productId),
        spec.revisionId,    spec.layoutVersion, spec.serialTemplate,
        spec.serialAddress, InfoText(spec),     spec.patchVersion};
    PutHeader(image, family, layout);
    if (IsVx441xFullFirmware(spec)) {
        // Covers bytes 2 to 14 and so replaces the storage size PutHeader put at 5; it has to
        // follow that call. The patch limit at 15 is untouched.
        PutText(image, 2, kFullFirmwareSignature);
    }
    if (family.patchRecord) {
        // Only a VX441x full firmware replaces the chip's code; the other files patch it.
        image[20] = IsVx441xFullFirmware(spec) ? 0 : 'P';
    }
    if (family.lowerCaseLayout) {
        // The serial number in these files is a template: not programmed yet.
        image[43] = 0x00;
    }
    // An explicit status comes last so that it wins over both the header's 1 and the template's 0.
    if (spec.applicationStatus.has_value()) {
        image[43] = *spec.applicationStatus;
    }
    // The generator's sequence is fixed by the C++ standard, so one seed gives the same code on
    // each platform. One draw per byte makes shorter code a prefix of longer code from the same
    // seed.
    std::mt19937 random(spec.seed);
    for (std::size_t i = kVersionBlockAddress + 3; i < codeEnd; ++i) {
        image[i] = static_cast<std::uint8_t>(random());
    }
    // Runs after the random fill, which can produce 0x4C at a marker position.
    if (family.name == "vx3140") {
        AvoidValidMarkers(image);
    }
    if (HasSignatureRecord(spec)) {
        // Taken before the three bytes are appended, so it points at the first of them.
        result.signatureAddress = static_cast<std::uint32_t>(codeEnd);
        image.push_back('V');
        image.push_back('X');
        image.push_back(static_cast<std::uint8_t>(family.signatureCode));
    }
    return result;
}

bool WriteFirmwareFile(std::ostream& out, const FirmwareSpec& spec) {
    const FirmwareImage image = BuildFirmwareImage(spec);
    // Stops the data records at the signature, which then gets a record of its own instead of
    // being joined to the last code bytes.
    const std::size_t dataEnd = image.signatureAddress.value_or(image.bytes.size());
    const std::span<const std::uint8_t> all(image.bytes);
    for (std::size_t at = spec.firstAddress.value_or(FirstFileAddress(*spec.family));
         at < dataEnd && out; at += spec.recordSize) {
        // The last record may be shorter: with data ending at 4547 and 32-byte records from 0, the
        // one at 4544 holds 3 bytes.
        const std::size_t n = std::min(spec.recordSize, dataEnd - at);
        out << FormatS3Record(static_cast<std::uint32_t>(at), all.subspan(at, n));
    }
    if (image.signatureAddress.has_value()) {
        out << FormatS3Record(*image.signatureAddress, all.subspan(dataEnd));
    }
    out << FormatS7Record();
    // Pushes buffered output through before the stream's state is read, so a write error that
    // shows up only then still returns false.
    out.flush();
    return static_cast<bool>(out);
}

// Returns the full EEPROM with a valid marker and header but no code; the rest stays 0xFF. The
// serial is not checked here: at 0xA0, 40 characters end before 0xF2.
std::vector<std::uint8_t> BuildEepromImage(const ImageFamily& family, std::u16string_view serial) {
    std::vector<std::uint8_t> image(family.eepromSize, kBlank);
    const Layout layout{family.eepromSize,
                        0x1209,
                        family.productId,
                        0x0100,
                        3,
                        serial,
                        kSerialAddress,
                        std::string(family.chipName) + " firmware (simulated)",
                        kBoardPatchVersion};
    PutHeader(image, family, layout);
    if (family.patchRecord) {
        image[20] = 'P';
    }
    return image;
}

std::optional<std::array<std::uint8_t, 3>> ParsePatchVersion(std::string_view text) {
    std::array<std::uint8_t, 3> version{};
    if (text.size() != 8 || text[2] != '-' || text[5] != '-') {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string_view pair = text.substr(i * 3, 2);
        // Checking both digits first keeps std::stoi from throwing, and from accepting a sign or a
        // leading space as in "+1". Digits of either case pass.
        if (!std::all_of(pair.begin(), pair.end(),
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
            return std::nullopt;
        }
        version[i] = static_cast<std::uint8_t>(std::stoi(std::string(pair), nullptr, 16));
    }
    return version;
}

}  // namespace tools
