// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sim/I2cBus.h"
#include "sim/SfsBuilder.h"
#include "sim/SimDevice.h"
#include "sim/SpiFlash.h"
#include "sim/Vx441xCodec.h"

// The VX6620's firmware from the device's side. It is driven by command frames: the host writes
// output report 1 (62 bytes: report ID 1, a zero byte, 60 frame bytes) and fetches the reply by
// polling input report 1 with GET_REPORT on interface 0. A frame is 15 little-endian 32-bit
// words: word 0 holds the payload word count in bits 0-15, the command number in bits 16-30
// and the reply flag in bit 31; word 1 the module (kStreamerModule for command 0x0001,
// kCommonModule for every other); words 2-14 the payload. A reply has the reply flag, the
// command's number and module, and either its payload word count or, for a failure, the
// negative error code (16-bit two's complement) in bits 0-15.
//
// A new command replaces any earlier reply. Until the reply is ready (after the set number of
// polls, 0 by default) a poll returns an all-zero frame; once ready, every poll returns it.
//
// Commands (payload words after word 1):
//   0x0001  none (streamer module)      restarts the streamer application
//   0x0103  0, 0, 0, 0                  words 2-5: the firmware version
//   0x0106  type, address, 0, 0         word 2: the 32-bit word at the address of memory type
//                                       0 (the flash) or 1 (chip memory)
//   0x0008  none                        I2C probe: kErrFeaturePresent
//   0x0008  channel, mode, writeLength, configures I2C channel 0 or 1 (see below)
//           readLength, deviceAddress,
//           flag, addressWidth, clockHz
//   0x0009  channel, 0, 1, address word sets up a transaction on a configured channel
//   0x000A  channel                     carries the transaction out: a write stores its byte
//                                       in the device's register, a read latches the
//                                       register's byte; a write no device acknowledges
//                                       gets kErrNoAcknowledge, a read latches 0xFF
//   0x0109  channel, 0, 1               word 2: the byte the channel's last read latched
//   0x000C  none                        SPI memory probe: kErrFeaturePresent
//   0x000C  0, 1, size, size, 0         opens the tunnel with a buffer of `size` bytes (0
//                                       closes it, also when closed); above the maximum:
//                                       kErrTunnelTooLarge and the tunnel stays as it was
//   0x000D  0, n data words (n <= 12)   appends 4n bytes to the write buffer
//   0x000E  0, address, count           programs the first `count` collected bytes at the
//                                       address (NOR: bits only cleared); the write buffer is
//                                       emptied whatever the outcome
//   0x010E  0, address, count           prepares `count` (<= buffer size) flash bytes to read
//   0x010D  0, bytes, 0...              reply: k words of the prepared bytes, k at most
//                                       bytes / 4 and 13 (the host asks for 52); 0 when none
//                                       are left
//   0x000F  0, block x 4096             erases the block
//   0x0010  0, flag                     write protection on (1) or off (0); on at power-up
//   0x010B  0, 0                        word 2: the flash's JEDEC identifier
//
// I2C channels: the mode is 0 (the only one this firmware knows), the flag 0 or 1 (kept, with
// no effect), the device address a 7-bit address other than 0, the address width 1 to 3 bytes, the
// clock 1 Hz to 1 MHz. Exactly one data byte moves per transaction, so a channel either reads
// (writeLength = addressWidth, readLength 1) or writes (writeLength = addressWidth + 1,
// readLength 0); anything else is kErrBadArguments. The address word of a transaction holds
// the register number in its low addressWidth bytes; with a width of 2 those two bytes are
// swapped (register bits 8-15 in bits 0-7, bits 0-7 in bits 8-15). On a write channel the data
// byte follows above them (bits 8 x addressWidth and up); any bit above those is
// kErrBadArguments. The devices on the bus decode 16 register bits: with a width of 3 the
// register number's bits 16-23 are ignored. A set-up stays until the next one on its channel
// (starting it again repeats the transaction) and forgets the byte read before; a read-back
// without a byte latched since is kErrBadArguments. Without I2C tunnelling every I2C command,
// the probe included, is kErrUnknownCommand.
//
// Behind the bridge sits a VX441x codec (Vx441xCodec) at kDefaultCodecAddress, another
// address or none; tests may put further devices on the bus.
//
// The tunnel buffer size need not be a multiple of 4: data words that would take the write
// buffer past it are refused, so at most its largest multiple of 4 is collected; a read request
// may ask for up to the size itself, and its last word then carries the remaining bytes with
// zero bytes above them.
//
// Memories: type 0 is the SPI flash, type 1 256 KiB of chip memory whose 32-bit word at every
// address a multiple of 4 is kChipMemoryPattern | (address / 4).
//
// At power-up (and whenever the device arrives on the bus) the write protection is on, the
// tunnel closed, no I2C channel configured, the codec powered up (Vx441xCodec::PowerUp), no
// reply pending, and the firmware version is read from the flash: the active
// header (block 0 when it starts with "SFSE", else block 1) names the IMAGE item's block in its
// item location word 1 (offset 12); when that block starts with "SFSJ", the version is the four
// 32-bit numbers at offset kSfsImageVersionOffset. Otherwise the setup's default version.
namespace sim {

// The report both ways: output report 1 carries a command frame, input report 1 (fetched with
// GET_REPORT) the reply, each after a zero byte.
inline constexpr std::uint8_t kCommandReportId = 1;
inline constexpr std::size_t kCommandFrameBytes = 60;

inline constexpr std::uint32_t kStreamerModule = 0xB72D3300;
inline constexpr std::uint32_t kCommonModule = 0xB32D2300;

// Error codes of the firmware, as the negative payload count of a reply.
inline constexpr std::int16_t kErrTunnelClosed = -9;       // the SPI tunnel is not open
inline constexpr std::int16_t kErrWriteProtected = -13;    // the flash is write protected
inline constexpr std::int16_t kErrBadArguments = -22;      // payload count or words wrong
inline constexpr std::int16_t kErrUnknownCommand = -38;    // no such command in that module
inline constexpr std::int16_t kErrEraseFailed = -62;       // the flash did not erase the block
inline constexpr std::int16_t kErrNoAcknowledge = -121;    // no I2C device at that address
inline constexpr std::int16_t kErrTunnelTooLarge = -1049;  // tunnel buffer above the maximum
inline constexpr std::int16_t kErrFeaturePresent = -1058;  // a probe's answer: present

inline constexpr std::size_t kChipMemorySize = std::size_t{256} << 10U;
inline constexpr std::uint32_t kChipMemoryPattern = 0x66200000;
inline constexpr FirmwareVersion kDefaultFirmwareVersion{3, 2, 0, 1};

// The memory type under which the device offers its codec's EEPROM to memory files
// (SimDevice::AttachMemoryFile); the firmware's own commands do not reach it.
inline constexpr unsigned kCodecEepromMemory = 2;

// The JEDEC identifier of the flash part of that size (manufacturer code in bits 0-7, then
// the memory type and capacity bytes).
std::uint32_t DefaultJedecId(std::size_t flashSize);

// An erase of `block` that the flash does not carry out, or carries out but reports as failed.
struct EraseFault {
    std::uint32_t block = 0;
    bool erasesAnyway = false;
};

struct Vx6620Setup {
    std::size_t flashSize = kDefaultFlashSize;                 // a power of two, 64 KiB to 16 MiB
    FirmwareVersion defaultVersion = kDefaultFirmwareVersion;  // when the flash names none
    std::optional<std::uint32_t> jedecId;  // none: DefaultJedecId of the flash size
    std::uint32_t maxTunnelBuffer = 4096;
    unsigned replyPolls = 0;  // polls that see no reply before it is ready
    bool spiMemory = true;    // false: no SPI commands, the probe says so
    bool i2c = true;          // false: no I2C commands, the probe says so
    std::optional<EraseFault> eraseFault;
    // The codec's I2C address; none: no codec behind the bridge.
    std::optional<std::uint8_t> codecAddress = kDefaultCodecAddress;
    Vx441xCodecSetup codec;
    // Write protection comes back on by itself after this many further commits.
    std::optional<unsigned> protectAfterCommits;
};

// An I2C channel as the firmware took it.
struct I2cChannel {
    std::uint32_t mode = 0;
    std::uint32_t writeLength = 0;
    std::uint32_t readLength = 0;
    std::uint32_t deviceAddress = 0;
    std::uint32_t flag = 0;
    std::uint32_t addressWidth = 0;
    std::uint32_t clockHz = 0;

