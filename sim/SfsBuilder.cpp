// SPDX-License-Identifier: MIT
#include "sim/SfsBuilder.h"

#include <algorithm>
#include <charconv>
#include <numeric>

namespace sim {

namespace {

// Builds SFS images in memory from an SfsSpec. The checks run first, since the placing and writing
// code relies on their limits and tests nothing itself. Items and Place then turn the spec into
// block offsets, and Write has an ImageWriter lay down the headers, the partition items and the
// tail in a buffer that starts out erased. Block contents depend only on the seed and a key for
// the block's place in flash, not on its position in the file, so a partial image and a full one
// built with the same seed agree block by block.
constexpr std::size_t kHeaderBytes = 64;
constexpr std::uint16_t kNoLocation = 0;
constexpr std::uint16_t kAreaFirst = 2;  // the partition area (or the items) start at block 2
constexpr std::uint64_t kPartitionKeys = 0x10000;  // fill keys of partition-relative blocks
constexpr std::uint16_t kDefaultPartitionBlocks = 128;

// Stores the low 16 bits of the value, little-endian; higher bits are dropped.
void Put16(std::span<std::uint8_t> b, std::size_t at, std::uint32_t value) {
    b[at] = static_cast<std::uint8_t>(value);
    b[at + 1] = static_cast<std::uint8_t>(value >> 8U);
}

void Put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t value) {
    Put16(b, at, value & 0xFFFFU);
    Put16(b, at + 2, value >> 16U);
}

// One step of the SplitMix64 generator. It uses fixed-width unsigned arithmetic only, so a given
// state yields the same sequence on every platform.
std::uint64_t SplitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31U);
}

// The pseudo-random contents of a block: a function of the seed and the block's key.
void FillRandom(std::span<std::uint8_t> block, std::uint32_t seed, std::uint64_t key) {
    std::uint64_t state = (std::uint64_t{seed} << 32U) ^ (key * 0x100000001B3ULL);
    // Each round writes eight bytes, so the block's size must be a multiple of 8, as 4096 is.
    // Bytes are taken from the low end of the value, independent of the host's byte order.
    for (std::size_t at = 0; at < block.size(); at += 8) {
        std::uint64_t value = SplitMix(state);
        for (std::size_t i = 0; i < 8; ++i, value >>= 8U) {
            block[at + i] = static_cast<std::uint8_t>(value);
        }
    }
}

// Tells items apart where the magic cannot: the three bootloaders all carry kBoot, and the header
// needs the UART and I2C ones separately.
enum class Role { kOther, kRom, kUart, kI2c, kImage, kChunk };

// One item of a partition (or of the unpartitioned file system), at a block offset from the
// partition's first block (from block 2 without partitions).
struct Item {
    SfsMagic magic;
    // Sixteen bits are enough once CheckPlaces has passed, as it keeps the items within one
    // partition or within the SFS size.
    std::uint16_t offset;
    std::uint16_t length;
    Role role = Role::kOther;
    std::uint32_t fileId = 0;
};

bool Partitioned(const SfsSpec& spec) {
    return spec.version >= kSfsPartitionedVersion;
}

std::uint32_t FileBlocks(const std::vector<SfsFile>& files) {
    return std::accumulate(files.begin(), files.end(), 0U,
                           [](std::uint32_t sum, const SfsFile& f) { return sum + f.blocks; });
}

// The items in order, without the PADDING; offsets are not checked against anything.
std::vector<Item> Items(const SfsSpec& spec) {
    std::vector<Item> items;
    std::uint32_t next = 0;
    // `next` runs in 32 bits while the stored offset and length are cut to 16. Specs reach this
    // point after CheckPlaces, so nothing is lost in the cut.
    auto add = [&](SfsMagic magic, std::uint32_t length, Role role, std::uint32_t id = 0) {
        items.push_back({magic, static_cast<std::uint16_t>(next),
                         static_cast<std::uint16_t>(length), role, id});
        next += length;
    };
    if (Partitioned(spec)) {
        add(SfsMagic::kEncapsulation, 1, Role::kOther);
    }
    const std::pair<bool, Role> boots[] = {{spec.romBootloader, Role::kRom},
                                           {spec.uartBootloader, Role::kUart},
                                           {spec.i2cBootloader, Role::kI2c}};
    for (const auto& [present, role] : boots) {
        if (present) {
            add(SfsMagic::kBoot, 1, role);
        }
    }
    add(SfsMagic::kImage, spec.imageBlocks, Role::kImage);
    if (spec.chunkBlocks > 0) {
        add(SfsMagic::kChunk, spec.chunkBlocks, Role::kChunk);
    }
    for (const SfsFile& file : spec.files) {
        // CheckFiles has already refused IDs without a word, so the fallback 0 does not end up in
        // an image.
        add(SfsMagic::kFile, file.blocks, Role::kOther, SfsFileId(file.id).value_or(0));
    }
    return items;
}

