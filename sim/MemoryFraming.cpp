// SPDX-License-Identifier: MIT
#include "sim/MemoryFraming.h"

#include <array>

namespace sim {

namespace {

// Framing 0 command bits.
constexpr std::uint8_t kF0Write = 0x80;
// Set together with kF0Eeprom, it makes DecodeFraming0 reject the request.
constexpr std::uint8_t kF0Type3 = 0x40;
constexpr std::uint8_t kF0Eeprom = 0x20;
constexpr std::uint8_t kF0AddressHigh = 0x1F;

// Framing 1 command bits.
constexpr std::uint8_t kF1Type3 = 0x80;
constexpr std::uint8_t kF1Write = 0x40;
constexpr std::uint8_t kF1Eeprom = 0x20;
constexpr std::uint8_t kF1High = 0x10;
constexpr std::uint8_t kF1Unused = 0x0F;
// Shares bits 0x20 and 0x10 with kF1Eeprom and kF1High, so those two masks have a meaning only
// after DecodeFraming1 has ruled register framing out.
constexpr std::uint8_t kF1SubFunction = 0x38;
constexpr std::uint8_t kF1RegisterUnused = 0x07;
constexpr std::size_t kF1PayloadOffset = 5;
constexpr std::size_t kF1RegisterPayloadOffset = 4;
constexpr std::size_t kF1MaxPayload = 32;
constexpr std::size_t kRegisterWidth = 2;

// Where the payload of a framing-0 request lies and where its answer carries the bytes.
struct Layout {
    std::size_t payloadOffset;
    std::size_t payloadLength;
    std::size_t answerOffset;
    std::size_t answerLength;
};
constexpr Layout kOneByte{4, 1, 2, 1};
constexpr Layout kTwoBytes{3, 2, 1, 2};
// A single chunk byte in the two-byte layout: one payload byte at offset 3, but still two answer
// bytes from offset 1.
constexpr Layout kTwoByteLayoutOneByte{3, 1, 1, 2};
constexpr std::size_t kTailByte = 5;

// Compares the byte at `at` with the checksum of bytes 1 to at - 1; the report ID in byte 0 is
// left out. `at` must be at least 1, or the subspan length would wrap around. A position past the
// end counts as no checksum.
bool ChecksumAt(std::span<const std::uint8_t> report, std::size_t at) {
    return at < report.size() && report[at] == Framing0Checksum(report.subspan(1, at - 1));
}

// The layout of a plain or memory-type-3 request: checksum at byte 5 (`wide`) or at byte 4
// (`narrow`), the second only where byte 5 may be left over from the request before.
std::optional<Layout> ChooseLayout(std::span<const std::uint8_t> report, const Layout& wide,
                                   const Layout& narrow, const Framing0Context& context) {
    const bool wideValid = ChecksumAt(report, kTailByte);
    const bool narrowValid = ChecksumAt(report, kTailByte - 1);
    // Both can hold only when byte 5 is 0xFF: with byte 4 equal to the checksum c of bytes 1-3,
    // the sum up to byte 4 is c + (255 - c) = 255. The bytes alone cannot settle it, so the
    // previous tail does. An empty previousTail equals no byte and so selects `wide`.
    if (wideValid && narrowValid) {
        const bool staleTail = context.previousTail == report[kTailByte];
        return staleTail ? narrow : wide;
    }
    if (wideValid) {
        return wide;
    }
    if (narrowValid) {
        return narrow;
    }
    return std::nullopt;
}

// Shared by memory types 3 and 4, which DecodeFraming1 tells apart and passes in. The address
// comes from the sub-function: command 0x58 has the write bit and sub-function 3, which gives
// address 6. A read must also be at least 6 bytes long, although its payload stays empty.
std::optional<MemoryRequest> DecodeRegisterFraming(std::span<const std::uint8_t> report,
                                                   unsigned memoryType) {
    const std::uint8_t command = report[1];
    if ((command & kF1RegisterUnused) != 0 ||
        report.size() < kF1RegisterPayloadOffset + kRegisterWidth) {
        return std::nullopt;
    }
    const unsigned subFunction = (command & kF1SubFunction) >> 3U;
    const bool write = (command & kF1Write) != 0;
    return MemoryRequest{
        .memoryType = memoryType,
        .write = write,
        .address = static_cast<std::uint32_t>(subFunction * kRegisterWidth),
        .payload = write ? report.subspan(kF1RegisterPayloadOffset, kRegisterWidth)
                         : std::span<const std::uint8_t>{},
        .answered = !write,
        .answerOffset = 1,
        .answerLength = kRegisterWidth,
    };
}

}  // namespace

// For bytes 0x80, 0x00, 0x12 the terms are 0x7F + 0xFF + 0xED = 0x26B, and the low byte 0x6B is
// the result. No bytes give 0.
std::uint8_t Framing0Checksum(std::span<const std::uint8_t> bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes) {
        sum += 0xFFU - b;
    }
    return static_cast<std::uint8_t>(sum & 0xFFU);
}

