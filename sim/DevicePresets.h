// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Result.h"
#include "sim/SfsBuilder.h"
#include "sim/SimDevice.h"
#include "sim/Vx3140Firmware.h"

// Ready-made simulated devices, one default per chip family, each presenting the interface,
// identifiers, strings and signature by which the library recognizes that family. All use the
// test vendor ID 0x1209.
namespace sim {

enum class Family {
    kVx3140,
    kVx441x,
    kVx447x,
    kVx446x,
    kVx455x,
    kVx6620,
};

inline constexpr std::uint16_t kSimVendorId = 0x1209;
inline constexpr std::uint16_t kDefaultVersion = 0x0100;
inline constexpr std::u16string_view kSimManufacturer = u"Trelvane Simulated Devices";
inline constexpr std::u16string_view kDefaultSerial = u"SIM0001";

inline constexpr std::size_t kFamilyCount = 6;

// "vx3140", "vx441x", "vx447x", "vx446x", "vx455x", "vx6620" (any case).
Result<Family> FamilyFromName(std::string_view name);
std::string_view FamilyName(Family family);

// Every family's name, in table order, joined by ", ".
std::string FamilyList();

// The family's USB product ID (0x0001 to 0x0006 in the order above), signature string and
// default EEPROM size (0 for the VX6620, which has none).
std::uint16_t DefaultProductId(Family family);
std::u16string DefaultSignature(Family family);
std::size_t DefaultEepromSize(Family family);

// The firmware generations a family's simulated chip can run ("00.06", "00.07", "00.15",
// "00.16" for the VX447x), its default first; empty for families without a choice.
std::vector<std::string_view> FirmwareGenerations(Family family);

// Further HID interfaces a device may carry besides the one the library talks through.
enum class ExtraInterface {
    kVendor,     // a vendor-defined collection (usage page 0xFF00)
    kUnmatched,  // a consumer-control collection whose report lengths match no chip family
};

// What the EEPROM holds when the device arrives.
enum class EepromState {
    kValid,     // a programmed board's image (see MakePresetDevice)
    kBlank,     // all 0xFF, writable
    kAbsent,    // no EEPROM: reads 0xFF, writes change nothing
    kReadOnly,  // a programmed image that writes do not change
};

struct PresetOptions {
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> productId;
    std::optional<std::uint16_t> version;
    std::optional<std::u16string> manufacturer;
    std::optional<std::u16string> product;
    std::optional<std::u16string> serialNumber;
    // A device without a serial number: its serial-number string answers with the language
    // identifier 0x0409, and its EEPROM holds no serial-number descriptor (the pointer at bytes
    // 56-57 is 0). It takes the place of serialNumber.
    bool serialLangId = false;
    bool noSignature = false;                 // the device lacks string 41
    std::optional<std::u16string> signature;  // replaces the family's signature text
    std::optional<std::size_t> eepromSize;    // bytes; ignored by the VX6620
    EepromState eepromState = EepromState::kValid;
    // The size code the firmware records for its EEPROM; none: the EEPROM's own.
    std::optional<std::uint8_t> firmwareSizeCode;
    // The firmware generation (one of FirmwareGenerations); none: the family's default.
    std::optional<std::string> firmware;
    // The chip revision a VX441x reports (below 3: an old revision); none: 5.
    std::optional<std::uint8_t> revision;
    // VX3140: how its EEPROM loader misbehaves, and chip memory whose loader scratch area
    // (0x0F30-0x0F37) cannot be cleared.
    LoaderFault loaderFault = LoaderFault::kNone;
    bool scratchStuck = false;
    // VX6620: its flash size in bytes (a power of two, 64 KiB to 16 MiB; none: 4 MiB), the
    // firmware version its flash carries (none: 3.2.0.1), the polls that see no reply before
    // it is ready, the largest tunnel buffer its firmware takes (none: 4096), a block whose
    // erase fails and leaves it unchanged, the JEDEC identifier it reports (none: its flash
    // part's), and a firmware without SPI memory access.
    std::optional<std::size_t> flashSize;
    std::optional<FirmwareVersion> firmwareVersion;
    unsigned replyPolls = 0;
    std::optional<std::uint32_t> maxTunnelBuffer;
    std::optional<std::uint32_t> failingEraseBlock;
    std::optional<std::uint32_t> jedecId;
    bool noSpiMemory = false;
    // VX6620: a firmware without I2C tunnelling; the I2C address of the VX441x codec behind its
    // bridge (none: 0x14), or no codec; a codec whose identification register 0x1001 reads
    // 0x01; the reads of the codec's control register that find a transfer running (none: 1),
    // or a transfer that never ends; write protection that comes back on by itself after that
    // many flash commits.
    bool noI2c = false;
    std::optional<std::uint8_t> codecAddress;
    bool noCodec = false;
    bool codecWrongId = false;
    std::optional<unsigned> codecBusyPolls;
    bool codecStuckBusy = false;
    std::optional<unsigned> protectAfterCommits;
    std::vector<ExtraInterface> extraInterfaces;
    std::size_t foreignReportsBeforeAnswer = 0;
    SimDevice::Duration latency{0};
    SimDevice::Duration answerDelay{0};  // every answer arrives this long after its request
};

// The family's default device, changed by the options. The EEPROM-based families come with
// their memory firmware (a MemoryFirmware; a Vx441xFirmware for the VX441x family). Their
// EEPROM holds a programmed board's image: the valid-contents marker 0x4C and the size code in
// bytes 0 and 1, the storage size (64 bytes, not on the VX3140) at 5, the pointer to a firmware
// information text at 0x60 (followed by the chip's name, "VX4410"), the layout fields
// (signature "S", on the VX3140 and VX446x "s", version 3, application status 1, the USB
// identifiers) and the serial
// number's string descriptor at 0xA0; on the VX441x family also the patch limit 0x4000 at 15
// and the patch record (marker "P" at 20, pointer at 21) whose version block at 0x1C0 holds the
// patch version 01-02-00. The rest is blank. Their register space holds the firmware version,
// the patch version 01-02-00 (the VX441x family's firmware takes it from the EEPROM instead),
// the firmware's own record of the EEPROM size code, the chip's variant, the configuration
// byte at 0x4C (1 on the VX441x family, else 0) and, on the VX441x, revision 5 (a "Q7" chip).
// The VX6620 comes with its command firmware (a Vx6620Firmware) and a flash holding a new
// board's SFS (DefaultFlashSpec of its size, carrying its firmware version); the EEPROM of the
// codec behind its I2C bridge holds the image a VX441x board's EEPROM holds (with the VX441x's
// USB identifiers and the board's serial number).
std::shared_ptr<SimDevice> MakePresetDevice(Family family, const PresetOptions& options = {});

}  // namespace sim