// Blocks the items take (before the PADDING), summed without the 16-bit offsets.
std::uint32_t UsedBlocks(const SfsSpec& spec) {
    const std::uint32_t boots =
        std::uint32_t{spec.romBootloader} + spec.uartBootloader + spec.i2cBootloader;
    // Must count the same items as Items() does, or the PADDING would overlap them or leave a gap.
    // The default spec takes 1 + 2 + 48 + 8 + 3 = 62 blocks.
    return (Partitioned(spec) ? 1U : 0U) + boots + spec.imageBlocks + spec.chunkBlocks +
           FileBlocks(spec.files);
}

// Where the parts of the file system lie on the flash.
struct Geometry {
    std::vector<Item> items;       // of one partition, the PADDING last when partitioned
    std::uint32_t partitions;      // 0 without partitions
    std::uint32_t protectedFirst;  // flash block of the first protected file
    std::uint32_t end;             // flash block of the END block
};

// Needs a spec that passed CheckPlaces: with `used` above partitionBlocks the PADDING length would
// wrap. By default the PADDING has offset 62 and length 66, and the area ends at 2 + 2 * 128 =
// 258, where the END block goes as there are no protected files.
Geometry Place(const SfsSpec& spec) {
    Geometry g{Items(spec), 0, 0, 0};
    const std::uint32_t used = UsedBlocks(spec);
    if (Partitioned(spec)) {
        g.partitions = spec.headers;
        g.items.push_back({SfsMagic::kPadding, static_cast<std::uint16_t>(used),
                           static_cast<std::uint16_t>(spec.partitionBlocks - used)});
        g.protectedFirst = kAreaFirst + g.partitions * spec.partitionBlocks;
    } else {
        g.protectedFirst = kAreaFirst + used;
    }
    g.end = g.protectedFirst + FileBlocks(spec.protectedFiles);
    return g;
}

// With 128-block partitions, partition 0 starts at block 2 and partition 1 at block 130.
std::uint32_t PartitionStart(const SfsSpec& spec, std::uint32_t partition) {
    return kAreaFirst + partition * spec.partitionBlocks;
}

// ---- Checks ----

Result<> CheckHeaderWords(const SfsSpec& spec) {
    if (spec.headers != 1 && spec.headers != 2) {
        return Error{"an image has 1 or 2 headers, not " + std::to_string(spec.headers)};
    }
    if (spec.version == 0xFFFFFFFFU || spec.identification == 0xFFFFFFFFU) {
        return Error{
            "the version and the identification word must not read as erased flash "
            "(0xFFFFFFFF)"};
    }
    // The second header describes a second partition, which an unpartitioned version does not
    // have.
    if (!Partitioned(spec) && spec.headers == 2) {
        return Error{"two headers need a version from 0x00030000 on"};
    }
    if (spec.kind == SfsKind::kComplete && Partitioned(spec)) {
        return Error{"a complete image needs a version below 0x00030000"};
    }
    if (spec.kind == SfsKind::kPartial && !Partitioned(spec)) {
        return Error{"a partial image needs a version from 0x00030000 on"};
    }
    return Success();
}