std::optional<MemoryRequest> DecodeFraming0(std::span<const std::uint8_t> report,
                                            const Framing0Context& context) {
    // With byte 5 present, each layout's payload ends inside the report (4 + 1, 3 + 2 or 3 + 1),
    // so the subspan below needs no check of its own.
    if (report.size() <= kTailByte || report[0] != kFraming0RequestId) {
        return std::nullopt;
    }
    const std::uint8_t command = report[1];
    const bool type3 = (command & kF0Type3) != 0;
    const bool eeprom = (command & kF0Eeprom) != 0;
    const bool write = (command & kF0Write) != 0;
    if (type3 && eeprom) {
        return std::nullopt;
    }
    std::optional<Layout> layout;
    unsigned memoryType = 1;
    if (eeprom) {
        // An EEPROM request has a single layout, so the previous tail plays no part and a checksum
        // at byte 4 is not considered.
        layout = ChecksumAt(report, kTailByte) ? std::optional(kOneByte) : std::nullopt;
        memoryType = 0;
    } else if (type3) {
        layout = ChooseLayout(report, kTwoBytes, kTwoByteLayoutOneByte, context);
        memoryType = 3;
    } else if (write) {
        // Region 4 is never written, so a plain write has the one-byte layout only.
        layout = ChecksumAt(report, kTailByte) ? std::optional(kOneByte) : std::nullopt;
    } else {
        layout = ChooseLayout(report, kOneByte, kTwoByteLayoutOneByte, context);
        // Of the two candidates passed to ChooseLayout only the narrow one has its payload at
        // offset 3, so the offset tells which reading was taken.
        const bool regionLayout = layout.has_value() && layout->payloadOffset == 3;
        if (regionLayout || context.plainReadMemory == 4) {
            layout = kTwoBytes;  // region 4 answers two bytes from offset 1
            memoryType = 4;
        }
    }
    if (!layout.has_value()) {
        return std::nullopt;
    }
    // Command 0x9C with 0x05 in byte 2 is a write to address 0x1C05. The payload is a view into
    // `report`, so the request must not be used after the report's buffer is gone.
    return MemoryRequest{
        .memoryType = memoryType,
        .write = write,
        .address = static_cast<std::uint32_t>(((command & kF0AddressHigh) << 8U) | report[2]),
        .payload = write ? report.subspan(layout->payloadOffset, layout->payloadLength)
                         : std::span<const std::uint8_t>{},
        .answered = true,
        .answerOffset = layout->answerOffset,
        .answerLength = layout->answerLength,
    };
}

std::optional<MemoryRequest> DecodeFraming1(std::span<const std::uint8_t> report) {
    if (report.size() < kF1PayloadOffset || report[0] != kFraming1RequestId) {
        return std::nullopt;
    }
    const std::uint8_t command = report[1];
    const std::size_t length = report[2];
    // Tested before the length, because register framing sends none and byte 2 must not be taken
    // for one here.
    if ((command & kF1Type3) != 0) {
        return DecodeRegisterFraming(report, 3);
    }
    if (length == 0) {
        return DecodeRegisterFraming(report, 4);
    }
    // The report must have room for `length` bytes even when it is a read, which carries no
    // payload. A read or write of 32 bytes therefore needs 37 bytes.
    if ((command & kF1Unused) != 0 || length > kF1MaxPayload ||
        report.size() < kF1PayloadOffset + length) {
        return std::nullopt;
    }
    const bool write = (command & kF1Write) != 0;
    // Supplies address bit 16, which bytes 3 and 4 cannot hold: with the bit set, 0x12 and 0x34
    // give 0x11234.
    const std::uint32_t high = (command & kF1High) != 0 ? 0x10000U : 0U;
    return MemoryRequest{
        .memoryType = (command & kF1Eeprom) != 0 ? 0U : 1U,
        .write = write,
        .address = high | static_cast<std::uint32_t>((report[3] << 8U) | report[4]),
        .payload =
            write ? report.subspan(kF1PayloadOffset, length) : std::span<const std::uint8_t>{},
        .answered = !write,
        .answerOffset = 1,
        .answerLength = length,
    };
}

}  // namespace sim
