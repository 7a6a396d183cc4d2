// SPDX-License-Identifier: MIT
#include "sim/Vx6620Firmware.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace sim {

namespace {

// Simulates a device with flash, chip memory and an I2C codec that a host drives through
// fixed-size command reports. OnOutputReport decodes a frame, Dispatch picks a handler from the
// command table, and the outcome is kept as a reply frame until the host polls for it with
// OnGetInputReport. Flash data passes through a tunnel that must be opened first: writes are
// collected and then committed, reads are prepared and then delivered in pieces. I2C transfers
// likewise go step by step: configure a channel, set up a transaction, start it, read back.
// Restart drops all of this progress and turns write protection on again.
constexpr std::size_t kFrameOffset = 2;  // report ID and a zero byte come first
constexpr std::size_t kReportLength = kFrameOffset + kCommandFrameBytes;
constexpr std::uint32_t kReplyFlag = 0x80000000U;
constexpr std::size_t kMaxPayloadWords = 13;
// One word less than a full payload, because the first word of CollectData is not data; a frame
// thus brings up to 48 bytes.
constexpr std::size_t kMaxDataWords = 12;
constexpr std::uint32_t kReadChunkBytes = 4 * kMaxPayloadWords;
constexpr std::uint32_t kTunnelMode = 1;
constexpr std::uint32_t kI2cMode = 0;
constexpr std::uint32_t kMaxI2cAddress = 0x7F;
constexpr std::uint32_t kMaxAddressWidth = 3;
constexpr std::uint32_t kMaxI2cClockHz = 1'000'000;

// The flash parts a board carries, by size; the sizes below 512 KiB and 16 MiB have
// identifiers the host does not know.
struct FlashPart {
    std::size_t size;
    std::uint32_t jedecId;
};
constexpr FlashPart kFlashParts[] = {
    {std::size_t{64} << 10U, 0x001020C2},  {std::size_t{128} << 10U, 0x001120C2},
    {std::size_t{256} << 10U, 0x001220C2}, {std::size_t{512} << 10U, 0x0001441F},
    {std::size_t{1} << 20U, 0x001440C8},   {std::size_t{2} << 20U, 0x004125BF},
    {std::size_t{4} << 20U, 0x001620C2},   {std::size_t{8} << 20U, 0x001720C2},
    {std::size_t{16} << 20U, 0x001820C2},
};

// Low byte first: 78 56 34 12 gives 0x12345678. Each byte is widened before its shift, since a
// shift by 24 in a signed int could run into the sign bit.
std::uint32_t Le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) |
           (static_cast<std::uint32_t>(bytes[at + 1]) << 8U) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16U) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24U);
}

void PutLe32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8U * i));
    }
}

bool AllZero(std::span<const std::uint32_t> words) {
    return std::all_of(words.begin(), words.end(), [](std::uint32_t w) { return w == 0; });
}

}  // namespace

// Gives 0 for a size that is not in the table; the match must be exact.
std::uint32_t DefaultJedecId(std::size_t flashSize) {
    for (const FlashPart& part : kFlashParts) {
        if (part.size == flashSize) {
            return part.jedecId;
        }
    }
    return 0;
}

Vx6620Firmware::Vx6620Firmware(UsbStrings strings, std::vector<InterfaceDescription> interfaces,
                               Vx6620Setup setup)
    : SimDevice(std::move(strings), std::move(interfaces)),
      setup_(setup),
      flash_(setup.flashSize),
      chipMemory_(kChipMemorySize),
      codec_(std::make_shared<Vx441xCodec>(setup.codec)),
      commitsUntilProtect_(setup.protectAfterCommits) {
    // Each word is marked with its own index, so the word at byte 8 carries index 2 and a read
    // from a wrong address shows.
    for (std::size_t at = 0; at < chipMemory_.size(); at += 4) {
        PutLe32(chipMemory_, at, kChipMemoryPattern | static_cast<std::uint32_t>(at / 4));
    }
    // The bus and this object share the codec, so Memory and Store reach the same EEPROM that I2C
    // transfers see.
    if (setup_.codecAddress.has_value()) {
        bus_.AttachDevice(*setup_.codecAddress, codec_);
    }
    // Comes last because it powers up the codec and reads the version from the flash, which must
    // both exist by now.
    Restart();
}

