// SPDX-License-Identifier: MIT
#pragma once

#include <nlohmann/json.hpp>

// What every --json of trelvane-cli holds to, so that a script reads all of them alike:
//   - one JSON object (list: one array) on standard output, also when the command fails: a
//     failure before the command's own object is out prints {"outcome": "failed", "status": N,
//     "statusText": "...", "message": "..."} instead (Report.cpp);
//   - numbers as numbers (identifiers such as vendorId too), sizes in bytes beside the text a
//     person reads ("memorySize": "128 KB", "memorySizeBytes": 131072);
//   - one key for one thing across commands: status and statusText for a library status,
//     deviceType for the family's name, serialNumber, vendorId, productId, revision, path.
// Usage errors (exit status 2) stay on standard error only.
namespace cli {

// The command about to run promised JSON (its --json was given).
void ExpectJson() noexcept;

// The command's own object is on its way out; a later failure adds no object of its own.
void MarkJsonPrinted() noexcept;

// JSON was promised and nothing has been printed yet.
bool JsonPending() noexcept;

// A number the device gave as text ("1209" in base 16, "1" in base 10) as a JSON number; null
// where the text is no such number ("<Unknown>").
nlohmann::ordered_json NumberOrNull(const std::string& text, int base);

// Prints the command's object (two-space indentation, invalid UTF-8 replaced).
void PrintJson(const nlohmann::ordered_json& object);

}  // namespace cli