    bool operator==(const I2cChannel&) const = default;
};

// How a reply gets its identification wrong.
enum class ReplyMismatch {
    kCommandId,  // another command's number
    kModuleId,   // the other module
};

class Vx6620Firmware final : public SimDevice {
  public:
    Vx6620Firmware(UsbStrings strings, std::vector<InterfaceDescription> interfaces,
                   Vx6620Setup setup = {});

    // 0: the flash, 1: chip memory, kCodecEepromMemory: the codec's EEPROM (empty without a
    // codec on the bus).
    std::span<std::uint8_t> Memory(unsigned type) override;

    // The codec behind the bridge, also while it is not on the bus, and the bus itself. Not
    // synchronized: change them only while no command runs.
    Vx441xCodec& Codec() { return *codec_; }
    I2cBus& Bus() { return bus_; }

    // Faults and settings; each takes effect from the next command.
    void SetReplyPolls(unsigned polls);
    // The next `count` commands get no reply: polls never see the reply flag. With `carryOut`
    // the firmware still does what they ask.
    void WithholdReplies(unsigned count, bool carryOut = true);
    // The next `count` replies carry a wrong command number or module.
    void MismatchReplies(unsigned count, ReplyMismatch what);
    void SetEraseFault(std::optional<EraseFault> fault);
    void SetMaxTunnelBuffer(std::uint32_t bytes);
    void SetSpiMemory(bool present);
    void SetJedecId(std::optional<std::uint32_t> id);
    void SetI2c(bool present);
    // Moves the codec to another address, or (none) takes it off the bus.
    void SetCodecAddress(std::optional<std::uint8_t> address);
    // The next `n` commits that program the flash are carried out; then the write protection
    // comes back on by itself, so the commit after them is refused (n = 0: the next one). It
    // happens once; a power-up does not bring it back (the setup's count is armed when the
    // device is made).
    void ProtectAfterCommits(unsigned n);