// An unknown type, or the codec EEPROM while no codec is attached, gives an empty span.
std::span<std::uint8_t> Vx6620Firmware::Memory(unsigned type) {
    switch (type) {
        case 0:
            return flash_.Bytes();
        case 1:
            return chipMemory_;
        case kCodecEepromMemory:
            return setup_.codecAddress.has_value() ? codec_->Memory(0) : std::span<std::uint8_t>{};
        default:
            return {};
    }
}

// Chip memory has bytes but no store, so type 1 gives null here although Memory serves it.
MemoryStore* Vx6620Firmware::Store(unsigned type) {
    switch (type) {
        case 0:
            return &flash_.Store();
        case kCodecEepromMemory:
            return setup_.codecAddress.has_value() ? &codec_->EepromStore() : nullptr;
        default:
            return nullptr;
    }
}

std::string Vx6620Firmware::MemoryName(unsigned type) const {
    switch (type) {
        case 0:
            return "flash";
        case 1:
            return "chip memory";
        case kCodecEepromMemory:
            return "codec EEPROM";
        default:
            return SimDevice::MemoryName(type);
    }
}

// ---- Faults and observers ----

void Vx6620Firmware::SetReplyPolls(unsigned polls) {
    std::lock_guard lock(Mutex());
    setup_.replyPolls = polls;
}

// With carryOut the commands still change the device and only their answers are missing; without
// it they have no effect at all.
void Vx6620Firmware::WithholdReplies(unsigned count, bool carryOut) {
    std::lock_guard lock(Mutex());
    withheld_ = count;
    withheldCarryOut_ = carryOut;
}

void Vx6620Firmware::MismatchReplies(unsigned count, ReplyMismatch what) {
    std::lock_guard lock(Mutex());
    mismatched_ = count;
    mismatch_ = what;
}

void Vx6620Firmware::SetEraseFault(std::optional<EraseFault> fault) {
    std::lock_guard lock(Mutex());
    setup_.eraseFault = fault;
}

// Checked only when a tunnel is opened, so one that is already open keeps its size.
void Vx6620Firmware::SetMaxTunnelBuffer(std::uint32_t bytes) {
    std::lock_guard lock(Mutex());
    setup_.maxTunnelBuffer = bytes;
}

void Vx6620Firmware::SetSpiMemory(bool present) {
    std::lock_guard lock(Mutex());
    setup_.spiMemory = present;
}

void Vx6620Firmware::SetJedecId(std::optional<std::uint32_t> id) {
    std::lock_guard lock(Mutex());
    setup_.jedecId = id;
}

void Vx6620Firmware::SetI2c(bool present) {
    std::lock_guard lock(Mutex());
    setup_.i2c = present;
}

void Vx6620Firmware::SetCodecAddress(std::optional<std::uint8_t> address) {
    std::lock_guard lock(Mutex());
    // The old address is needed to take the codec off the bus, so this comes before the new one is
    // stored. The same codec object moves, with its contents.
    if (setup_.codecAddress.has_value()) {
        bus_.RemoveDevice(*setup_.codecAddress);
    }
    setup_.codecAddress = address;
    if (address.has_value()) {
        bus_.AttachDevice(*address, codec_);
    }
}

// With 1 the next successful commit is programmed and protection follows it; with 0 the next
// commit is already refused.
void Vx6620Firmware::ProtectAfterCommits(unsigned n) {
    std::lock_guard lock(Mutex());
    commitsUntilProtect_ = n;
}

bool Vx6620Firmware::WriteProtected() const {
    std::lock_guard lock(Mutex());
    return writeProtected_;
}

