// SPDX-License-Identifier: MIT
#include "app/core/CommandLineInfo.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <utility>

#include "devlib/TextConvert.h"
#include "platform/Unicode.h"

namespace {

constexpr std::u16string_view kInvalidOption = u"Invalid '%s' command line option\r\n";
constexpr std::u16string_view kTooManyArguments = u"Too many arguments (greater than %d)\r\n";
constexpr std::u16string_view kTooManyParameters =
    u"Too many parameters (greater than %d) for the '%s' option\r\n";
constexpr std::u16string_view kUnexpectedParameter = u"Unexpected parameter '%s'\r\n";

// The messages of one kind of count (parameters or modifiers) and the codes for each bound.
struct CountKind {
    std::int32_t tooFewCode;
    std::int32_t tooManyCode;
    std::u16string_view shouldHave;
    std::u16string_view notAccepted;
};

constexpr CountKind kParameterCount{VXCMDLINE_ERROR_TOO_FEW_PARAMETERS,
                                    VXCMDLINE_ERROR_TOO_MANY_PARAMETERS,
                                    u"The '%s' option should have%s %d parameter%s\r\n",
                                    u"The '%s' option does not accept parameters\r\n"};

constexpr CountKind kModifierCount{VXCMDLINE_ERROR_TOO_FEW_MODIFIERS,
                                   VXCMDLINE_ERROR_TOO_MANY_MODIFIERS,
                                   u"The '%s' option should have%s %d modifier%s\r\n",
                                   u"The '%s' option does not accept modifiers\r\n"};

struct Failure {
    std::int32_t code;
    std::u16string message;
};

std::size_t Index(std::int32_t value) {
    return static_cast<std::size_t>(value);
}

std::u16string Decimal(std::int32_t value) {
    return trelvane::Utf8ToUtf16(std::to_string(value));
}

// Replaces each "%s" or "%d" of the pattern, in order, with the next argument; numbers are
// passed already turned into text.
std::u16string Format(std::u16string_view pattern,
                      std::initializer_list<std::u16string_view> args) {
    std::u16string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool placeholder = pattern[i] == u'%' && i + 1 < pattern.size() &&
                                 (pattern[i + 1] == u's' || pattern[i + 1] == u'd');
        if (placeholder && next != args.end()) {
            out += *next++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

char16_t AsciiLower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return std::ranges::equal(a, b, {}, AsciiLower, AsciiLower);
}

// The first row whose name equals the option name, or nullptr.
const VxCmdLineOptionSpec* FindRow(std::span<const VxCmdLineOptionSpec> table,
                                   std::u16string_view name) {
    auto row = std::ranges::find_if(
        table, [name](const VxCmdLineOptionSpec& r) { return EqualsIgnoringCase(r.name, name); });
    return row != table.end() ? &*row : nullptr;
}

// "should have[ qualifier] N thing[s]": the qualifier is left out when both bounds are equal,
// the plural ending when N is 1.
std::u16string ShouldHave(const CountKind& kind, std::u16string_view name,
                          std::u16string_view qualifier, std::int32_t count, bool boundsEqual) {
    return Format(kind.shouldHave,
                  {name, boundsEqual ? u"" : qualifier, Decimal(count), count == 1 ? u"" : u"s"});
}

// Tests one count against its row's bounds, the minimum first.
std::optional<Failure> CheckCount(const CountKind& kind, std::u16string_view name,
                                  std::int32_t count, std::int32_t minimum, std::int32_t maximum) {
    const bool equal = minimum == maximum;
    if (count < minimum) {
        return Failure{kind.tooFewCode, ShouldHave(kind, name, u" at least", minimum, equal)};
    }
    if (count > maximum && maximum == 0) {
        return Failure{kind.tooManyCode, Format(kind.notAccepted, {name})};
    }
    if (count > maximum) {
        return Failure{kind.tooManyCode, ShouldHave(kind, name, u" no more than", maximum, equal)};
    }
    return std::nullopt;
}

// On Linux an absolute path starts with '/', which would otherwise be taken for an option.
// Option names never contain '/', so a token with a further '/' after the first one is a path
// and stays a parameter; so is a token that names an existing file, such as "/fw.ptc" directly
// under the root. A leading '-' always marks an option.
bool IsOption(std::string_view argument) {
    if (argument.starts_with('-')) {
        return true;
    }
    if (!argument.starts_with('/') || argument.find('/', 1) != std::string_view::npos) {
        return false;
    }
    std::error_code error;
    return !std::filesystem::is_regular_file(platform::PathFromUtf8(argument), error);
}

}  // namespace

void CVxCommandLineInfo::ParseToken(std::u16string_view token, bool isOption,
                                    [[maybe_unused]] bool isLast) {
    if (isOption) {
        AddOption(token);
    } else if (optionCount_ == 0) {
        // A bare token before any option: kept in the first record's first parameter slot,
        // where a later bare token overwrites it.
        options_[0].parameters[0] = token;
        SetError(VXCMDLINE_ERROR_UNEXPECTED_PARAMETER, Format(kUnexpectedParameter, {token}));
    } else {
        AddParameter(token);
    }
}

void CVxCommandLineInfo::AddOption(std::u16string_view name) {
    if (optionCount_ == VXCMDLINE_MAX_OPTIONS) {
        SetError(VXCMDLINE_ERROR_TOO_MANY_OPTIONS,
                 Format(kTooManyArguments, {Decimal(VXCMDLINE_MAX_OPTIONS)}));
        return;
    }
    // The record's old parameter strings stay: only the name and the counts are reset.
    VxCmdLineOption& option = options_[Index(optionCount_)];
    option.name = name;
    option.parameterCount = 0;
    option.modifierCount = 0;
    ++optionCount_;
}

void CVxCommandLineInfo::AddParameter(std::u16string_view parameter) {
    VxCmdLineOption& option = options_[Index(optionCount_ - 1)];
    if (option.parameterCount == VXCMDLINE_MAX_PARAMETERS) {
        SetError(VXCMDLINE_ERROR_TOO_MANY_PARAMETERS,
                 Format(kTooManyParameters, {Decimal(VXCMDLINE_MAX_PARAMETERS), option.name}));
        return;
    }
    option.parameters[Index(option.parameterCount)] = parameter;
    ++option.parameterCount;
}

bool CVxCommandLineInfo::CheckOptions(const VxCmdLineOptionSpec* table, std::size_t rowCount) {
    // The code is cleared, the message of an earlier error stays.
    errorCode_ = VXCMDLINE_ERROR_NONE;
    if (table == nullptr) {
        errorCode_ = VXCMDLINE_ERROR_NO_TABLE;
        return false;
    }
    const std::span<const VxCmdLineOptionSpec> rows(table, rowCount);
    // Handlers run as their options pass, so earlier options have taken effect when a later
    // one fails.
    return std::ranges::all_of(Options(), [this, rows](const VxCmdLineOption& option) {
        return CheckOption(rows, option);
    });
}

bool CVxCommandLineInfo::CheckOption(std::span<const VxCmdLineOptionSpec> table,
                                     const VxCmdLineOption& option) {
    const VxCmdLineOptionSpec* row = FindRow(table, option.name);
    if (row == nullptr) {
        SetError(VXCMDLINE_ERROR_INVALID_OPTION, Format(kInvalidOption, {option.name}));
        return false;
    }
    std::optional<Failure> failure = CheckCount(kParameterCount, option.name, option.parameterCount,
                                                row->minParameters, row->maxParameters);
    if (!failure) {
        failure = CheckCount(kModifierCount, option.name, option.modifierCount, row->minModifiers,
                             row->maxModifiers);
    }
    if (failure) {
        SetError(failure->code, std::move(failure->message));
        return false;
    }
    return row->handler == nullptr || row->handler(*this, option);
}

std::span<const VxCmdLineOption> CVxCommandLineInfo::Options() const {
    return std::span(options_).first(Index(optionCount_));
}

void CVxCommandLineInfo::SetError(std::int32_t code, std::u16string message) {
    errorCode_ = code;
    errorMessage_ = std::move(message);
}

void ParseCommandLine(CVxCommandLineInfo& info, std::span<const char* const> arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i] != nullptr ? arguments[i] : "";
        const bool isOption = IsOption(argument);
        const std::u16string text = trelvane::Utf8ToUtf16(isOption ? argument.substr(1) : argument);
        info.ParseToken(text, isOption, i + 1 == arguments.size());
    }
}