Result<> CheckFiles(const SfsSpec& spec) {
    if (!spec.protectedFiles.empty() && !Partitioned(spec)) {
        return Error{"protected files need a version from 0x00030000 on"};
    }
    // Both lists are checked here because WriteTail dereferences the ID word of protected files
    // without testing it.
    for (const auto* list : {&spec.files, &spec.protectedFiles}) {
        for (const SfsFile& file : *list) {
            if (!SfsFileId(file.id).has_value()) {
                return Error{"file ID \"" + file.id +
                             "\" is not four characters from blank to underscore"};
            }
            // A file of length 0 would still have its item header written, over the first block of
            // whatever follows it.
            if (file.blocks == 0) {
                return Error{"file " + file.id + " has no blocks"};
            }
        }
    }
    if (spec.imageBlocks == 0) {
        return Error{"the IMAGE item needs at least one block"};
    }
    return Success();
}

Result<> CheckPlaces(const SfsSpec& spec) {
    const std::uint32_t used = UsedBlocks(spec);
    // Equality is refused too, since the PADDING item needs at least one block of its own.
    if (Partitioned(spec) && used >= spec.partitionBlocks) {
        return Error{"the partition's items take " + std::to_string(used) +
                     " blocks: a partition of " + std::to_string(spec.partitionBlocks) +
                     " blocks has no room for its PADDING"};
    }
    if (spec.sfsBlocks > kSfsMaxBlocks) {
        return Error{"the SFS size is at most " + std::to_string(kSfsMaxBlocks) + " blocks"};
    }
    // The area is computed in 64 bits and straight from the spec, because Place() may only be
    // called once these checks have passed.
    const std::uint64_t area =
        Partitioned(spec) ? std::uint64_t{spec.headers} * spec.partitionBlocks : used;
    const std::uint64_t end = kAreaFirst + area + FileBlocks(spec.protectedFiles);
    // `end` is the index of the END block, so it must be below the block count, not just equal to
    // it.
    if (end >= spec.sfsBlocks) {
        return Error{"the END block (block " + std::to_string(end) +
                     ") lies past the SFS size of " + std::to_string(spec.sfsBlocks) + " blocks"};
    }
    return Success();
}

std::uint32_t FileBlockCount(const SfsSpec& spec, const Geometry& g) {
    switch (spec.kind) {
        case SfsKind::kFull:
            return spec.sfsBlocks;
        case SfsKind::kComplete:
            return g.end + 1;
        case SfsKind::kPartial:
            break;
    }
    // A partial file holds two header blocks, the items before the PADDING, one block for the
    // PADDING, the protected files and the END block. The default items give 2 + 62 + 1 + 0 + 1 =
    // 66 blocks. The last item is the PADDING only in a partitioned version, which
    // CheckHeaderWords requires for this kind.
    return kAreaFirst + g.items.back().offset + 1 + FileBlocks(spec.protectedFiles) + 1;
}

// Runs last of the checks, as Place() relies on the earlier ones. A partial or complete image must
// differ in length from the SFS size, the length of a full image.
Result<> CheckKind(const SfsSpec& spec) {
    const std::uint32_t blocks = FileBlockCount(spec, Place(spec));
    if (spec.kind != SfsKind::kFull && blocks == spec.sfsBlocks) {
        return Error{"an image of " + std::to_string(blocks) +
                     " blocks, the SFS size, is a full image"};
    }
    return Success();
}

// ---- Writing ----

class ImageWriter {
  public:
    // The buffer starts erased, so blocks and bytes that nothing writes read 0xFF. The writer
    // keeps a reference to the spec, which must outlive it.
    ImageWriter(const SfsSpec& spec, std::uint32_t blocks)
        : spec_(spec), bytes_(blocks * kSfsBlockSize, kErasedByte) {}

    std::span<std::uint8_t> Block(std::uint32_t index) {
        return std::span(bytes_).subspan(index * kSfsBlockSize, kSfsBlockSize);
    }