    // What the firmware's state is now.
    bool WriteProtected() const;
    bool TunnelOpen() const;
    std::uint32_t TunnelBufferSize() const;  // 0 while closed
    FirmwareVersion Version() const;         // the version command 0x0103 reports
    std::uint32_t JedecId() const;
    std::optional<std::uint8_t> CodecAddress() const;
    std::optional<I2cChannel> Channel(unsigned channel) const;  // none: not configured

  protected:
    void OnOutputReport(std::size_t interfaceIndex, std::span<const std::uint8_t> report) override;
    std::optional<std::vector<std::uint8_t>> OnGetInputReport(std::size_t interfaceIndex,
                                                              std::uint8_t reportId) override;
    void OnPluggedIn() override;
    std::string MemoryName(unsigned type) const override;
    MemoryStore* Store(unsigned type) override;

  private:
    using Frame = std::array<std::uint32_t, 15>;
    using Payload = std::span<const std::uint32_t>;

    // A command's outcome: an error code, or the reply's payload words.
    struct Outcome {
        std::int16_t error = 0;
        std::vector<std::uint32_t> words;
    };
    // What a command needs of the firmware besides the command channel.
    enum class Feature {
        kNone,
        kSpi,
        kI2c,
    };
    struct Command {
        std::uint16_t id;
        std::uint32_t module;
        std::uint16_t minWords;
        std::uint16_t maxWords;
        Feature needs;
        Outcome (Vx6620Firmware::*carryOut)(Payload payload);
    };
    // A transaction set up on a channel: the register and, for a write, its byte.
    struct I2cTransaction {
        std::uint16_t registerNumber = 0;
        std::uint8_t data = 0;
    };
    static std::span<const Command> Commands();

    Outcome Dispatch(std::uint16_t id, std::uint32_t module, Payload payload);
    Frame ReplyFrame(std::uint16_t id, std::uint32_t module, const Outcome& outcome);
    void Restart();
    FirmwareVersion VersionFromFlash() const;
    bool Offers(Feature feature) const;
    static bool Writes(const I2cChannel& channel);

    Outcome RestartStreamer(Payload payload);
    Outcome ReportVersion(Payload payload);
    Outcome ReadWord(Payload payload);
    Outcome ProbeI2c(Payload payload);
    Outcome ConfigureI2cChannel(Payload payload);
    Outcome SetUpI2cTransaction(Payload payload);
    Outcome StartI2cTransaction(Payload payload);
    Outcome ReadBackI2c(Payload payload);
    Outcome ProbeSpi(Payload payload);
    Outcome SetTunnel(Payload payload);
    Outcome CollectData(Payload payload);
    Outcome CommitData(Payload payload);
    Outcome PrepareRead(Payload payload);
    Outcome DeliverRead(Payload payload);
    Outcome EraseBlock(Payload payload);
    Outcome Protect(Payload payload);
    Outcome ReportJedecId(Payload payload);

    Vx6620Setup setup_;
    SpiFlash flash_;
    std::vector<std::uint8_t> chipMemory_;
    std::shared_ptr<Vx441xCodec> codec_;
    I2cBus bus_;
    std::array<std::optional<I2cChannel>, 2> channels_;
    std::array<std::optional<I2cTransaction>, 2> transactions_;
    std::array<std::optional<std::uint8_t>, 2> latched_;
    std::optional<unsigned> commitsUntilProtect_;
    FirmwareVersion version_{};
    bool writeProtected_ = true;
    std::uint32_t tunnelSize_ = 0;
    std::vector<std::uint8_t> writeBuffer_;
    std::vector<std::uint8_t> readBuffer_;
    std::size_t readPosition_ = 0;
    std::optional<Frame> reply_;
    unsigned pollsUntilReply_ = 0;
    unsigned withheld_ = 0;
    bool withheldCarryOut_ = true;
    unsigned mismatched_ = 0;
    ReplyMismatch mismatch_ = ReplyMismatch::kCommandId;
};

}  // namespace sim
