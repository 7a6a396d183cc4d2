// SPDX-License-Identifier: MIT
#include "cli/Confirmation.h"

#include <unistd.h>

#include <iostream>

#include "cli/Report.h"
#include "devlib/TextConvert.h"

namespace cli {

// Turns the --yes flag, the terminal check and a typed answer into either nothing, meaning go on,
// or an exit code to return. The terminal check needs no device, so a command can make it first
// and ask its question only once a device is connected.
std::optional<int> RefuseUnconfirmed(bool yes, const std::string& what) {
    if (yes || isatty(STDIN_FILENO) == 1) {
        return std::nullopt;
    }
    return ReportUsageError(what +
                            ": add --yes to confirm it when standard input is not a terminal");
}

bool Confirmed(const std::string& question) {
    std::cerr << question << " [y/N] " << std::flush;
    std::string answer;
    // End of input counts as a no, so a closed standard input never confirms.
    if (!std::getline(std::cin, answer)) {
        return false;
    }
    return trelvane::EqualsIgnoringAsciiCase(answer, "y") ||
           trelvane::EqualsIgnoringAsciiCase(answer, "yes");
}

std::optional<int> RefuseIfDeclined(bool yes, const std::string& question, std::string_view what,
                                    std::string_view unchanged) {
    if (yes || Confirmed(question)) {
        return std::nullopt;
    }
    return ReportFailure(std::string(what) + ": not confirmed; " + std::string(unchanged));
}

}  // namespace cli
