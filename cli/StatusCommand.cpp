#include <cstdint>
#include <iostream>
#include <optional>

#include "cli/Commands.h"
#include "devlib/VxStatus.h"

namespace cli {

namespace {

void PrintStatus(std::uint32_t code) {
    std::cout << code << ": " << VxGetStatusText(code) << '\n';
}

}  // namespace

// `status [CODE]`: the message of one library status, or the whole table.
void AddStatusCommand(CLI::App& app, Commands& commands) {
    auto* command = app.add_subcommand("status", "Print the message of a library status code");
    auto code = std::make_shared<std::optional<std::int64_t>>();
    command->add_option("CODE", *code, "Status code (all codes when omitted)");
    commands.push_back({command, [code] {
                            if (code->has_value()) {
                                PrintStatus(static_cast<std::uint32_t>(**code));
                            } else {
                                for (std::uint32_t c = 0; c <= VXSTATUS_LAST; ++c) {
                                    PrintStatus(c);
                                }
                            }
                            return kExitOk;
                        }});
}

}  // namespace cli