    // The item's blocks from file block `at`; `key` is the fill key of its first block. With
    // `firstOnly`, the item stands for its length in one block.
    void PutItem(const Item& item, std::uint32_t at, std::uint64_t key, bool firstOnly) {
        const std::uint32_t count = firstOnly ? 1U : item.length;
        for (std::uint32_t k = 0; k < count; ++k) {
            // PADDING blocks are left as the constructor made them, erased; only the item's header
            // words are put in the first one.
            if (item.magic != SfsMagic::kPadding) {
                FillRandom(Block(at + k), spec_.seed, key + k);
            }
        }
        // The header words go on top of the random fill, so they must be written after it.
        std::span<std::uint8_t> first = Block(at);
        Put32(first, 0, static_cast<std::uint32_t>(item.magic));
        // The full length is stored even with `firstOnly`: the default PADDING says 66 blocks
        // while the file holds one.
        Put16(first, 4, item.length);
        Put16(first, 6, 0);
        if (item.magic == SfsMagic::kFile) {
            Put32(first, 8, item.fileId);
        }
        if (item.role == Role::kImage) {
            for (std::size_t i = 0; i < spec_.firmwareVersion.size(); ++i) {
                Put32(first, kSfsImageVersionOffset + 4 * i, spec_.firmwareVersion[i]);
            }
        }
    }

    void Header(const Geometry& g, std::uint32_t partition);

    // Moves the buffer out, so it can be called only on a writer that is being given up.
    std::vector<std::uint8_t> Take() && { return std::move(bytes_); }

  private:
    const SfsSpec& spec_;
    std::vector<std::uint8_t> bytes_;
};

// The flash block of the item with `role` in the partition, or 0 when there is none.
std::uint16_t Location(const Geometry& g, std::uint32_t start, Role role) {
    // With the default items the UART bootloader has offset 1: block 3 in partition 0, block 131
    // in partition 1. Zero can mean "none" because block 0 always holds a header.
    const auto it = std::find_if(g.items.begin(), g.items.end(),
                                 [role](const Item& item) { return item.role == role; });
    return it == g.items.end() ? kNoLocation : static_cast<std::uint16_t>(start + it->offset);
}

// Header k sits in block k and is filled with k as its key. The first 64 bytes are then set back
// to 0xFF, so header words not written below read as erased; the random data remains behind them.
void ImageWriter::Header(const Geometry& g, std::uint32_t partition) {
    std::span<std::uint8_t> b = Block(partition);
    FillRandom(b, spec_.seed, partition);
    std::fill_n(b.begin(), kHeaderBytes, kErasedByte);
    const std::uint32_t start = Partitioned(spec_) ? PartitionStart(spec_, partition) : kAreaFirst;
    Put32(b, 0, static_cast<std::uint32_t>(SfsMagic::kHeader));
    Put16(b, 4, 1);
    Put16(b, 6, spec_.sfsBlocks);
    Put16(b, 8, spec_.headers == 2 ? 1 : 0);
    // The layouts share the IMAGE location at 12 but place the other locations, the version and
    // the identification differently. Offset 16, for one, is the version in Tamsin and the UART
    // location in Sable, so each pair of offsets must be changed together.
    const bool tamsin = spec_.layout == SfsLayout::kTamsin;
    Put16(b, 12, Location(g, start, Role::kImage));
    Put16(b, tamsin ? 10 : 14, Location(g, start, Role::kChunk));
    Put16(b, tamsin ? 24 : 16, Location(g, start, Role::kUart));
    Put16(b, tamsin ? 26 : 18, Location(g, start, Role::kI2c));
    if (!tamsin) {
        for (std::size_t at = 20; at < 28; at += 2) {
            Put16(b, at, kNoLocation);  // location words 5 to 8: none
        }
    }
    Put32(b, tamsin ? 16 : 28, spec_.version);
    Put32(b, tamsin ? 20 : 32, spec_.identification);
    if (Partitioned(spec_)) {
        Put16(b, 44, start);  // header 1: its own partition, to the end of the area
        // The last block of the whole area, the same in both headers: 2 + 2 * 128 - 1 = 257 by
        // default.
        Put16(b, 46, kAreaFirst + g.partitions * spec_.partitionBlocks - 1);
    }
}