bool Vx6620Firmware::TunnelOpen() const {
    std::lock_guard lock(Mutex());
    return tunnelSize_ > 0;
}

std::uint32_t Vx6620Firmware::TunnelBufferSize() const {
    std::lock_guard lock(Mutex());
    return tunnelSize_;
}

// The version found at the last restart, even if the flash has been rewritten since.
FirmwareVersion Vx6620Firmware::Version() const {
    std::lock_guard lock(Mutex());
    return version_;
}

std::uint32_t Vx6620Firmware::JedecId() const {
    std::lock_guard lock(Mutex());
    return setup_.jedecId.value_or(DefaultJedecId(flash_.Size()));
}

std::optional<std::uint8_t> Vx6620Firmware::CodecAddress() const {
    std::lock_guard lock(Mutex());
    return setup_.codecAddress;
}

// A channel number out of range looks the same as a channel not yet configured.
std::optional<I2cChannel> Vx6620Firmware::Channel(unsigned channel) const {
    std::lock_guard lock(Mutex());
    return channel < channels_.size() ? channels_[channel] : std::nullopt;
}

// ---- Power-up ----

void Vx6620Firmware::OnPluggedIn() {
    Restart();
}

// Clears what the host built up: tunnel, buffers, channels and the waiting reply. The fault
// settings and the commit countdown stay, so a test can arrange them before the device is plugged
// in.
void Vx6620Firmware::Restart() {
    writeProtected_ = true;
    tunnelSize_ = 0;
    writeBuffer_.clear();
    readBuffer_.clear();
    readPosition_ = 0;
    channels_ = {};
    transactions_ = {};
    latched_ = {};
    codec_->PowerUp();
    reply_.reset();
    pollsUntilReply_ = 0;
    // The only place that sets the version, so a newly written image is reported only after a
    // restart.
    version_ = VersionFromFlash();
}

// Looks for the header in the first flash block, then in the second, and follows its block number
// to the image that holds the version. If a header is found but its image is not valid, the
// default version is returned; the second header is not tried after a bad first one.
FirmwareVersion Vx6620Firmware::VersionFromFlash() const {
    const std::span<const std::uint8_t> flash = flash_.Bytes();
    const auto header = static_cast<std::uint32_t>(SfsMagic::kHeader);
    std::size_t at = 0;
    if (Le32(flash, 0) != header) {
        if (Le32(flash, kFlashBlockSize) != header) {
            return setup_.defaultVersion;
        }
        at = kFlashBlockSize;
    }
    // The block number counts from the start of the flash, not from the header: bytes 02 00 put
    // the image at 2 * kFlashBlockSize in both cases. Block 0 is refused.
    const std::size_t block = flash[at + 12] | (std::size_t{flash[at + 13]} << 8U);
    const std::size_t image = block * kFlashBlockSize;
    if (block == 0 || image >= flash.size() ||
        Le32(flash, image) != static_cast<std::uint32_t>(SfsMagic::kImage)) {
        return setup_.defaultVersion;
    }
    FirmwareVersion version{};
    for (std::size_t i = 0; i < version.size(); ++i) {
        version[i] = Le32(flash, image + kSfsImageVersionOffset + 4 * i);
    }
    return version;
}

// ---- The command channel ----

