// SPDX-License-Identifier: MIT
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
// Where a report reads two ways, the chip decides by what it knows besides the report (its
// Framing0Context), never by trying one reading before the other:
// - Framing 0: memory types 1, 2 and 4 carry no bit of their own. Types 1 and 2 are one
//   address space (the chip's 13-bit data space; type 2 is its part above 0x1BFF); type 4 is a
//   region of its own, read two bytes at a time. A read whose checksum lies at byte 5 is a
//   one-byte read of the data space or a two-byte read of region 4: the bytes on the wire are
//   the same, so the chip answers from the memory its plain-read state selects (the data space
//   unless set to region 4). A checksum at byte 4 can only be a one-byte chunk in region 4's
//   layout (payload at 3, answer from 1).
// - Framing 0, memory type 3 (and plain requests): a report whose byte 4 is the checksum of
//   bytes 1-3 and whose byte 5 is 0xFF is valid both as a two-byte chunk (checksum at 5) and
//   as a one-byte chunk followed by a stale byte 5 (checksum at 4): the host clears its report
//   buffer once per transfer, so a final one-byte chunk keeps byte 5 of the chunk before it.
//   The chip takes the one-byte reading only when byte 5 equals byte 5 of the request before,
//   as a stale byte would; otherwise it takes the two-byte reading. A write therefore never
//   stores the checksum byte one past its range. (A two-byte chunk whose checksum is 0xFF
//   right after another such chunk reads as one byte; a verifying host sees the difference.)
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
    unsigned memoryType = 0;  // 0 EEPROM, 1 register space (also 2), 3, 4
    bool write = false;
    // Address in the memory; for register framing, the sub-function's place in the register
    // file (sub-function × 2).
    std::uint32_t address = 0;
    std::span<const std::uint8_t> payload;  // the bytes to write (the report's payload)
    bool answered = true;                   // the device sends an answer
    std::size_t answerOffset = 1;           // where the answer carries the memory's bytes
    std::size_t answerLength = 0;           // how many it carries
};

// What a framing-0 chip knows besides the report in front of it.
struct Framing0Context {
    std::optional<std::uint8_t> previousTail;  // byte 5 of the request before this one
    unsigned plainReadMemory = 1;              // 1: the data space, 4: region 4
};

std::optional<MemoryRequest> DecodeFraming0(std::span<const std::uint8_t> report,
                                            const Framing0Context& context);
std::optional<MemoryRequest> DecodeFraming1(std::span<const std::uint8_t> report);

// The framing-0 checksum over the given bytes.
std::uint8_t Framing0Checksum(std::span<const std::uint8_t> bytes);

}  // namespace sim
