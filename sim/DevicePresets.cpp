// SPDX-License-Identifier: MIT
#include "sim/DevicePresets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <span>

#include "sim/MemoryFirmware.h"
#include "sim/ReportDescriptorWriter.h"
#include "sim/Vx3140Firmware.h"
#include "sim/Vx441xFirmware.h"
#include "sim/Vx6620Firmware.h"

namespace sim {

namespace {

constexpr std::uint16_t kConsumerPage = 0x000C;
constexpr std::uint16_t kVendorPage = 0xFF00;
constexpr std::uint16_t kCollectionUsage = 0x0001;

constexpr std::uint8_t kValidEepromMarker = 0x4C;
constexpr std::uint32_t kFirmwareVersionAddress = 0x1001;
constexpr std::uint32_t kVariantRegister = 0x1005;
constexpr std::uint32_t kConfigurationRegister = 0x4C;

// A report of the chip's own besides the buttons (memory requests and answers, the I2C tunnel,
// the VX6620's command frames): vendor-defined bytes after the report ID, behind constant
// padding bytes where the chip leaves bytes unused.
struct ValueReport {
    bool input;  // input report; otherwise output report
    std::uint8_t reportId;
    std::uint8_t paddingBytes;
    std::uint16_t dataBytes;
};

// Framing 0: a request of up to 5 bytes (command, address, payload, checksum), an answer of 2.
constexpr std::array<ValueReport, 2> kFraming0Reports{{
    {false, kFraming0RequestId, 0, 5},
    {true, kFraming0AnswerId, 0, 2},
}};
// Framing 1: a request of a 4-byte header and up to 32 bytes, an answer of up to 32; the I2C
// tunnel alike (a 4-byte header and up to 32 bytes, answered with up to 32).
constexpr std::array<ValueReport, 4> kFraming1Reports{{
    {false, kFraming1RequestId, 0, 36},
    {true, kFraming1AnswerId, 0, 32},
    {false, kI2cRequestId, 0, 36},
    {true, kI2cAnswerId, 0, 32},
}};
// VX6620: the command frame after a zero byte. Input report 1 is also the first button report,
// whose button byte stands where the output report has its zero byte.
constexpr std::array<ValueReport, 2> kVx6620Reports{{
    {false, kCommandReportId, 1, kCommandFrameBytes},
    {true, kCommandReportId, 0, kCommandFrameBytes},
}};

// What sets one family's default device apart.
struct FamilyRow {
    Family family;
    std::string_view name;
    std::uint16_t productId;
    std::u16string_view product;
    std::u16string_view signature;
    std::size_t eepromSize;
    std::optional<MemoryFraming> framing;           // none: no memory firmware
    std::span<const ValueReport> valueReports;      // the chip's reports besides the buttons
    std::optional<std::uint32_t> sizeCodeRegister;  // where the firmware records the size code
    std::optional<std::array<std::uint8_t, 4>> firmwareVersion;  // at kFirmwareVersionAddress
    std::uint32_t patchVersionRegister;  // where the firmware keeps its 3-byte patch version
    std::uint32_t infoPointerAddress;    // EEPROM address of the firmware information pointer
    std::string_view chipName;           // "VX4410": follows the firmware information text
    std::optional<std::uint32_t> revisionRegister;  // where the chip reports its revision
    std::uint8_t revision;
    std::uint8_t variant;        // the chip variant register's value
    std::uint8_t configuration;  // the firmware's configuration byte (register 0x4C)
};

// One row per chip family, in the order of Family. Firmware versions are stored as two
// little-endian words: 15 00 00 00 reads 00.15.00.00.
constexpr std::array<FamilyRow, kFamilyCount> kFamilies{{
    {.family = Family::kVx3140,
     .name = "vx3140",
     .productId = 0x0001,
     .product = u"VX3140 USB Audio (simulated)",
     .signature = u"MOR_V033-SIM3140",
     .eepromSize = 0x2000,
     .framing = MemoryFraming::kFraming0,
     .valueReports = kFraming0Reports,
     .sizeCodeRegister = std::nullopt,
     .firmwareVersion = std::nullopt,
     .patchVersionRegister = 0x166E,
     .infoPointerAddress = 0x04,
     .chipName = "VX3140",
     .revisionRegister = std::nullopt,
     .revision = 0,
     .variant = 0,
     .configuration = 0},
    {.family = Family::kVx441x,
     .name = "vx441x",
     .productId = 0x0002,
     .product = u"VX441x USB Audio (simulated)",
     .signature = u"PELO_4410-SIM",
     .eepromSize = 0x20000,
     .framing = MemoryFraming::kFraming1,
     .valueReports = kFraming1Reports,
     .sizeCodeRegister = 0x1293,
     .firmwareVersion = std::array<std::uint8_t, 4>{0x15, 0x00, 0x00, 0x00},
     .patchVersionRegister = 0x1584,
     .infoPointerAddress = 0x20,
     .chipName = "VX4410",
     .revisionRegister = 0x4B8,
     .revision = 5,
     .variant = 0,
     .configuration = 1},
    {.family = Family::kVx447x,
     .name = "vx447x",
     .productId = 0x0003,
     .product = u"VX447x USB Audio (simulated)",
     .signature = u"MORQ_4470-SIM",
     .eepromSize = 0x20000,
     .framing = MemoryFraming::kFraming1,
     .valueReports = kFraming1Reports,
     .sizeCodeRegister = 0x123B,
     .firmwareVersion = std::array<std::uint8_t, 4>{0x16, 0x00, 0x00, 0x00},
     .patchVersionRegister = 0x155F,
     .infoPointerAddress = 0x20,
     .chipName = "VX4470",
     .revisionRegister = std::nullopt,
     .revision = 0,
     .variant = 2,
     .configuration = 1},
    {.family = Family::kVx446x,
     .name = "vx446x",
     .productId = 0x0004,
     .product = u"VX446x USB Audio (simulated)",
     .signature = u"WUNA_4460-SIM",
     .eepromSize = 0x2000,
     .framing = MemoryFraming::kFraming0,
     .valueReports = kFraming0Reports,
     .sizeCodeRegister = 0x149B,
     .firmwareVersion = std::array<std::uint8_t, 4>{0x02, 0x01, 0x00, 0x00},
     .patchVersionRegister = 0x1699,
     .infoPointerAddress = 0x20,
     .chipName = "VX4460",
     .revisionRegister = std::nullopt,
     .revision = 0,
     .variant = 5,
     .configuration = 0},
    {.family = Family::kVx455x,
     .name = "vx455x",
     .productId = 0x0005,
     .product = u"VX455x USB Audio (simulated)",
     .signature = u"DALVINE_4550-SIM",
     .eepromSize = 0x20000,
     .framing = MemoryFraming::kFraming1,
     .valueReports = kFraming1Reports,
     .sizeCodeRegister = 0x1283,
     .firmwareVersion = std::array<std::uint8_t, 4>{0x20, 0x00, 0x00, 0x00},
     .patchVersionRegister = 0x1613,
     .infoPointerAddress = 0x20,
     .chipName = "VX4550",
     .revisionRegister = std::nullopt,
     .revision = 0,
     .variant = 0,
     .configuration = 1},
    {.family = Family::kVx6620,
     .name = "vx6620",
     .productId = 0x0006,
     .product = u"VX6620 USB Audio (simulated)",
     .signature = u"VESK-6620-SIM",
     .eepromSize = 0,
     .framing = std::nullopt,
     .valueReports = kVx6620Reports,
     .sizeCodeRegister = std::nullopt,
     .firmwareVersion = std::nullopt,
     .patchVersionRegister = 0x0000,
     .infoPointerAddress = 0x00,
     .chipName = "VX6620",
     .revisionRegister = std::nullopt,
     .revision = 0,
     .variant = 0,
     .configuration = 0},
}};

static_assert(
    [] {
        for (std::size_t i = 0; i < kFamilies.size(); ++i) {
            if (static_cast<std::size_t>(kFamilies[i].family) != i) {
                return false;
            }
        }
        return true;
    }(),
    "one row per family, in the order of Family");

const FamilyRow& Row(Family family) {
    return kFamilies.at(static_cast<std::size_t>(family));
}

// The firmware generations a chip family ships with: the version block the firmware reports and
// where it keeps its patch version. The first row of a family is its default.
struct FirmwareGeneration {
    Family family;
    std::string_view name;
    std::array<std::uint8_t, 4> version;  // at kFirmwareVersionAddress
    std::uint32_t patchVersionRegister;
};

constexpr std::array<FirmwareGeneration, 6> kGenerations{{
    {Family::kVx441x, "00.15", {0x15, 0x00, 0x00, 0x00}, 0x1584},
    {Family::kVx447x, "00.16", {0x16, 0x00, 0x00, 0x00}, 0x155F},
    {Family::kVx447x, "00.15", {0x15, 0x00, 0x00, 0x00}, 0x155F},
    {Family::kVx447x, "00.07", {0x07, 0x00, 0x00, 0x00}, 0x153A},
    {Family::kVx447x, "00.06", {0x06, 0x00, 0x00, 0x00}, 0x155F},
    {Family::kVx455x, "00.20", {0x20, 0x00, 0x00, 0x00}, 0x1613},
}};

const FirmwareGeneration* FindGeneration(Family family, std::optional<std::string_view> name) {
    for (const FirmwareGeneration& generation : kGenerations) {
        if (generation.family == family && (!name.has_value() || generation.name == *name)) {
            return &generation;
        }
    }
    return nullptr;
}

// The consumer-control collection the library talks through: the button reports, then the
// chip's own reports, vendor-defined bytes on a usage page of their own.
std::vector<std::uint8_t> MainDescriptor(const FamilyRow& row) {
    ReportDescriptorWriter d;
    d.UsagePage(kConsumerPage).Usage(kCollectionUsage).Collection(kApplicationCollection);
    d.LogicalRange(0, 1).ReportSize(1);
    for (const ButtonReport& button : kButtonReports) {
        d.ReportId(button.reportId).ReportCount(button.buttons);
        d.UsageRange(button.firstUsage,
                     static_cast<std::uint16_t>(button.firstUsage + button.buttons - 1));
        d.Input(kDataVariable).ReportCount(8U - button.buttons).Input(kConstantField);
    }
    d.Push().UsagePage(kVendorPage).LogicalRange(0, 0xFF).ReportSize(8);
    std::uint16_t usage = 1;
    for (const ValueReport& report : row.valueReports) {
        d.ReportId(report.reportId);
        if (report.paddingBytes > 0) {
            d.ReportCount(report.paddingBytes);
            report.input ? d.Input(kConstantField) : d.Output(kConstantField);
        }
        d.ReportCount(report.dataBytes).Usage(usage++);
        report.input ? d.Input(kDataVariable) : d.Output(kDataVariable);
    }
    d.Pop().EndCollection();
    return d.Bytes();
}

std::vector<std::uint8_t> ExtraDescriptor(ExtraInterface extra) {
    ReportDescriptorWriter d;
    if (extra == ExtraInterface::kVendor) {
        // 64 bytes each way, without report IDs.
        d.UsagePage(kVendorPage).Usage(kCollectionUsage).Collection(kApplicationCollection);
        d.LogicalRange(0, 0xFF).ReportSize(8).ReportCount(64);
        d.Usage(1).Input(kDataVariable).Usage(2).Output(kDataVariable);
    } else {
        // Media keys only: 24 one-bit buttons (Play to the 24th usage after it), no report ID,
        // no output report.
        constexpr std::uint16_t kPlay = 0x00B0;
        constexpr std::uint16_t kKeys = 24;
        d.UsagePage(kConsumerPage).Usage(kCollectionUsage).Collection(kApplicationCollection);
        d.LogicalRange(0, 1).ReportSize(1).ReportCount(kKeys);
        d.UsageRange(kPlay, kPlay + kKeys - 1).Input(kDataVariable);
    }
    d.EndCollection();
    return d.Bytes();
}

std::vector<InterfaceDescription> Interfaces(const FamilyRow& row, const PresetOptions& options) {
    const platform::HidAttributes attributes{
        .vendorId = options.vendorId.value_or(kSimVendorId),
        .productId = options.productId.value_or(row.productId),
        .versionNumber = options.version.value_or(kDefaultVersion),
    };
    std::vector<InterfaceDescription> interfaces{{attributes, MainDescriptor(row)}};
    for (ExtraInterface extra : options.extraInterfaces) {
        interfaces.push_back({attributes, ExtraDescriptor(extra)});
    }
    return interfaces;
}

// The serial number the board keeps in its EEPROM; empty for a board that keeps none.
std::u16string EepromSerial(const PresetOptions& options) {
    if (options.serialLangId) {
        return {};
    }
    return options.serialNumber.value_or(std::u16string(kDefaultSerial));
}

UsbStrings Strings(const FamilyRow& row, const PresetOptions& options) {
    constexpr char16_t kEnglishLanguageId = 0x0409;
    UsbStrings strings{
        .manufacturer = options.manufacturer.value_or(std::u16string(kSimManufacturer)),
        .product = options.product.value_or(std::u16string(row.product)),
        .serialNumber =
            options.serialLangId ? std::u16string(1, kEnglishLanguageId) : EepromSerial(options),
        .signature = std::nullopt,
    };
    if (!options.noSignature) {
        strings.signature = options.signature.value_or(std::u16string(row.signature));
    }
    return strings;
}

// Where the preset EEPROM image keeps its texts.
constexpr std::size_t kInfoTextAddress = 0x60;
constexpr std::size_t kSerialAddress = 0xA0;
constexpr std::uint16_t kStorageSize = 64;
constexpr std::array<std::uint8_t, 3> kPatchVersion{0x01, 0x02, 0x00};
// VX441x family: the patch record (marker "P" at 20, pointer at 21-22) leads to the version
// block; bytes 15-16 hold the limit below which an old-revision chip takes patches.
constexpr std::size_t kVersionBlockAddress = 0x1C0;
constexpr std::uint16_t kPatchLimit = 0x4000;

void PutWord(std::span<std::uint8_t> memory, std::size_t at, std::uint16_t value) {
    memory[at] = static_cast<std::uint8_t>(value);
    memory[at + 1] = static_cast<std::uint8_t>(value >> 8U);
}

// A USB string descriptor: length, type 3, the characters little-endian. Nothing (and 0) when
// it does not fit below `end`.
std::uint16_t PutStringDescriptor(std::span<std::uint8_t> memory, std::size_t at, std::size_t end,
                                  std::u16string_view text) {
    const std::size_t length = 2 + 2 * text.size();
    if (text.empty() || at + length > std::min(end, memory.size())) {
        return 0;
    }
    memory[at] = static_cast<std::uint8_t>(length);
    memory[at + 1] = 3;
    for (std::size_t i = 0; i < text.size(); ++i) {
        PutWord(memory, at + 2 + 2 * i, text[i]);
    }
    return static_cast<std::uint16_t>(at);
}

// The contents a programmed board's EEPROM holds: the valid-contents marker and size code, the
// storage size (not on the VX3140), the pointer to the firmware information text (followed by
// the chip's name), the layout fields with the USB identifiers and the serial number's string
// descriptor. The storage area at the top is blank.
void FillEepromImage(std::span<std::uint8_t> e, const FamilyRow& row,
                     const platform::HidAttributes& ids, std::u16string_view serial) {
    std::fill(e.begin(), e.end(), std::uint8_t{0xFF});
    e[0] = kValidEepromMarker;
    e[1] = EepromSizeCode(e.size());
    const std::size_t top = e.size() > 4 + kStorageSize ? e.size() - 4 - kStorageSize : e.size();
    if (row.family != Family::kVx3140) {
        PutWord(e, 5, kStorageSize);
    }
    const std::string text =
        std::string(row.chipName) + " firmware (simulated)" + '\0' + std::string(row.chipName);
    if (kInfoTextAddress + text.size() <= top) {
        std::copy(text.begin(), text.end(), e.begin() + kInfoTextAddress);
        PutWord(e, row.infoPointerAddress, kInfoTextAddress);
    }
    // The VX3140 and VX446x mark their layout with a lower-case "s".
    e[41] = row.framing == MemoryFraming::kFraming0 ? 's' : 'S';
    e[42] = 3;
    e[43] = 0x01;
    PutWord(e, 44, ids.vendorId);
    PutWord(e, 46, ids.productId);
    PutWord(e, 48, ids.versionNumber);
    PutWord(e, 56, PutStringDescriptor(e, kSerialAddress, top, serial));
    if (row.framing == MemoryFraming::kFraming1 && kVersionBlockAddress + 3 <= top) {
        PutWord(e, 15, kPatchLimit);
        e[20] = 'P';
        PutWord(e, 21, kVersionBlockAddress);
        std::copy(kPatchVersion.begin(), kPatchVersion.end(), e.begin() + kVersionBlockAddress);
    }
}

void FillMemories(MemoryFirmware& device, const FamilyRow& row, const PresetOptions& options) {
    std::span<std::uint8_t> eeprom = device.Memory(0);
    std::span<std::uint8_t> registers = device.Memory(1);
    const std::uint8_t sizeCode = EepromSizeCode(eeprom.size());
    const EepromState state = options.eepromState;
    if (state == EepromState::kBlank || state == EepromState::kAbsent) {
        std::fill(eeprom.begin(), eeprom.end(), std::uint8_t{0xFF});
    } else if (eeprom.size() >= kSerialAddress) {
        FillEepromImage(eeprom, row, device.Interface(0).attributes, EepromSerial(options));
    }
    if (state == EepromState::kAbsent || state == EepromState::kReadOnly) {
        device.ProtectRange(0, 0, static_cast<std::uint32_t>(eeprom.size() - 1));
    }
    if (row.sizeCodeRegister.has_value() && *row.sizeCodeRegister < registers.size()) {
        registers[*row.sizeCodeRegister] = options.firmwareSizeCode.value_or(sizeCode);
    }
    std::optional<std::array<std::uint8_t, 4>> version = row.firmwareVersion;
    std::uint32_t patchVersionRegister = row.patchVersionRegister;
    if (const FirmwareGeneration* generation = FindGeneration(row.family, options.firmware)) {
        version = generation->version;
        patchVersionRegister = generation->patchVersionRegister;
    }
    if (version.has_value() && kFirmwareVersionAddress + version->size() <= registers.size()) {
        std::copy(version->begin(), version->end(), registers.begin() + kFirmwareVersionAddress);
    }
    if (row.revisionRegister.has_value() && *row.revisionRegister < registers.size()) {
        registers[*row.revisionRegister] = options.revision.value_or(row.revision);
    }
    if (kVariantRegister < registers.size()) {
        registers[kVariantRegister] = row.variant;
    }
    registers[kConfigurationRegister] = row.configuration;
    if (patchVersionRegister + kPatchVersion.size() <= registers.size()) {
        std::copy(kPatchVersion.begin(), kPatchVersion.end(),
                  registers.begin() + patchVersionRegister);
    }
}

// The VX6620's firmware over a flash that holds a new board's SFS.
std::shared_ptr<SimDevice> BuildVx6620(const FamilyRow& row, const PresetOptions& options) {
    Vx6620Setup setup;
    setup.flashSize = options.flashSize.value_or(kDefaultFlashSize);
    setup.defaultVersion = options.firmwareVersion.value_or(kDefaultFirmwareVersion);
    setup.jedecId = options.jedecId;
    setup.maxTunnelBuffer = options.maxTunnelBuffer.value_or(setup.maxTunnelBuffer);
    setup.replyPolls = options.replyPolls;
    setup.spiMemory = !options.noSpiMemory;
    setup.i2c = !options.noI2c;
    if (options.failingEraseBlock.has_value()) {
        setup.eraseFault = EraseFault{.block = *options.failingEraseBlock, .erasesAnyway = false};
    }
    if (options.noCodec) {
        setup.codecAddress.reset();
    } else {
        setup.codecAddress = options.codecAddress.value_or(kDefaultCodecAddress);
    }
    setup.codec.busyPolls = options.codecBusyPolls.value_or(setup.codec.busyPolls);
    setup.codec.stuckBusy = options.codecStuckBusy;
    setup.codec.wrongIdentification = options.codecWrongId;
    setup.protectAfterCommits = options.protectAfterCommits;
    auto device =
        std::make_shared<Vx6620Firmware>(Strings(row, options), Interfaces(row, options), setup);
    // The codec's EEPROM as a VX441x board's: its identifiers are the VX441x preset's.
    const FamilyRow& codecRow = Row(Family::kVx441x);
    const platform::HidAttributes codecIds{
        .vendorId = kSimVendorId,
        .productId = codecRow.productId,
        .versionNumber = kDefaultVersion,
    };
    FillEepromImage(device->Codec().Memory(0), codecRow, codecIds, EepromSerial(options));
    SfsSpec spec = DefaultFlashSpec(setup.flashSize);
    spec.firmwareVersion = setup.defaultVersion;
    const Result<std::vector<std::uint8_t>> flash = BuildFlashContents(spec, setup.flashSize);
    if (flash.Ok()) {
        std::copy(flash.Value().begin(), flash.Value().end(), device->Memory(0).begin());
    }
    return device;
}

std::shared_ptr<SimDevice> Build(const FamilyRow& row, const PresetOptions& options) {
    if (row.family == Family::kVx6620) {
        return BuildVx6620(row, options);
    }
    if (!row.framing.has_value()) {
        return std::make_shared<SimDevice>(Strings(row, options), Interfaces(row, options));
    }
    const std::size_t eepromSize = options.eepromSize.value_or(row.eepromSize);
    std::shared_ptr<MemoryFirmware> device;
    if (*row.framing == MemoryFraming::kFraming1) {
        const FirmwareGeneration* generation = FindGeneration(row.family, options.firmware);
        const Vx441xFirmwareSetup setup{
            .patchVersionRegister =
                generation != nullptr ? generation->patchVersionRegister : row.patchVersionRegister,
            .waitsForWriteCycle = row.family != Family::kVx441x,
        };
        device = std::make_shared<Vx441xFirmware>(eepromSize, Strings(row, options),
                                                  Interfaces(row, options), setup);
    } else if (row.family == Family::kVx3140) {
        device = std::make_shared<Vx3140Firmware>(eepromSize, Strings(row, options),
                                                  Interfaces(row, options), options.loaderFault);
    } else {
        device = std::make_shared<MemoryFirmware>(*row.framing, eepromSize, Strings(row, options),
                                                  Interfaces(row, options));
    }
    FillMemories(*device, row, options);
    if (options.scratchStuck) {
        // Chip memory that keeps what it holds: the loader's scratch area cannot be cleared.
        constexpr std::uint32_t kScratch = 0x0F30;
        device->Memory(1)[kScratch] = 0xA5;
        device->ProtectRange(1, kScratch, kScratch + 7);
    }
    return device;
}

}  // namespace

Result<Family> FamilyFromName(std::string_view name) {
    for (const FamilyRow& row : kFamilies) {
        if (std::equal(
                name.begin(), name.end(), row.name.begin(), row.name.end(),
                [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
            return row.family;
        }
    }
    return Error{"unknown device family \"" + std::string(name) + "\" (known: " + FamilyList() +
                 ")"};
}

std::string FamilyList() {
    std::string list;
    for (const FamilyRow& row : kFamilies) {
        list += (list.empty() ? "" : ", ") + std::string(row.name);
    }
    return list;
}

std::string_view FamilyName(Family family) {
    return Row(family).name;
}

std::uint16_t DefaultProductId(Family family) {
    return Row(family).productId;
}

std::u16string DefaultSignature(Family family) {
    return std::u16string(Row(family).signature);
}

std::size_t DefaultEepromSize(Family family) {
    return Row(family).eepromSize;
}

std::vector<std::string_view> FirmwareGenerations(Family family) {
    std::vector<std::string_view> names;
    for (const FirmwareGeneration& generation : kGenerations) {
        if (generation.family == family) {
            names.push_back(generation.name);
        }
    }
    return names;
}

std::shared_ptr<SimDevice> MakePresetDevice(Family family, const PresetOptions& options) {
    std::shared_ptr<SimDevice> device = Build(Row(family), options);
    device->SetForeignReportsBeforeAnswer(options.foreignReportsBeforeAnswer);
    device->SetLatency(options.latency);
    if (options.answerDelay > SimDevice::Duration::zero()) {
        device->DelayAnswers(std::numeric_limits<unsigned>::max(), options.answerDelay);
    }
    return device;
}

}  // namespace sim