void Vx6620Firmware::OnOutputReport(std::size_t interfaceIndex,
                                    std::span<const std::uint8_t> report) {
    if (interfaceIndex != 0 || report.size() < kReportLength || report[0] != kCommandReportId) {
        return;  // the firmware listens to command frames only
    }
    Frame frame{};
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = Le32(report, kFrameOffset + 4 * i);
    }
    // The first word holds the reply flag in bit 31, the command in bits 30 to 16 and the payload
    // count below: 0x01030004 is command 0x0103 with four words.
    const auto id = static_cast<std::uint16_t>((frame[0] >> 16U) & 0x7FFFU);
    const std::size_t count = frame[0] & 0xFFFFU;
    const bool wellFormed = (frame[0] & kReplyFlag) == 0 && count <= kMaxPayloadWords;
    // A malformed count must not reach subspan, which would then go past the frame, so such a
    // frame gets an empty payload.
    const Payload payload = Payload(frame).subspan(2, wellFormed ? count : 0);
    // A new command discards the reply to the one before, whether or not the host has fetched it.
    reply_.reset();
    // Malformed commands use up the count too, but they are not carried out.
    if (withheld_ > 0) {
        --withheld_;
        if (withheldCarryOut_ && wellFormed) {
            static_cast<void>(Dispatch(id, frame[1], payload));
        }
        return;
    }
    const Outcome outcome =
        wellFormed ? Dispatch(id, frame[1], payload) : Outcome{kErrBadArguments, {}};
    reply_ = ReplyFrame(id, frame[1], outcome);
    pollsUntilReply_ = setup_.replyPolls;
}

// While a reply is due, the host gets a frame of zeros: with replyPolls at 2, the first two polls
// are empty and the third brings the reply. A withheld reply looks the same, only without end. The
// reply is not used up by reading, so later polls repeat it until the next command or a restart.
std::optional<std::vector<std::uint8_t>> Vx6620Firmware::OnGetInputReport(
    std::size_t interfaceIndex, std::uint8_t reportId) {
    if (interfaceIndex != 0 || reportId != kCommandReportId) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> report(kReportLength, 0);
    report[0] = kCommandReportId;
    if (reply_.has_value() && pollsUntilReply_ > 0) {
        --pollsUntilReply_;
    } else if (reply_.has_value()) {
        for (std::size_t i = 0; i < reply_->size(); ++i) {
            PutLe32(report, kFrameOffset + 4 * i, (*reply_)[i]);
        }
    }
    return report;
}

Vx6620Firmware::Frame Vx6620Firmware::ReplyFrame(std::uint16_t id, std::uint32_t module,
                                                 const Outcome& outcome) {
    if (mismatched_ > 0) {
        --mismatched_;
        if (mismatch_ == ReplyMismatch::kCommandId) {
            // The mask keeps the changed number within 15 bits, so that 0x7FFF becomes 0 and the
            // reply flag is not touched.
            id = static_cast<std::uint16_t>((id + 1U) & 0x7FFFU);
        } else {
            module = module == kCommonModule ? kStreamerModule : kCommonModule;
        }
    }
    // The low half of the first word is either an error code or the number of words. The 16-bit
    // cast keeps the sign bits of a negative error out of the command number above. A reply to
    // 0x0103 with four words starts with 0x81030004.
    const auto count = outcome.error != 0 ? static_cast<std::uint16_t>(outcome.error)
                                          : static_cast<std::uint16_t>(outcome.words.size());
    Frame frame{};
    frame[0] = kReplyFlag | (std::uint32_t{id} << 16U) | count;
    frame[1] = module;
    // The words must fit behind the two leading ones; the longest answer, from DeliverRead, has
    // 13.
    std::copy(outcome.words.begin(), outcome.words.end(), frame.begin() + 2);
    return frame;
}

