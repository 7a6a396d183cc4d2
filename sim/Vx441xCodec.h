// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/I2cBus.h"
#include "sim/MemoryStore.h"

// A VX441x-family chip working as a codec behind another chip's I2C bus (the VX6620's bridge).
// The bus reaches its byte registers; its memories are reached through a register window:
//
//   0x2FC, 0x2FD, 0x2FE  the transfer's memory address, bits 0-7, 8-15 and 16-23
//   0x2FF                the transfer's length minus 1 (1 to 256 bytes)
//   0x300-0x3FF          the data window; byte i of a transfer lies at 0x300 + i
//   0x400                written: the control byte; read: the last control byte, bit 7 set
//                        while its transfer runs
//
// Control byte: 0x80 starts a transfer; 0x01 makes it a write (window to memory), else a read
// (memory to window); 0x02 selects memory type 0, 0x04 memory type 3, neither memory type 1;
// 0x08 (memory type 3 only) continues where the previous memory-3 transfer ended instead of
// taking the address registers (with no memory-3 transfer since power-up, it takes them). A
// byte without 0x80, with both 0x02 and 0x04, with 0x08 on another memory or with any of
// 0x70 starts nothing; neither does one written while a transfer runs.
//
// A transfer runs for the set number of reads of register 0x400 (kDefaultBusyPolls): each of
// them shows bit 7 set, the next finds the transfer done, and only then have the bytes moved. A
// stuck codec never ends a transfer. With 0 polls the bytes move when the control byte arrives.
//
// Memories: type 0 the EEPROM (128 KiB; a codec starts with it blank but for the valid-contents
// marker 0x4C at byte 0, the VX6620 preset with a programmed VX441x board's image), type 1 the code
// memory (128 KiB, zeros), type 3 a 64 KiB region (zeros). Addresses wrap at the memory's size, as
// the chip decodes only as many address bits as the memory needs. The memories are apart from the
// registers: no memory address reaches the window or the identification registers.
//
// Identification registers: 0x1000 = 0x03, 0x1001 = 0x02, 0x1002 = 0x05, 0x1005 = 0x07 (the
// variant); a codec set up with a wrong identification reads 0x01 in 0x1001. Every other
// register is plain storage, 0 at first.
namespace sim {

inline constexpr std::uint8_t kDefaultCodecAddress = 0x14;

struct Vx441xCodecSetup {
    unsigned busyPolls = 1;            // reads of 0x400 that find a transfer running
    bool stuckBusy = false;            // a started transfer never ends
    bool wrongIdentification = false;  // register 0x1001 reads 0x01
};

// One transfer as the codec started it.
struct CodecTransfer {
    std::uint8_t control = 0;
    unsigned memoryType = 0;
    bool write = false;
    std::uint32_t address = 0;  // where it starts, within the memory
    std::size_t length = 0;

    bool operator==(const CodecTransfer&) const = default;
};

class Vx441xCodec final : public I2cDevice {
  public:
    static constexpr std::uint16_t kAddressRegister = 0x2FC;  // three bytes, low first
    static constexpr std::uint16_t kLengthRegister = 0x2FF;
    static constexpr std::uint16_t kWindowRegister = 0x300;
    static constexpr std::size_t kWindowSize = 256;
    static constexpr std::uint16_t kControlRegister = 0x400;

    static constexpr std::uint8_t kControlStart = 0x80;
    static constexpr std::uint8_t kControlWrite = 0x01;
    static constexpr std::uint8_t kControlMemory0 = 0x02;
    static constexpr std::uint8_t kControlMemory3 = 0x04;
    static constexpr std::uint8_t kControlContinue = 0x08;

    static constexpr std::size_t kEepromSize = std::size_t{128} << 10U;
    static constexpr std::size_t kCodeMemorySize = std::size_t{128} << 10U;
    static constexpr std::size_t kMemory3Size = std::size_t{64} << 10U;
    static constexpr std::uint8_t kValidEepromMarker = 0x4C;
    static constexpr unsigned kDefaultBusyPolls = 1;

    explicit Vx441xCodec(Vx441xCodecSetup setup = {});

    // 0: the EEPROM, 1: the code memory, 3: the third region; empty for any other type.
    std::span<std::uint8_t> Memory(unsigned type);
    // Where the EEPROM's bytes live, to keep them in a file (MemoryStore::AttachFile).
    MemoryStore& EepromStore() { return eeprom_; }

    std::uint8_t ReadRegister(std::uint16_t address) override;
    void WriteRegister(std::uint16_t address, std::uint8_t value) override;
    std::span<std::uint8_t> Registers() override { return registers_; }

    // Settings; they apply to transfers started from now on.
    void SetBusyPolls(unsigned polls);
    void SetStuckBusy(bool stuck);
    void SetWrongIdentification(bool wrong);

    // Power-up: no transfer runs, the continuation address is forgotten, the control register
    // reads 0 and the identification registers are back; memories and other registers keep
    // what they hold.
    void PowerUp();

    bool Busy() const { return running_.has_value(); }
    // The transfers started so far, in order.
    const std::vector<CodecTransfer>& Transfers() const { return transfers_; }
    void ClearTransfers() { transfers_.clear(); }

  private:
    std::optional<CodecTransfer> Decode(std::uint8_t control) const;
    void Finish();
    void SetIdentification();

    Vx441xCodecSetup setup_;
    std::vector<std::uint8_t> registers_;
    MemoryStore eeprom_;
    std::vector<std::uint8_t> codeMemory_;
    std::vector<std::uint8_t> memory3_;
    std::optional<CodecTransfer> running_;
    unsigned pollsLeft_ = 0;
    std::optional<std::uint32_t> memory3Next_;  // where the last memory-3 transfer ended
    std::vector<CodecTransfer> transfers_;
};

}  // namespace sim
