// SPDX-License-Identifier: MIT
#pragma once

#include <CLI/CLI.hpp>
#include <span>
#include <string>

namespace cli {

// The help's option column as a person reads it: each option's names, then its value's name
// (FILE, N, FAMILY) and nothing of the parser's own bookkeeping (type names, REQUIRED, Needs,
// ranges, flag defaults). A positional shows its name alone; the usage line says which are
// optional.
class HelpFormatter : public CLI::Formatter {
  public:
    HelpFormatter();
    std::string make_option_name(const CLI::Option* option, bool positional) const override;
    std::string make_option_opts(const CLI::Option* option) const override;
};

// The usage error CLI11 raised, in the words of this program's other messages; `arguments` is
// the command line, whose order unexpected arguments are named in.
std::string UsageText(const CLI::ParseError& error, std::span<char* const> arguments);

}  // namespace cli