// The protected files and the END block from file block `at`.
void WriteTail(ImageWriter& out, const SfsSpec& spec, const Geometry& g, std::uint32_t at) {
    // `at` counts blocks in the file and `flashBlock` blocks in flash. They differ in a partial
    // image, and the fill key follows the flash block: the default END block is file block 65
    // there, yet has key 258 as in a full image.
    std::uint32_t flashBlock = g.protectedFirst;
    for (const SfsFile& file : spec.protectedFiles) {
        const Item item{SfsMagic::kFile, 0, file.blocks, Role::kOther, *SfsFileId(file.id)};
        out.PutItem(item, at, flashBlock, false);
        at += file.blocks;
        flashBlock += file.blocks;
    }
    out.PutItem({SfsMagic::kEnd, 0, 1}, at, g.end, false);
}

// Expects a spec that passed CheckSfsSpec. Blocks between the END block and the SFS size of a full
// image stay erased.
std::vector<std::uint8_t> Write(const SfsSpec& spec) {
    const Geometry g = Place(spec);
    ImageWriter out(spec, FileBlockCount(spec, g));
    for (std::uint32_t h = 0; h < spec.headers; ++h) {
        out.Header(g, h);
    }
    const bool partial = spec.kind == SfsKind::kPartial;
    // An unpartitioned version takes one pass over its items, and a partial image carries
    // partition 0 alone, even with two headers.
    const std::uint32_t partitions = g.partitions == 0 ? 1 : (partial ? 1 : g.partitions);
    for (std::uint32_t p = 0; p < partitions; ++p) {
        const std::uint32_t start = g.partitions == 0 ? kAreaFirst : PartitionStart(spec, p);
        // Partition blocks are keyed by their offset within the partition, so both partitions get
        // the same contents. The base 0x10000 keeps these keys clear of flash block numbers, which
        // stay below 4096.
        const std::uint64_t keyBase = g.partitions == 0 ? kAreaFirst : kPartitionKeys;
        for (const Item& item : g.items) {
            out.PutItem(item, start + item.offset, keyBase + item.offset,
                        partial && item.magic == SfsMagic::kPadding);
        }
    }
    // In a partial file the tail follows the single PADDING block, at 2 + 62 + 1 = 65 by default;
    // otherwise it lies where it does in flash.
    WriteTail(out, spec, g, partial ? kAreaFirst + g.items.back().offset + 1U : g.protectedFirst);
    return std::move(out).Take();
}

// Two partitions of `p` blocks: the default items when they fit, else a smaller IMAGE and
// CHUNK, and no files when even those do not fit.
void ShrinkItems(SfsSpec& spec, std::uint16_t p) {
    spec.partitionBlocks = p;
    constexpr std::uint32_t kFixed = 4;  // ENCAPSULATION, two bootloaders, one PADDING block
    const std::uint32_t room = p > kFixed ? p - kFixed : 0;
    // The 2 leaves one block each for IMAGE and CHUNK; if the files do not allow that, they are
    // dropped.
    if (room < FileBlocks(spec.files) + 2) {
        spec.files.clear();
    }
    const std::uint32_t rest = room - FileBlocks(spec.files);
    // CHUNK gets about a seventh of the rest, from 1 to 8 blocks, and IMAGE what remains up to its
    // default. For p = 30: room 26, rest 23, CHUNK 3, IMAGE 20, which leaves one block of PADDING.
    // IMAGE never goes below 1, so with p of 4 or less the items do not fit and CheckPlaces
    // reports it.
    const std::uint32_t chunk = rest >= 2 ? std::clamp<std::uint32_t>(rest / 7, 1, 8) : 0;
    spec.chunkBlocks = static_cast<std::uint16_t>(chunk);
    spec.imageBlocks =
        static_cast<std::uint16_t>(std::clamp<std::uint32_t>(rest - chunk, 1, spec.imageBlocks));
}

}  // namespace

std::optional<FirmwareVersion> ParseFirmwareVersion(std::string_view text) {
    FirmwareVersion version{};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < version.size(); ++i) {
        // The end test comes before the read, so a text that stops early, such as "3.2.0", is
        // refused without reading past it.
        if (i > 0 && (at == end || *at++ != '.')) {
            return std::nullopt;
        }
        // For an unsigned number from_chars takes digits only, with no sign or blank, and fails on
        // a value above 32 bits.
        const auto [next, ec] = std::from_chars(at, end, version[i], 10);
        if (ec != std::errc{} || next == at) {
            return std::nullopt;
        }
        at = next;
    }
    // Anything left after the fourth number makes the whole text invalid.
    return at == end ? std::optional(version) : std::nullopt;
}

