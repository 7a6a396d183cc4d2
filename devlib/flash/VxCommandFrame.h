// SPDX-License-Identifier: MIT
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>

// The VX6620 firmware's command frame: 15 little-endian 32-bit words, carried in the data bytes
// of output report 1 (commands) and input report 1 (replies).
//
// Word 0: bits 0-15 the number of payload words after word 1 (in a reply a negative 16-bit
// value is the firmware's error code), bits 16-30 the command number, bit 31 the reply flag.
// Word 1: the firmware module addressed. Words 2-14: the payload.
struct VxCommandFrame {
    std::uint32_t words[15];
};
static_assert(sizeof(VxCommandFrame) == 60, "a frame fills the 60 data bytes of a report");
static_assert(std::endian::native == std::endian::little,
              "frames go over the wire as they lie in memory");

inline constexpr std::uint32_t VX_MODULE_STREAMER = 0xB72D3300;  // the streamer application
inline constexpr std::uint32_t VX_MODULE_SYSTEM = 0xB32D2300;    // every other command

// Firmware error codes with a meaning of their own.
inline constexpr std::int32_t VX_FW_TUNNEL_TOO_LARGE = -1049;
inline constexpr std::int32_t VX_FW_ERASE_FAILED = -62;
inline constexpr std::int32_t VX_FW_PROBE_PRESENT = -1058;

namespace trelvane {

inline constexpr std::uint32_t kReplyFlag = 0x80000000U;

enum class FwCommand : std::uint16_t {
    kResetStreamer = 0x0001,
    kFirmwareVersion = 0x0103,
    kReadDword = 0x0106,
    kI2cChannel = 0x0008,
    kI2cSetup = 0x0009,
    kI2cStart = 0x000A,
    kI2cReadBack = 0x0109,
    kSpimemTunnel = 0x000C,
    kSpimemWriteData = 0x000D,
    kSpimemWriteCommit = 0x000E,
    kSpimemReadData = 0x010D,
    kSpimemReadRequest = 0x010E,
    kSpimemErase = 0x000F,
    kSpimemProtect = 0x0010,
    kSpimemIdentifier = 0x010B,
};

// A command frame: everything zero but the command number, the word count, the module and the
// payload words given (words after them stay 0).
inline VxCommandFrame MakeCommand(FwCommand command, std::uint16_t wordCount,
                                  std::initializer_list<std::uint32_t> payload,
                                  std::uint32_t module = VX_MODULE_SYSTEM) {
    VxCommandFrame frame{};
    frame.words[0] = (static_cast<std::uint32_t>(command) << 16U) | wordCount;
    frame.words[1] = module;
    std::uint32_t* word = &frame.words[2];
    for (std::uint32_t value : payload) {
        *word++ = value;
    }
    return frame;
}

inline std::uint32_t FrameCommandId(const VxCommandFrame& frame) {
    return (frame.words[0] >> 16U) & 0x7FFFU;
}

// The word count as a signed 16-bit number: negative in a reply that reports an error.
inline std::int32_t FrameWordCount(const VxCommandFrame& frame) {
    return static_cast<std::int16_t>(frame.words[0] & 0xFFFFU);
}

inline bool FrameIsReply(const VxCommandFrame& frame) {
    return (frame.words[0] & kReplyFlag) != 0;
}

}  // namespace trelvane
