// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Result.h"
#include "sim/SpiFlash.h"

// SFS (VESK file system) images as the VX6620 keeps them in its flash and as upgrade files
// carry them: 4096-byte blocks, grouped in items whose first block starts with "SFS" and a kind
// letter, the item's length in blocks at offset 4 (16 bits) and, in FILE items, the file ID at
// offset 8. Blocks 0 and 1 hold the file system headers ("SFSE"), in the Tamsin or the Sable
// layout.
//
// Versions from 0x00030000 on are partitioned: the partition area starts at block 2 and holds
// one partition per header, each of `partitionBlocks` blocks:
//
//   b        ENCAPSULATION (1 block)
//   b+1...   ROM bootloader (optional), UART bootloader, I2C bootloader (BOOT, 1 block each,
//            each optional), IMAGE, CHUNK (optional), the FILE items
//   ...      PADDING up to the end of the partition
//
// followed by the protected FILE items and the END block. Header k describes partition k: its
// item location words name the IMAGE (word 1), CHUNK (word 2), UART (word 3) and I2C (word 4)
// bootloader blocks of its own partition (0: none), offset 44 names the first block of the
// area it describes (header 0: the partition area from block 2; header 1: its own partition)
// and offset 46 the last block of the partition area, and its partition mode (offset 8) is 1
// when there are two partitions. Earlier versions have one header and no partitions: the items
// follow from block 2 without ENCAPSULATION and PADDING, then the END block.
//
// The kinds of image: full (every block of the file system), complete (an earlier version, the
// file ends with the END block) and partial (a partitioned version: the headers, partition 0
// from its ENCAPSULATION to its PADDING, which stands for its whole length in one block, the
// protected files and the END block).
//
// Every block but the item headers holds pseudo-random data, a function of the seed and the
// block's place (within its partition for partition blocks, so that both partitions of a flash
// and an upgrade's partition contents agree): a block in the wrong place does not compare
// equal. PADDING and erased blocks hold 0xFF. The IMAGE item's first block carries the firmware
// version as four little-endian 32-bit numbers at kSfsImageVersionOffset.
namespace sim {

inline constexpr std::size_t kSfsBlockSize = kFlashBlockSize;
inline constexpr std::size_t kSfsMaxBlocks = 4096;
inline constexpr std::uint32_t kSfsPartitionedVersion = 0x00030000;
inline constexpr std::size_t kSfsImageVersionOffset = 16;

// Item kinds, by the little-endian value of a block's first word.
enum class SfsMagic : std::uint32_t {
    kHeader = 0x45534653,         // "SFSE"
    kFile = 0x46534653,           // "SFSF"
    kChunk = 0x48534653,          // "SFSH"
    kImage = 0x4A534653,          // "SFSJ"
    kPadding = 0x4B534653,        // "SFSK"
    kBoot = 0x4C534653,           // "SFSL"
    kEncapsulation = 0x4D534653,  // "SFSM"
    kEnd = 0x4F534653,            // "SFSO"
};

enum class SfsLayout { kTamsin, kSable };
enum class SfsKind { kFull, kComplete, kPartial };

// Four numbers, as the firmware reports its version: 3.2.0.1 is {3, 2, 0, 1}.
using FirmwareVersion = std::array<std::uint32_t, 4>;

// "3.2.0.1" (four decimal numbers) into a version, or nothing.
std::optional<FirmwareVersion> ParseFirmwareVersion(std::string_view text);
std::string FormatFirmwareVersion(const FirmwareVersion& version);

// A FILE item: its four-character ID (characters from blank to underscore) and its length.
struct SfsFile {
    std::string id;
    std::uint16_t blocks = 1;

    bool operator==(const SfsFile&) const = default;
};

// The ID word of a FILE item: character k's value minus 0x20 in the six bits from 8 + 6k;
// nothing for an ID that is not four characters from blank to underscore.
std::optional<std::uint32_t> SfsFileId(std::string_view id);

struct SfsSpec {
    SfsLayout layout = SfsLayout::kTamsin;
    std::uint32_t version = kSfsPartitionedVersion;
    std::uint32_t identification = 1;  // the header's second identification word
    SfsKind kind = SfsKind::kFull;
    unsigned headers = 2;  // 1 or 2 (two headers: two partitions)
    std::uint16_t sfsBlocks = 1024;
    std::uint16_t partitionBlocks = 128;  // partitioned versions only
    std::uint16_t imageBlocks = 48;
    std::uint16_t chunkBlocks = 8;  // 0: no CHUNK item
    bool romBootloader = false;
    bool uartBootloader = true;
    bool i2cBootloader = true;
    std::vector<SfsFile> files{{"CFG0", 2}, {"EQ01", 1}};
    std::vector<SfsFile> protectedFiles;  // partitioned versions only
    FirmwareVersion firmwareVersion{3, 2, 0, 1};
    std::uint32_t seed = 1;
};

// What a flash of `flashSize` bytes holds on a new board: a full image of min(size / 4096,
// 4096) blocks, Tamsin layout, version 0x00030000, two partitions of 128 blocks (fewer, with
// smaller items, when two of them do not fit), firmware 3.2.0.1, seed 1.
SfsSpec DefaultFlashSpec(std::size_t flashSize = kDefaultFlashSize);

// The upgrade for that flash: a partial image with two headers, version 0x00030100, firmware
// 3.3.0.0, seed 2.
SfsSpec DefaultUpgradeSpec(std::size_t flashSize = kDefaultFlashSize);

// Success when the description makes an image, else what is wrong with it.
Result<> CheckSfsSpec(const SfsSpec& spec);

// The image file's bytes (whole blocks).
Result<std::vector<std::uint8_t>> BuildSfsImage(const SfsSpec& spec);

// A flash of `flashSize` bytes holding the full image so described (its kind is taken as
// full), erased behind it.
Result<std::vector<std::uint8_t>> BuildFlashContents(const SfsSpec& spec, std::size_t flashSize);

}  // namespace sim