// Each row gives the command, its module, the smallest and largest payload in words, the feature
// it needs and its handler. A command may have several rows: 0x0008 and 0x000C are probes without
// a payload and set something up with one. The payload ranges of such rows must not overlap, as
// Dispatch takes the first that fits.
std::span<const Vx6620Firmware::Command> Vx6620Firmware::Commands() {
    using F = Vx6620Firmware;
    static constexpr Command kCommands[] = {
        {0x0001, kStreamerModule, 0, 0, Feature::kNone, &F::RestartStreamer},
        {0x0103, kCommonModule, 4, 4, Feature::kNone, &F::ReportVersion},
        {0x0106, kCommonModule, 4, 4, Feature::kNone, &F::ReadWord},
        {0x0008, kCommonModule, 0, 0, Feature::kI2c, &F::ProbeI2c},
        {0x0008, kCommonModule, 8, 8, Feature::kI2c, &F::ConfigureI2cChannel},
        {0x0009, kCommonModule, 4, 4, Feature::kI2c, &F::SetUpI2cTransaction},
        {0x000A, kCommonModule, 1, 1, Feature::kI2c, &F::StartI2cTransaction},
        {0x0109, kCommonModule, 3, 3, Feature::kI2c, &F::ReadBackI2c},
        {0x000C, kCommonModule, 0, 0, Feature::kSpi, &F::ProbeSpi},
        {0x000C, kCommonModule, 5, 5, Feature::kSpi, &F::SetTunnel},
        {0x000D, kCommonModule, 1, 1 + kMaxDataWords, Feature::kSpi, &F::CollectData},
        {0x000E, kCommonModule, 3, 3, Feature::kSpi, &F::CommitData},
        {0x010E, kCommonModule, 3, 3, Feature::kSpi, &F::PrepareRead},
        {0x010D, kCommonModule, 2, kMaxPayloadWords, Feature::kSpi, &F::DeliverRead},
        {0x000F, kCommonModule, 2, 2, Feature::kSpi, &F::EraseBlock},
        {0x0010, kCommonModule, 2, 2, Feature::kSpi, &F::Protect},
        {0x010B, kCommonModule, 2, 2, Feature::kSpi, &F::ReportJedecId},
    };
    return kCommands;
}

bool Vx6620Firmware::Offers(Feature feature) const {
    switch (feature) {
        case Feature::kSpi:
            return setup_.spiMemory;
        case Feature::kI2c:
            return setup_.i2c;
        case Feature::kNone:
            break;
    }
    return true;
}

// A command the module does not know (or one of a feature the firmware lacks) is unknown; a
// known one with a payload count none of its forms takes has bad arguments.
Vx6620Firmware::Outcome Vx6620Firmware::Dispatch(std::uint16_t id, std::uint32_t module,
                                                 Payload payload) {
    // Remembers that some row matched, which decides between the two errors at the end. Command
    // 0x0008 with three words fits neither of its rows and has bad arguments; with I2C switched
    // off it is unknown.
    bool known = false;
    for (const Command& command : Commands()) {
        if (command.id != id || command.module != module || !Offers(command.needs)) {
            continue;
        }
        known = true;
        if (payload.size() >= command.minWords && payload.size() <= command.maxWords) {
            // The count has been checked against the row, so a handler may index its payload up to
            // the row's minimum without a test of its own.
            return (this->*command.carryOut)(payload);
        }
    }
    return {known ? kErrBadArguments : kErrUnknownCommand, {}};
}

// ---- Commands ----

Vx6620Firmware::Outcome Vx6620Firmware::RestartStreamer(Payload /*payload*/) {
    return {};
}

Vx6620Firmware::Outcome Vx6620Firmware::ReportVersion(Payload payload) {
    if (!AllZero(payload)) {
        return {kErrBadArguments, {}};
    }
    return {0, {version_.begin(), version_.end()}};
}

Vx6620Firmware::Outcome Vx6620Firmware::ReadWord(Payload payload) {
    const std::uint32_t type = payload[0];
    const std::uint32_t address = payload[1];
    // Stays empty for an unknown type, or for flash without SPI memory; the range test below then
    // refuses even address 0.
    std::span<const std::uint8_t> memory;
    if (type == 0 && setup_.spiMemory) {
        memory = flash_.Bytes();
    } else if (type == 1) {
        memory = chipMemory_;
    }
    // The comparison subtracts because address + 4 could wrap: 0xFFFFFFFE + 4 is 2 in 32 bits. The
    // test before it keeps the subtraction from going below zero.
    if (!AllZero(payload.subspan(2)) || address > memory.size() || memory.size() - address < 4) {
        return {kErrBadArguments, {}};
    }
    return {0, {Le32(memory, address)}};
}

// The good answer is itself an error code. Without the feature Dispatch never gets here and
// answers that the command is unknown.
Vx6620Firmware::Outcome Vx6620Firmware::ProbeI2c(Payload /*payload*/) {
    return {kErrFeaturePresent, {}};
}

