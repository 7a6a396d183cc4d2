// SPDX-License-Identifier: MIT
#include "cli/HelpFormatter.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace cli {

// Shapes the command line's help and its usage errors. The formatter overrides how the parser
// library prints option names and their values, and the constructor swaps its word for
// subcommands. UsageText turns parse errors into shorter messages, first by the error's type and
// then by phrases in its text, so it depends on the library's wording; a message it does not
// recognise is returned as it is.
HelpFormatter::HelpFormatter() {
    label("SUBCOMMAND", "COMMAND");
    label("SUBCOMMANDS", "COMMANDS");
}

std::string HelpFormatter::make_option_name(const CLI::Option* option, bool positional) const {
    if (positional) {
        return option->get_name(true, false);
    }
    // Short names come before long ones, joined by commas without spaces, as in -y,--yes. The
    // first name gets no comma, whichever kind it is.
    std::string names;
    for (const std::string& name : option->get_snames()) {
        names += (names.empty() ? "-" : ",-") + name;
    }
    for (const std::string& name : option->get_lnames()) {
        names += (names.empty() ? "--" : ",--") + name;
    }
    return names;
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
    // A purely positional argument already shows its name, so no value text follows it, only the
    // dots when it takes several values.
    if (option->get_positional() && option->get_lnames().empty() && option->get_snames().empty()) {
        return option->get_expected_max() > 1 ? " ..." : "";
    }
    if (option->get_expected_max() == 0) {
        return "";  // a flag
    }
    const std::string value =
        option->get_option_text().empty() ? std::string("VALUE") : option->get_option_text();
    return " " + value + (option->get_expected_max() > 1 ? " ..." : "");
}

namespace {

// "--simulate: 1 required TEXT missing": the option's name before the colon.
std::string OptionNamed(const std::string& message) {
    const std::size_t colon = message.find(':');
    return colon == std::string::npos ? std::string() : message.substr(0, colon);
}

// "The following arguments were not expected: f save" names them in the parser's own order:
// "unexpected arguments: save f" names them as the command line has them.
std::string UnexpectedArguments(const std::string& message, std::span<char* const> arguments) {
    // Without a colon, find gives npos and adding 1 wraps to 0, so the whole message is split into
    // words.
    std::istringstream list(message.substr(message.find(':') + 1));
    std::vector<std::string> extras;
    for (std::string word; list >> word;) {
        extras.push_back(word);
    }
    // Gives the index of the first equal argument, or the argument count if there is none, which
    // sorts such words last. For arguments prog, save, f the extras f and save get 2 and 1, so
    // save comes first. The stable sort keeps equal positions in the parser's order.
    const auto position = [&](const std::string& word) {
        return std::find_if(arguments.begin(), arguments.end(),
                            [&](const char* argument) { return word == argument; }) -
               arguments.begin();
    };
    std::stable_sort(extras.begin(), extras.end(), [&](const std::string& a, const std::string& b) {
        return position(a) < position(b);
    });
    std::string text = extras.size() == 1 ? "unexpected argument:" : "unexpected arguments:";
    for (const std::string& word : extras) {
        text += " " + word;
    }
    return text;
}

}  // namespace

std::string UsageText(const CLI::ParseError& error, std::span<char* const> arguments) {
    const std::string message = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        return UnexpectedArguments(message, arguments);
    }
    if (message == "A subcommand is required") {
        return "a command is required";
    }
    if (message.find("required but received") != std::string::npos) {
        return "one command at a time";
    }
    // The spaces in the phrases matter: "COUNT is required" ends right after the word, so it does
    // not match and is passed on unchanged.
    if (message.find(" required ") != std::string::npos &&
        message.find(" missing") != std::string::npos) {
        if (const std::string option = OptionNamed(message); !option.empty()) {
            return option + " needs a value";
        }
    }
    return message;
}

}  // namespace cli
