// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Commands that replace what a device holds go ahead only when confirmed: with --yes, or by the
// user at the terminal. Without a terminal to ask, --yes is required.
namespace cli {

// The usage error to end with when standard input is no terminal and --yes was not given;
// nothing to go on. `what` names the command and what it replaces.
std::optional<int> RefuseUnconfirmed(bool yes, const std::string& what);

// Asks on the terminal (standard error); only "y" or "yes" goes on.
bool Confirmed(const std::string& question);

// Asks the question unless `yes`; when the answer is no, the failure "WHAT: not confirmed;
// UNCHANGED" and its exit code.
std::optional<int> RefuseIfDeclined(bool yes, const std::string& question, std::string_view what,
                                    std::string_view unchanged);

}  // namespace cli
