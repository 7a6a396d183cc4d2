// SPDX-License-Identifier: MIT
#include "cli/Completion.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "devlib/DeviceTables.h"

namespace cli {

namespace {

// What a value is completed with.
enum class ValueKind { kNone, kFile, kFamily };

// One option as the script writers need it, copied out of CLI11 so that the three shells work from
// the same model. The names keep their dashes, short ones first; Fish later tells the two sorts
// apart by those dashes.
struct OptionEntry {
    std::vector<std::string> names;  // "-y", "--yes"
    std::string description;
    bool takesValue = false;
    ValueKind value = ValueKind::kNone;
};

// One level of the command tree. The tree is flattened into a vector of these, so a nested command
// is found by its full path, while `commands` lists just the names directly below it.
struct CommandEntry {
    std::string path;  // "" for the program, "eeprom save" for a nested command
    std::vector<std::pair<std::string, std::string>> commands;  // name, description
    std::vector<OptionEntry> options;
    bool takesFile = false;  // a FILE or IMAGE argument
};

// Matches the placeholder shown in the help text exactly. An argument or option with another
// placeholder still works, but its value gets no suggestions until the word is added here.
ValueKind KindOfText(const std::string& text) {
    if (text == "FILE" || text == "IMAGE") {
        return ValueKind::kFile;
    }
    if (text == "FAMILY" || text == "DEVICES") {
        return ValueKind::kFamily;
    }
    return ValueKind::kNone;
}

// Walks the tree depth first and adds a command before its subcommands. The program itself, with
// the empty path, is therefore the first entry, which Words relies on.
void Collect(const CLI::App& app, const std::string& path, std::vector<CommandEntry>& out) {
    CommandEntry entry;
    entry.path = path;
    for (const CLI::Option* option : app.get_options()) {
        // An option with neither long nor short names is a positional argument. It has no name to
        // offer, so it only decides whether files are suggested; once one argument takes a file,
        // later ones do not undo that.
        if (option->get_lnames().empty() && option->get_snames().empty()) {
            entry.takesFile =
                entry.takesFile || KindOfText(option->get_name(true, false)) == ValueKind::kFile;
            continue;
        }
        if (option->get_group().empty()) {
            continue;  // hidden
        }
        OptionEntry o;
        for (const std::string& name : option->get_snames()) {
            o.names.push_back("-" + name);
        }
        for (const std::string& name : option->get_lnames()) {
            o.names.push_back("--" + name);
        }
        o.description = option->get_description();
        // A flag expects no values, so its maximum is 0; anything else makes the shell treat the
        // next word as this option's value.
        o.takesValue = option->get_expected_max() != 0;
        o.value = KindOfText(option->get_option_text());
        entry.options.push_back(std::move(o));
    }
    // The filter accepts each subcommand, because the model must hold the whole tree and not just
    // the commands used on the current command line.
    std::vector<const CLI::App*> subcommands =
        app.get_subcommands([](const CLI::App*) { return true; });
    for (const CLI::App* sub : subcommands) {
        entry.commands.emplace_back(sub->get_name(), sub->get_description());
    }
    out.push_back(std::move(entry));
    for (const CLI::App* sub : subcommands) {
        Collect(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), out);
    }
}

// The families' names, as --device-type and --simulate take them, joined by spaces.
std::string Families() {
    std::string words = trelvane::FamilyNameList();
    // Each pass shortens the string by one character, so the search can restart from the beginning
    // and still ends: "a, b, c" becomes "a b, c" and then "a b c".
    for (std::size_t at = words.find(", "); at != std::string::npos; at = words.find(", ")) {
        words.replace(at, 2, " ");
    }
    return words;
}

// Single quotes for the shells, each inner quote closed and reopened.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // A single-quoted shell string cannot contain a single quote, so the string is closed, an
        // escaped quote added and the string opened again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The options that take a value, by kind, as "a|b|c" for a shell's case pattern.
std::string ValueOptionPattern(const std::vector<CommandEntry>& model, bool value, ValueKind kind) {
    std::vector<std::string> names;
    for (const CommandEntry& entry : model) {
        for (const OptionEntry& o : entry.options) {
            if (o.takesValue == value && (!value || o.value == kind)) {
                for (const std::string& name : o.names) {
                    // Several commands may share an option, and the pattern covers the whole
                    // program, so each name is listed once, in the order first met.
                    if (std::find(names.begin(), names.end(), name) == names.end()) {
                        names.push_back(name);
                    }
                }
            }
        }
    }
    std::string pattern;
    for (const std::string& name : names) {
        pattern += (pattern.empty() ? "" : "|") + name;
    }
    // A case arm needs a pattern before its closing parenthesis, and an empty one would be a
    // syntax error in the script. The placeholder keeps the arm valid when no option is of this
    // kind.
    return pattern.empty() ? "--never-an-option" : pattern;
}

// The words after a command: its nested commands, or for help every command and "simulate".
std::vector<std::pair<std::string, std::string>> Words(const std::vector<CommandEntry>& model,
                                                       const CommandEntry& entry) {
    if (entry.path != "help") {
        return entry.commands;
    }
    // Copied, because "simulate" is added for help alone and must not show up among the program's
    // own commands.
    std::vector<std::pair<std::string, std::string>> words = model.front().commands;
    words.emplace_back("simulate", "The settings of simulated devices");
    return words;
}

// The arms of a shell's case that walks the words typed so far: a word that names a command
// under the path reached ("eeprom" then "save") extends it. For bash and zsh alike.
std::string PathArms(const std::vector<CommandEntry>& model) {
    // At the top the path is empty, so "eeprom" is matched as '/eeprom' and sets cmdpath to
    // 'eeprom'; "save" is then matched as 'eeprom/save' and sets 'eeprom save'. Words without an
    // arm, such as options and file names, leave cmdpath as it was, so they may stand between
    // commands.
    std::string arms;
    for (const CommandEntry& entry : model) {
        for (const auto& [name, description] : entry.commands) {
            arms += "        " + Quoted(entry.path + "/" + name) +
                    ") cmdpath=" + Quoted((entry.path.empty() ? "" : entry.path + " ") + name) +
                    " ;;\n";
        }
    }
    return arms;
}

// The arms of a shell's case on the word before the one completed: after an option that takes a
// file, a family or another value, `fileAction`, `familyAction` or nothing is offered, and the
// completion ends there. For bash and zsh alike.
std::string ValueArms(const std::vector<CommandEntry>& model, const std::string& fileAction,
                      const std::string& familyAction) {
    // The arms go by the option's name alone, whatever the command. A shell takes the first arm
    // that matches, so a name used with different kinds of value counts as a file first, then a
    // family, then a plain value.
    return "    " + ValueOptionPattern(model, true, ValueKind::kFile) + ") " + fileAction +
           "; return ;;\n    " + ValueOptionPattern(model, true, ValueKind::kFamily) + ") " +
           familyAction + "; return ;;\n    " + ValueOptionPattern(model, true, ValueKind::kNone) +
           ") return ;;\n";
}

// The script works in three steps: it walks the words before the cursor to find cmdpath, returns
// early if the previous word is an option awaiting a value, and otherwise offers what the table
// for cmdpath holds. The walk starts at 1 to skip the program's name and stops before the word
// being completed.
std::string Bash(const std::vector<CommandEntry>& model) {
    std::ostringstream s;
    s << "# bash completion for trelvane-cli (written by trelvane-cli completion bash)\n"
         "_trelvane_cli() {\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "    local cmdpath='' word i\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        word=${COMP_WORDS[i]}\n"
         "        case \"$cmdpath/$word\" in\n";
    s << PathArms(model);
    s << "        esac\n"
         "    done\n"
         "    case $prev in\n";
    // compgen -W takes its words as one argument, so the family names are quoted together here,
    // unlike in the zsh script.
    s << ValueArms(model, "COMPREPLY=($(compgen -f -- \"$cur\"))",
                   "COMPREPLY=($(compgen -W " + Quoted(Families()) + " -- \"$cur\"))");
    s << "    esac\n"
         "    local commands='' options='' files=0\n"
         "    case $cmdpath in\n";
    for (const CommandEntry& entry : model) {
        std::string commands;
        for (const auto& [name, description] : Words(model, entry)) {
            commands += (commands.empty() ? "" : " ") + name;
        }
        std::string options;
        for (const OptionEntry& o : entry.options) {
            for (const std::string& name : o.names) {
                options += (options.empty() ? "" : " ") + name;
            }
        }
        // The program's own entry is written as '', which matches while no command has been typed.
        // Descriptions are left out, as compgen offers bare words.
        s << "    " << Quoted(entry.path) << ") commands=" << Quoted(commands)
          << " options=" << Quoted(options) << " files=" << (entry.takesFile ? 1 : 0) << " ;;\n";
    }
    s << "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "    else\n"
         "        COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
         "        ((files)) && COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
         "    fi\n"
         "}\n"
         "complete -o filenames -F _trelvane_cli trelvane-cli\n";
    return s.str();
}

// zsh: the same walk as bash's, with descriptions beside the commands and options.
std::string Zsh(const std::vector<CommandEntry>& model) {
    // In zsh, words counts from 1 and the program's name is first, so the walk takes 2 to
    // CURRENT-1. The last line of the script calls the function because compinit autoloads the
    // file: its body runs on the first completion and must produce that one's suggestions too.
    std::ostringstream s;
    s << "#compdef trelvane-cli\n"
         "# zsh completion for trelvane-cli (written by trelvane-cli completion zsh)\n"
         "_trelvane_cli() {\n"
         "    local cmdpath='' word\n"
         "    for word in ${words[2,CURRENT-1]}; do\n"
         "        case \"$cmdpath/$word\" in\n";
    s << PathArms(model);
    s << "        esac\n"
         "    done\n"
         "    case ${words[CURRENT-1]} in\n";
    // compadd takes each family as a separate argument, so the list goes in unquoted.
    s << ValueArms(model, "_files", "compadd -- " + Families());
    s << "    esac\n"
         "    local -a commands options\n"
         "    local files=0\n"
         "    case $cmdpath in\n";
    for (const CommandEntry& entry : model) {
        s << "    " << Quoted(entry.path) << ")\n        commands=(";
        for (const auto& [name, description] : Words(model, entry)) {
            // _describe splits each item at the colon into the word to insert and the description
            // shown beside it.
            s << " " << Quoted(name + ":" + description);
        }
        s << " )\n        options=(";
        for (const OptionEntry& o : entry.options) {
            for (const std::string& name : o.names) {
                s << " " << Quoted(name + ":" + o.description);
            }
        }
        s << " )\n        files=" << (entry.takesFile ? 1 : 0) << " ;;\n";
    }
    s << "    esac\n"
         "    if [[ $PREFIX == -* ]]; then\n"
         "        _describe -t options option options\n"
         "    else\n"
         "        _describe -t commands command commands\n"
         "        ((files)) && _files\n"
         "    fi\n"
         "}\n"
         "_trelvane_cli \"$@\"\n";
    return s.str();
}

// fish: a function that tells whether the line is at a command path, and one completion per
// command, option and value it allows.
std::string Fish(const std::vector<CommandEntry>& model) {
    // Unlike the other two, this script keeps no table: each suggestion is a separate complete
    // line with a condition that tests the command path. Fish itself recognises an option awaiting
    // its value, so ValueArms is not needed. The cmdpath variable is declared before the loop so
    // that the set inside it changes that same variable.
    std::ostringstream s;
    s << "# fish completion for trelvane-cli (written by trelvane-cli completion fish)\n"
         "function __trelvane_cli_at --description 'the line is at this command path'\n"
         "    set -l cmdpath ''\n"
         "    for word in (commandline -opc)[2..-1]\n"
         "        switch \"$cmdpath/$word\"\n";
    for (const CommandEntry& entry : model) {
        for (const auto& [name, description] : entry.commands) {
            s << "            case " << Quoted(entry.path + "/" + name)
              << "\n                set cmdpath "
              << Quoted((entry.path.empty() ? "" : entry.path + " ") + name) << "\n";
        }
    }
    s << "        end\n"
         "    end\n"
         "    test \"$cmdpath\" = \"$argv[1]\"\n"
         "end\n"
         "complete -c trelvane-cli -f\n";
    for (const CommandEntry& entry : model) {
        // Quoted twice: the inner quotes keep a path such as 'eeprom save' one argument when fish
        // evaluates the condition, and also pass the empty path as an argument; the outer quotes
        // make the whole condition one argument of -n.
        const std::string when = "-n " + Quoted("__trelvane_cli_at " + Quoted(entry.path));
        for (const auto& [name, description] : Words(model, entry)) {
            s << "complete -c trelvane-cli " << when << " -a " << Quoted(name) << " -d "
              << Quoted(description) << "\n";
        }
        for (const OptionEntry& o : entry.options) {
            s << "complete -c trelvane-cli " << when;
            for (const std::string& name : o.names) {
                // Fish wants the names without dashes: "--yes" becomes -l yes and "-y" becomes -s
                // y.
                s << (name.starts_with("--") ? " -l " + name.substr(2) : " -s " + name.substr(1));
            }
            // The script turns file suggestions off for the program as a whole, so -F brings them
            // back for this value. -x requires a value and keeps files out, with the families
            // listed where they apply. A flag gets none of these.
            if (o.value == ValueKind::kFile) {
                s << " -r -F";
            } else if (o.value == ValueKind::kFamily) {
                s << " -x -a " << Quoted(Families());
            } else if (o.takesValue) {
                s << " -x";
            }
            s << " -d " << Quoted(o.description) << "\n";
        }
        if (entry.takesFile) {
            // Lifts the general ban on file names for this command path alone.
            s << "complete -c trelvane-cli " << when << " -F\n";
        }
    }
    return s.str();
}

}  // namespace

// Reads the commands and options from the application itself, so a new command appears in the
// scripts without a change here, provided it has been added to `app` before the call. The shell's
// name must match exactly; another name gives nullopt, which leaves the reporting to the caller.
std::optional<std::string> CompletionScript(const CLI::App& app, std::string_view shell) {
    std::vector<CommandEntry> model;
    Collect(app, "", model);
    if (shell == "bash") {
        return Bash(model);
    }
    if (shell == "zsh") {
        return Zsh(model);
    }
    if (shell == "fish") {
        return Fish(model);
    }
    return std::nullopt;
}

}  // namespace cli
