#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// How the EEPROM-based chips read their memory requests, from the device's side. Two framings
// exist:
//
// Framing 0 (VX3140, VX446x): output report 0x08 of 6 bytes, answer in input report 0x09 of
// 3 bytes. Byte 1 is the command: write 0x80, memory type 3 0x40, EEPROM 0x20, bits 0-4 the
// address bits 8-12; byte 2 the address bits 0-7. The payload follows (1 byte from offset 4, or
// for memory type 3 up to 2 bytes from offset 3) and then a checksum byte: the sum, modulo 256,
// of 255 - b over every byte from byte 1 up to the checksum. The payload length is not sent, so
// the device finds it from where a valid checksum lies. Every request, write or read, is
// answered with the memory's bytes: at offset 2 for the one-byte layout, from offset 1 for the
// two-byte layout of memory type 3.
//
// Framing 1 (VX441x, VX447x, VX455x): output report 0x04 of 37 bytes, answer in input report
// 0x05 of 33 bytes. Byte 1 is the command: write 0x40, EEPROM 0x20, 0x10 for addresses of
// 0x10000 and above; byte 2 the length (up to 32), bytes 3-4 the address bits 8-15 and 0-7, the
// payload from offset 5. Memory types 3 and 4 use register framing instead: byte 1 holds a
// sub-function in bits 3-5 (plus the write bit, plus 0x80 for memory type 3), the 2-byte payload
// lies at offset 4, and neither address nor length is sent. Reads are answered with the data from
// offset 1; writes are not answered.
//
// Where a report reads two ways:
// - Framing 0: memory types 1, 2 and 4 carry no bit of their own. They are one address space
//   here (the chip's 13-bit data space; type 2 is its part above 0x1BFF). A request whose
//   checksum lies at byte 5 is taken in the one-byte layout (payload at 4, answer at 2); only
//   when the checksum lies at byte 4 instead is it a one-byte chunk in the two-byte layout
//   (payload at 3, answer from 1). A two-byte request of memory type 4 is therefore answered as
//   a register request.
// - Framing 0, memory type 3: a checksum at byte 5 means two payload bytes, else one at byte 4
//   means one. The two-byte reading is tried first: a two-byte chunk whose second byte happens
//   to equal the checksum of the bytes before it would otherwise lose that byte, while the
//   reverse case needs a stale 0xFF in byte 5 of a final one-byte chunk.
// - Framing 0: a command with both the EEPROM and the memory-type-3 bit names no memory and is
//   ignored.
// - Framing 1: memory type 4 in register framing with sub-function 0 looks like a read of type
//   1 or 2; a length byte of 0 (which no address-framed request has) marks register framing.
//   Memory types 1 and 2 share one address space, as in framing 0.
// - Framing 1, register framing: the payload length is not sent, so a write stores both bytes.
// - Reports with command bits that no framing uses, a length above 32, or a wrong checksum are
//   ignored: the device does not answer them.
namespace sim {

enum class MemoryFraming {
    kFraming0,
    kFraming1,
};

inline constexpr std::uint8_t kFraming0RequestId = 0x08;
inline constexpr std::uint8_t kFraming0AnswerId = 0x09;
inline constexpr std::uint8_t kFraming1RequestId = 0x04;
inline constexpr std::uint8_t kFraming1AnswerId = 0x05;

// One memory request as the device understood it.
struct MemoryRequest {
    unsigned memoryType = 0;  // 0 EEPROM, 1 register space (also 2, and 4 in framing 0), 3, 4
    bool write = false;
    // Address in the memory; for register framing, the sub-function's place in the register
    // file (sub-function × 2).
    std::uint32_t address = 0;
    std::span<const std::uint8_t> payload;  // the bytes to write (the report's payload)
    bool answered = true;                   // the device sends an answer
    std::size_t answerOffset = 1;           // where the answer carries the memory's bytes
    std::size_t answerLength = 0;           // how many it carries
};

std::optional<MemoryRequest> DecodeFraming0(std::span<const std::uint8_t> report);
std::optional<MemoryRequest> DecodeFraming1(std::span<const std::uint8_t> report);

// The framing-0 checksum over the given bytes.
std::uint8_t Framing0Checksum(std::span<const std::uint8_t> bytes);

}  // namespace sim
