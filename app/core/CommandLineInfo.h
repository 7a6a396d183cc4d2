// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The generic command-line parser: it collects options with their parameters, token by token,
// and checks them afterwards against a table of option descriptions supplied by the caller.
// Nothing here talks to a device or shows anything; errors are only recorded.

inline constexpr std::int32_t VXCMDLINE_MAX_OPTIONS = 20;
inline constexpr std::int32_t VXCMDLINE_MAX_PARAMETERS = 4;
inline constexpr std::int32_t VXCMDLINE_MAX_MODIFIERS = 4;

// Error codes; the parser keeps the code and message of the last error it met.
enum : std::int32_t {
    VXCMDLINE_ERROR_NONE = 0,
    VXCMDLINE_ERROR_INVALID_OPTION = 1,        // check: the name matches no row
    VXCMDLINE_ERROR_TOO_MANY_OPTIONS = 2,      // intake: a 21st option
    VXCMDLINE_ERROR_TOO_MANY_PARAMETERS = 3,   // intake: a 5th parameter; check: above maximum
    VXCMDLINE_ERROR_TOO_MANY_MODIFIERS = 4,    // check: above maximum
    VXCMDLINE_ERROR_UNEXPECTED_PARAMETER = 5,  // intake: a parameter before any option
    VXCMDLINE_ERROR_TOO_FEW_PARAMETERS = 6,    // check: below minimum
    VXCMDLINE_ERROR_TOO_FEW_MODIFIERS = 7,     // check: below minimum
    VXCMDLINE_ERROR_NO_TABLE = 8,              // check: no table given; the message is kept
};

// One collected option, in command-line order. No token form yields a modifier, so the
// modifier count stays 0 and the modifier slots stay empty.
struct VxCmdLineOption {
    std::int32_t parameterCount = 0;
    std::int32_t modifierCount = 0;
    std::u16string name;  // as typed, without its leading '/' or '-'
    std::array<std::u16string, VXCMDLINE_MAX_MODIFIERS> modifiers;
    std::array<std::u16string, VXCMDLINE_MAX_PARAMETERS> parameters;
};

class CVxCommandLineInfo;

// Called for an option that passed every count check of its row: true to go on checking,
// false to stop the check with failure (the error code then stays 0).
using VxCmdLineHandler = bool (*)(CVxCommandLineInfo& info, const VxCmdLineOption& option);

// One row of an option table. Tables are static data, so the texts are views of literals.
struct VxCmdLineOptionSpec {
    std::u16string_view name;   // matched without regard to case (ASCII letters)
    std::u16string_view usage;  // no message shows it
    std::int32_t minParameters = 0;
    std::int32_t maxParameters = 0;
    std::int32_t minModifiers = 0;
    std::int32_t maxModifiers = 0;
    VxCmdLineHandler handler = nullptr;
};

class CVxCommandLineInfo {
  public:
    CVxCommandLineInfo() = default;
    CVxCommandLineInfo(const CVxCommandLineInfo&) = delete;
    CVxCommandLineInfo& operator=(const CVxCommandLineInfo&) = delete;
    virtual ~CVxCommandLineInfo() = default;

    // Takes one command-line token. isOption tells that the token began with '/' or '-', which
    // the caller has already removed. isLast is accepted for the caller's convenience and not
    // used. Intake never stops at an error: every token is seen.
    void ParseToken(std::u16string_view token, bool isOption, bool isLast);

    // Checks every collected option against the table (rowCount rows; nullptr for no table)
    // and runs the handler of each option that passes. Returns true when all of them matched a
    // row, met its counts and their handlers returned true.
    virtual bool CheckOptions(const VxCmdLineOptionSpec* table, std::size_t rowCount);

    std::int32_t ErrorCode() const { return errorCode_; }
    const std::u16string& ErrorMessage() const { return errorMessage_; }
    std::int32_t OptionCount() const { return optionCount_; }

    // The collected options, in command-line order.
    std::span<const VxCmdLineOption> Options() const;

    // All option records, also those not filled (yet). A parameter met before any option is
    // kept in the first parameter slot of the first record.
    const std::array<VxCmdLineOption, VXCMDLINE_MAX_OPTIONS>& Records() const { return options_; }

  private:
    void AddOption(std::u16string_view name);
    void AddParameter(std::u16string_view parameter);
    bool CheckOption(std::span<const VxCmdLineOptionSpec> table, const VxCmdLineOption& option);
    void SetError(std::int32_t code, std::u16string message);

    std::int32_t optionCount_ = 0;
    std::array<VxCmdLineOption, VXCMDLINE_MAX_OPTIONS> options_{};
    std::u16string errorMessage_;
    std::int32_t errorCode_ = VXCMDLINE_ERROR_NONE;
};

// Feeds command-line arguments (bytes, normally UTF-8; the program name left out) to the
// parser, one ParseToken call each, with the option prefix removed and the text converted to
// UTF-16 by trelvane::Utf8ToUtf16, which loses nothing: a file name that is not UTF-8 comes back
// byte for byte from trelvane::Utf16ToFileName (devlib/TextConvert.h).
void ParseCommandLine(CVxCommandLineInfo& info, std::span<const char* const> arguments);
