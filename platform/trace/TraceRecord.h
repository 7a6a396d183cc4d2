// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/trace/Trace.h"

// The machine-readable packet comments of a recording, one line each:
//   trelvane: <verb> [interface=<n>] [path="<text>"] [failed] [error=<code>] [errno=<n>]
//             [reason="<text>"] [format=<n>]
// errno is the system's own error behind error, reason its text for a person (not read back).
// Verbs: "trace" (the section's format version), "describe", "arrival", "removal", "write",
// "read", "get-report". Unknown keys are skipped, so later versions can add some.
namespace platform::trace {

inline constexpr std::string_view kRecordPrefix = "trelvane: ";
inline constexpr std::uint32_t kFormatVersion = 1;

enum class RecordVerb { kTrace, kDescribe, kEvent };

struct Record {
    RecordVerb verb = RecordVerb::kEvent;
    EventKind kind = EventKind::kWrite;  // kEvent (arrivals are events too)
    std::uint32_t interface = 0;
    std::string path;  // kDescribe
    bool failed = false;
    std::uint32_t error = 0;
    std::uint32_t osError = 0;  // errno
    std::uint32_t format = 0;   // kTrace
};

std::string FormatTraceRecord();
std::string FormatDescribeRecord(std::uint32_t interface, std::string_view path);
std::string FormatEventRecord(const TraceEvent& event);

// A comment read back; nothing with `error` set when it starts with the prefix but does not
// parse; nothing with `error` empty when it is not a record at all.
std::optional<Record> ParseRecord(std::string_view comment, std::string& error);

// Text with '"', '\\' and bytes outside printable ASCII escaped (\xHH), in quotes.
std::string Quoted(std::string_view text);

}  // namespace platform::trace

namespace platform::trace {

// One line naming an interface for people: product, identifiers, serial number and path.
std::string HumanLine(const InterfaceIdentity& identity);

}  // namespace platform::trace