std::string FormatFirmwareVersion(const FirmwareVersion& version) {
    std::string text;
    for (std::uint32_t number : version) {
        text += (text.empty() ? "" : ".") + std::to_string(number);
    }
    return text;
}

std::optional<std::uint32_t> SfsFileId(std::string_view id) {
    if (id.size() != 4) {
        return std::nullopt;
    }
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < id.size(); ++i) {
        // Without the cast, bytes from 0x80 on could be negative where char is signed.
        const auto c = static_cast<unsigned char>(id[i]);
        if (c < 0x20 || c > 0x5F) {
            return std::nullopt;
        }
        // The 64 allowed characters fit six bits each, and the low byte stays 0. "CFG0" gives
        // 0x23, 0x26, 0x27 and 0x10, which pack to 0x4279A300.
        word |= static_cast<std::uint32_t>(c - 0x20U) << (8U + 6U * i);
    }
    return word;
}

SfsSpec DefaultFlashSpec(std::size_t flashSize) {
    SfsSpec spec;
    const std::size_t blocks = std::min(flashSize / kSfsBlockSize, kSfsMaxBlocks);
    spec.sfsBlocks = static_cast<std::uint16_t>(blocks);
    // Headers in blocks 0 and 1, two partitions, the END block.
    const std::size_t fits = blocks > 3 ? (blocks - 3) / 2 : 0;
    // A flash of 256 blocks has room for two partitions of (256 - 3) / 2 = 126 blocks, so the
    // partitions shrink while the items keep their default sizes. A flash too small for any image
    // still yields a spec here; CheckSfsSpec is what refuses it.
    if (fits < kDefaultPartitionBlocks) {
        ShrinkItems(spec, static_cast<std::uint16_t>(fits));
    }
    return spec;
}

SfsSpec DefaultUpgradeSpec(std::size_t flashSize) {
    // Starting from the flash's own spec keeps the partition and SFS sizes equal, so the upgrade's
    // locations match that flash.
    SfsSpec spec = DefaultFlashSpec(flashSize);
    spec.kind = SfsKind::kPartial;
    spec.version = 0x00030100;
    spec.firmwareVersion = {3, 3, 0, 0};
    spec.seed = 2;
    return spec;
}

Result<> CheckSfsSpec(const SfsSpec& spec) {
    // The order matters: CheckKind calls Place(), which needs the limits CheckPlaces has
    // established. The first failure is returned and the rest are not run.
    for (auto check : {CheckHeaderWords, CheckFiles, CheckPlaces, CheckKind}) {
        if (Result<> outcome = check(spec); !outcome.Ok()) {
            return outcome;
        }
    }
    return Success();
}

Result<std::vector<std::uint8_t>> BuildSfsImage(const SfsSpec& spec) {
    if (Result<> valid = CheckSfsSpec(spec); !valid.Ok()) {
        // Repacked because a Result<> does not convert to a Result of bytes.
        return Error{valid.ErrorMessage()};
    }
    return Write(spec);
}

Result<std::vector<std::uint8_t>> BuildFlashContents(const SfsSpec& spec, std::size_t flashSize) {
    if (Result<> size = CheckFlashSize(flashSize); !size.Ok()) {
        return Error{size.ErrorMessage()};
    }
    SfsSpec full = spec;
    // Set before the checks, so a partial spec such as DefaultUpgradeSpec's can also be laid out
    // as flash contents.
    full.kind = SfsKind::kFull;
    if (std::size_t{full.sfsBlocks} * kSfsBlockSize > flashSize) {
        return Error{"an SFS of " + std::to_string(full.sfsBlocks) + " blocks does not fit in " +
                     std::to_string(flashSize) + " bytes of flash"};
    }
    Result<std::vector<std::uint8_t>> image = BuildSfsImage(full);
    if (!image.Ok()) {
        return image;
    }
    std::vector<std::uint8_t> flash = std::move(image).Value();
    // Only ever grows the image, as a file system larger than the flash was refused above.
    flash.resize(flashSize, kErasedByte);
    return flash;
}

}  // namespace sim