// ConfigureI2cChannel lets only read lengths 0 and 1 through, so a channel that does not write
// reads one byte.
bool Vx6620Firmware::Writes(const I2cChannel& channel) {
    return channel.readLength == 0;
}

Vx6620Firmware::Outcome Vx6620Firmware::ConfigureI2cChannel(Payload payload) {
    const std::uint32_t number = payload[0];
    I2cChannel channel;
    channel.mode = payload[1];
    channel.writeLength = payload[2];
    channel.readLength = payload[3];
    channel.deviceAddress = payload[4];
    channel.flag = payload[5];
    channel.addressWidth = payload[6];
    channel.clockHz = payload[7];
    const std::uint32_t width = channel.addressWidth;
    // A read sends just the register address and gets one byte back; a write sends the address and
    // one data byte. With a width of 2 the allowed write and read lengths are 2 and 1, or 3 and 0.
    const bool reads = channel.writeLength == width && channel.readLength == 1;
    const bool writes = channel.writeLength == width + 1 && channel.readLength == 0;
    if (number >= channels_.size() || channel.mode != kI2cMode || channel.deviceAddress == 0 ||
        channel.deviceAddress > kMaxI2cAddress || channel.flag > 1 || width == 0 ||
        width > kMaxAddressWidth || channel.clockHz == 0 || channel.clockHz > kMaxI2cClockHz ||
        !(reads || writes)) {
        return {kErrBadArguments, {}};
    }
    channels_[number] = channel;
    // The old transaction and byte belong to the former width and direction, so they must not
    // outlive the channel's settings.
    transactions_[number].reset();
    latched_[number].reset();
    return {};
}

Vx6620Firmware::Outcome Vx6620Firmware::SetUpI2cTransaction(Payload payload) {
    const std::uint32_t number = payload[0];
    if (number >= channels_.size() || !channels_[number].has_value() || payload[1] != 0 ||
        payload[2] != 1) {
        return {kErrBadArguments, {}};
    }
    const I2cChannel& channel = *channels_[number];
    const std::uint32_t word = payload[3];
    const std::uint32_t addressBits = 8 * channel.addressWidth;
    const std::uint32_t usedBits = addressBits + (Writes(channel) ? 8 : 0);
    // Bits above the address and the data byte must be zero. A write with a three-byte address
    // uses all 32 bits, and the first test avoids a shift by 32, which is undefined.
    if (usedBits < 32 && (word >> usedBits) != 0) {
        return {kErrBadArguments, {}};
    }
    std::uint32_t address = word & ((std::uint32_t{1} << addressBits) - 1);
    // A two-byte address has its high byte in the low bits of the word: 0x3412 stands for register
    // 0x1234.
    if (channel.addressWidth == 2) {
        address = ((address & 0xFFU) << 8U) | (address >> 8U);
    }
    I2cTransaction transaction;
    transaction.registerNumber = static_cast<std::uint16_t>(address);
    if (Writes(channel)) {
        // The data byte sits right above the address: with a width of 1, 0x5A10 writes 0x5A to
        // register 0x10.
        transaction.data = static_cast<std::uint8_t>(word >> addressBits);
    }
    transactions_[number] = transaction;
    // Without this, ReadBackI2c could return the byte of an earlier read before the new one has
    // been started.
    latched_[number].reset();
    return {};
}

