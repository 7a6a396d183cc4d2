// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

// The library's diagnostics log. The library never writes a file itself: it builds one line
// per call and hands it to the sink the application installed; without a sink lines are dropped.
//
// The lines are the library's own texts, kept word for word wherever they are written, also
// those that name the calls of the platform the library first ran on ("SetupDiGetClassDevs()",
// "GetOverlappedResult::WriteFile", "WaitForSingleObject(MUTEX, WAIT_TIMEOUT)"): logs and the
// tools that read them rely on these texts, whatever the calls underneath are here.

// Receives one finished line, ending in CR LF; the line is valid only during the call.
using VxLogSink = void (*)(void* context, const char* line);

inline constexpr std::uint32_t VXLOG_ERROR = 0x01;    // a failure: the last-error value is shown
inline constexpr std::uint32_t VXLOG_OSERROR = 0x02;  // with VXLOG_ERROR: a system call failed
inline constexpr std::uint32_t VXLOG_CON = 0x04;      // connection, discovery, auto-configuration
inline constexpr std::uint32_t VXLOG_IO = 0x08;       // report and memory transfers
inline constexpr std::uint32_t VXLOG_DETAIL = 0x10;   // details of EEPROM contents operations
inline constexpr std::uint32_t VXLOG_S37 = 0x20;      // S-record files and patch application
inline constexpr std::uint32_t VXLOG_SFS = 0x40;      // SFS images and flash upgrade
inline constexpr std::uint32_t VXLOG_WARN = 0x80;     // a warning

// Lines whose flag word shares no bit with this mask never reach the sink.
inline constexpr std::uint32_t VXLOG_FILTER_MASK = 0xE7;

// Size of the buffer each line and each formatted message is built in, terminator included.
inline constexpr std::size_t VXLOG_LINE_SIZE = 200;

// Installs the sink and its context; a null sink switches the output off. Safe to call while
// other threads log: a line goes either to the old sink or to the new one, with its own context.
void VxSetLogSink(void* context, VxLogSink sink) noexcept;

// Builds one line from the flag word and the message and delivers it to the sink.
void VxLog(std::uint32_t flags, const char* message) noexcept;

// "label: text" with the UTF-16 text converted to UTF-8.
void VxLogWide(std::uint32_t flags, const char* label, const char16_t* text) noexcept;

// "label: text".
void VxLogText(std::uint32_t flags, const char* label, const char* text) noexcept;

// "label: 0xHEX (decimal)".
void VxLogValue(std::uint32_t flags, const char* label, std::int32_t value) noexcept;

// "label: 0xOLD (old) -> 0xNEW (new)".
void VxLogChange(std::uint32_t flags, const char* label, std::int32_t oldValue,
                 std::int32_t newValue) noexcept;

// "label: 0xVALUE [0xFIRST (first) => 0xLAST (last)]", for a length and its inclusive bounds.
void VxLogRange(std::uint32_t flags, const char* label, std::int32_t value, std::int32_t first,
                std::int32_t last) noexcept;

namespace trelvane {

// Names the board the calling thread works on in each diagnostics line that thread logs while
// the object lives ("CON:  [PL0003] ..."), for a program that works on several boards at once.
// At most 31 bytes of the name are kept.
class LogBoardLabel {
  public:
    explicit LogBoardLabel(const char* board) noexcept;
    ~LogBoardLabel();
    LogBoardLabel(const LogBoardLabel&) = delete;
    LogBoardLabel& operator=(const LogBoardLabel&) = delete;
};

}  // namespace trelvane
