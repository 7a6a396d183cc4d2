// SPDX-License-Identifier: MIT
#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "cli/Commands.h"
#include "devlib/VxStatus.h"

namespace cli {

namespace {

void PrintStatus(std::uint32_t code) {
    std::cout << code << ": " << VxGetStatusText(code) << '\n';
}

// A status code as typed: decimal digits, or 0x and hexadecimal digits, naming a value from 0
// to 4294967295. Anything else (a sign, a larger value, other characters) names no code.
std::optional<std::uint32_t> ParseStatusCode(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t code = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, code, base);
    if (text.empty() || text[0] == '-' || text[0] == '+' || error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return code;
}

int RunStatus(const std::optional<std::string>& text) {
    if (!text) {
        for (std::uint32_t c = 0; c <= VXSTATUS_LAST; ++c) {
            PrintStatus(c);
        }
        return kExitOk;
    }
    std::optional<std::uint32_t> code = ParseStatusCode(*text);
    if (!code) {
        return ReportUsageError("CODE: '" + *text +
                                "' is not a status code: give a number from 0 to 4294967295 "
                                "(decimal or 0x hex)");
    }
    PrintStatus(*code);
    return kExitOk;
}

}  // namespace

// `status [CODE]`: the message of one library status, or the whole table.
void AddStatusCommand(CLI::App& app, Commands& commands) {
    auto* command = app.add_subcommand("status", "Print the message of a library status code");
    auto code = std::make_shared<std::optional<std::string>>();
    command->add_option("CODE", *code, "Status code, 0 to 4294967295 (all codes when omitted)");
    commands.push_back({command, [code] { return RunStatus(*code); }});
}

}  // namespace cli