Vx6620Firmware::Outcome Vx6620Firmware::StartI2cTransaction(Payload payload) {
    const std::uint32_t number = payload[0];
    // A transaction exists only for a configured channel, as both are cleared together in Restart,
    // so the channel can be used below without a test. The transaction stays and can be started
    // again.
    if (number >= channels_.size() || !transactions_[number].has_value()) {
        return {kErrBadArguments, {}};
    }
    const I2cChannel& channel = *channels_[number];
    const I2cTransaction& transaction = *transactions_[number];
    const auto device = static_cast<std::uint8_t>(channel.deviceAddress);
    if (Writes(channel)) {
        const std::uint8_t data[] = {transaction.data};
        if (!bus_.Write(device, transaction.registerNumber, data)) {
            return {kErrNoAcknowledge, {}};
        }
        return {};
    }
    // A read nobody acknowledges still completes: the bus floats high and the byte reads 0xFF
    // (so a search goes on past an empty address).
    const std::optional<std::vector<std::uint8_t>> read =
        bus_.Read(device, transaction.registerNumber, 1);
    latched_[number] = read.has_value() ? read->front() : std::uint8_t{0xFF};
    return {};
}

// The byte stays latched and can be read again until the channel is set up anew. A write latches
// nothing, so reading back after one is refused.
Vx6620Firmware::Outcome Vx6620Firmware::ReadBackI2c(Payload payload) {
    const std::uint32_t number = payload[0];
    if (number >= latched_.size() || !latched_[number].has_value() || payload[1] != 0 ||
        payload[2] != 1) {
        return {kErrBadArguments, {}};
    }
    return {0, {*latched_[number]}};
}

Vx6620Firmware::Outcome Vx6620Firmware::ProbeSpi(Payload /*payload*/) {
    return {kErrFeaturePresent, {}};
}

// Opens the tunnel, or closes it with size 0. The size is sent twice and both must agree. Success
// drops the collected and prepared data; a refused request leaves the open tunnel and its buffers
// as they were.
Vx6620Firmware::Outcome Vx6620Firmware::SetTunnel(Payload payload) {
    const std::uint32_t size = payload[2];
    if (payload[0] != 0 || payload[1] != kTunnelMode || payload[3] != size || payload[4] != 0) {
        return {kErrBadArguments, {}};
    }
    if (size > setup_.maxTunnelBuffer) {
        return {kErrTunnelTooLarge, {}};
    }
    tunnelSize_ = size;
    writeBuffer_.clear();
    readBuffer_.clear();
    readPosition_ = 0;
    return {};
}

Vx6620Firmware::Outcome Vx6620Firmware::CollectData(Payload payload) {
    if (payload[0] != 0) {
        return {kErrBadArguments, {}};
    }
    if (tunnelSize_ == 0) {
        return {kErrTunnelClosed, {}};
    }
    const Payload data = payload.subspan(1);
    // Tested before anything is appended, so a refused frame adds nothing. In a 64-byte tunnel 48
    // and then 16 bytes fit, while a second frame of 48 would make 96.
    if (writeBuffer_.size() + 4 * data.size() > tunnelSize_) {
        return {kErrBadArguments, {}};
    }
    for (std::uint32_t word : data) {
        writeBuffer_.resize(writeBuffer_.size() + 4);
        PutLe32(writeBuffer_, writeBuffer_.size() - 4, word);
    }
    return {};
}

Vx6620Firmware::Outcome Vx6620Firmware::CommitData(Payload payload) {
    if (payload[0] != 0) {
        return {kErrBadArguments, {}};
    }
    if (tunnelSize_ == 0) {
        return {kErrTunnelClosed, {}};
    }
    // Takes the data out before the checks that follow, so a commit refused for protection or a
    // bad range uses it up too and the host must collect it again.
    const std::vector<std::uint8_t> collected = std::exchange(writeBuffer_, {});
    // Handles a countdown that was set to 0; the one at the end cannot get here, as it is cleared
    // when it runs out.
    if (commitsUntilProtect_ == 0U) {
        writeProtected_ = true;
        commitsUntilProtect_.reset();
    }
    if (writeProtected_) {
        return {kErrWriteProtected, {}};
    }
    const std::uint32_t address = payload[1];
    const std::uint32_t count = payload[2];
    // The count may be smaller than what was collected, since data comes in whole words: 10 bytes
    // arrive as 12, and the last two are left out.
    if (count > collected.size() || !flash_.Contains(address, count)) {
        return {kErrBadArguments, {}};
    }
    static_cast<void>(flash_.Program(address, std::span(collected).first(count)));
    // Refused commits return earlier and do not count. With 2 set, the second successful commit is
    // still programmed and turns protection on for those after it.
    if (commitsUntilProtect_.has_value() && --*commitsUntilProtect_ == 0) {
        writeProtected_ = true;
        commitsUntilProtect_.reset();
    }
    return {};
}

