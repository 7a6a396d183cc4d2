// SPDX-License-Identifier: MIT
#pragma once

#include <CLI/CLI.hpp>
#include <string>

// `upgrade FILE --watch`: a production line. Every device that arrives is connected, checked
// against the file, upgraded and verified, given its serial number, and reset (or left for a
// power cycle); with --parallel N up to N devices side by side, else one after another. One
// JSON line per device on standard output as it ends, one line for people on standard error,
// a summary at the end.
namespace cli {

struct ProductionOptions {
    bool watch = false;
    std::string file;
    bool yes = false;
    bool quiet = false;
    bool oncePerSerial = false;
    std::string doneFile;
    std::string serialFrom;
    unsigned max = 0;       // devices to finish; 0 for no limit
    unsigned parallel = 1;  // devices in progress at once
};

// The options of the production line, added to the upgrade command.
void AddProductionOptions(CLI::App* upgrade, ProductionOptions& options);

// Runs the line until Ctrl-C (after the devices in progress), --max devices done, or the end of
// the serial number list; the exit code.
int RunProductionLine(const ProductionOptions& options);

}  // namespace cli