Vx6620Firmware::Outcome Vx6620Firmware::PrepareRead(Payload payload) {
    if (payload[0] != 0) {
        return {kErrBadArguments, {}};
    }
    if (tunnelSize_ == 0) {
        return {kErrTunnelClosed, {}};
    }
    Result<std::vector<std::uint8_t>> bytes = flash_.Read(payload[1], payload[2]);
    // A refused request leaves the data of the last prepared read, and the position in it,
    // untouched.
    if (payload[2] > tunnelSize_ || !bytes.Ok()) {
        return {kErrBadArguments, {}};
    }
    readBuffer_ = std::move(bytes).Value();
    readPosition_ = 0;
    return {};
}

// Each call goes on where the last one stopped. Once the buffer is used up, the answer is a
// success with fewer words or none.
Vx6620Firmware::Outcome Vx6620Firmware::DeliverRead(Payload payload) {
    const std::uint32_t wanted = payload[1];
    if (payload[0] != 0 || wanted == 0 || wanted % 4 != 0 || wanted > kReadChunkBytes) {
        return {kErrBadArguments, {}};
    }
    if (tunnelSize_ == 0) {
        return {kErrTunnelClosed, {}};
    }
    Outcome outcome;
    while (outcome.words.size() < wanted / 4 && readPosition_ < readBuffer_.size()) {
        // Starts as zeros, which fill up a last partial word: of 54 bytes, a first request for 52
        // leaves two, and the next word holds those and two zero bytes.
        std::array<std::uint8_t, 4> word{};
        const std::size_t take = std::min<std::size_t>(4, readBuffer_.size() - readPosition_);
        std::copy_n(readBuffer_.begin() + static_cast<std::ptrdiff_t>(readPosition_), take,
                    word.begin());
        readPosition_ += take;
        outcome.words.push_back(Le32(word, 0));
    }
    return outcome;
}

Vx6620Firmware::Outcome Vx6620Firmware::EraseBlock(Payload payload) {
    const std::uint32_t address = payload[1];
    const std::uint32_t block = address / kFlashBlockSize;
    // The address must be the start of a block; one inside a block is refused, not rounded down.
    if (payload[0] != 0 || address % kFlashBlockSize != 0 || block >= flash_.BlockCount()) {
        return {kErrBadArguments, {}};
    }
    if (writeProtected_) {
        return {kErrWriteProtected, {}};
    }
    const std::optional<EraseFault>& fault = setup_.eraseFault;
    const bool fails = fault.has_value() && fault->block == block;
    // A faulty block always reports an error, but erasesAnyway decides whether its contents are
    // gone or still there.
    if (!fails || fault->erasesAnyway) {
        static_cast<void>(flash_.EraseBlock(block));
    }
    return {fails ? kErrEraseFailed : std::int16_t{0}, {}};
}

Vx6620Firmware::Outcome Vx6620Firmware::Protect(Payload payload) {
    if (payload[0] != 0 || payload[1] > 1) {
        return {kErrBadArguments, {}};
    }
    // 1 protects and 0 releases. As a restart protects the flash, the host must send 0 before it
    // can erase or commit.
    writeProtected_ = payload[1] == 1;
    return {};
}

Vx6620Firmware::Outcome Vx6620Firmware::ReportJedecId(Payload payload) {
    if (!AllZero(payload)) {
        return {kErrBadArguments, {}};
    }
    // An identifier set by hand wins over the one for the flash size, even if it is 0.
    return {0, {setup_.jedecId.value_or(DefaultJedecId(flash_.Size()))}};
}

}  // namespace sim
