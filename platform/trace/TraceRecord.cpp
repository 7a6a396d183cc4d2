// SPDX-License-Identifier: MIT
#include "platform/trace/TraceRecord.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace platform::trace {

namespace {

// How much of a comment an error message quotes.
constexpr std::size_t kQuotedLimit = 80;

// One row of the table that is searched both ways: by kind when a record is written and by name
// when it is read. A new kind needs only a row there to work in both directions.
struct KindName {
    EventKind kind;
    std::string_view name;
};

constexpr std::array<KindName, 5> kKindNames{{{EventKind::kArrival, "arrival"},
                                              {EventKind::kRemoval, "removal"},
                                              {EventKind::kWrite, "write"},
                                              {EventKind::kRead, "read"},
                                              {EventKind::kGetReport, "get-report"}}};

// The whole text must be a decimal number that fits 32 bits. "42" gives 42; an empty text, "-1",
// "0x10", "12x" and "4294967296" give nothing.
std::optional<std::uint32_t> ParseNumber(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Gives -1 for anything else, which Unquote uses to test a digit before it combines two of them.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads a quoted value at the start of `text`, consuming it; nothing when malformed.
std::optional<std::string> Unquote(std::string_view& text) {
    if (text.empty() || text[0] != '"') {
        return std::nullopt;
    }
    // `at` starts behind the opening quote and moves on through the text, which is cut only on
    // success. From "a\x42" followed by a space and more, the value is aB and the text left starts
    // at that space.
    std::string value;
    std::size_t at = 1;
    while (at < text.size() && text[at] != '"') {
        if (text[at] != '\\') {
            value.push_back(text[at++]);
            continue;
        }
        // Each escape is checked against the end of the text before its characters are read. The
        // three forms are the ones Quoted writes; a backslash before anything else makes the value
        // malformed.
        if (at + 1 < text.size() && (text[at + 1] == '"' || text[at + 1] == '\\')) {
            value.push_back(text[at + 1]);
            at += 2;
        } else if (at + 3 < text.size() && text[at + 1] == 'x' && HexDigit(text[at + 2]) >= 0 &&
                   HexDigit(text[at + 3]) >= 0) {
            value.push_back(
                static_cast<char>(HexDigit(text[at + 2]) * 16 + HexDigit(text[at + 3])));
            at += 4;
        } else {
            return std::nullopt;
        }
    }
    // The text ended before a closing quote was found.
    if (at >= text.size()) {
        return std::nullopt;
    }
    text.remove_prefix(at + 1);
    return value;
}

// The event names share the verb kEvent and differ in `kind`. An unknown verb leaves the record
// untouched.
bool ReadVerb(std::string_view verb, Record& record) {
    if (verb == "trace") {
        record.verb = RecordVerb::kTrace;
        return true;
    }
    if (verb == "describe") {
        record.verb = RecordVerb::kDescribe;
        return true;
    }
    for (const KindName& entry : kKindNames) {
        if (entry.name == verb) {
            record.verb = RecordVerb::kEvent;
            record.kind = entry.kind;
            return true;
        }
    }
    return false;
}

// Reads one "key=value" or flag at the start of `text`, consuming it.
bool ReadField(std::string_view& text, Record& record) {
    // Whichever comes first decides: a space or the end of the text makes the word a flag, an
    // equals sign makes it a key. In "failed error=5" the space comes first, so "failed" is a
    // flag.
    const std::size_t equals = text.find_first_of("= ");
    const std::string_view key = text.substr(0, equals);
    if (equals == std::string_view::npos || text[equals] == ' ') {
        // Unknown flags are consumed and ignored, and one after "failed" does not clear it. An
        // empty word, as between two spaces, also passes here.
        record.failed = record.failed || key == "failed";
        text.remove_prefix(key.size());
        return true;
    }
    text.remove_prefix(equals + 1);
    // A quoted value is read to its end even if the key is not wanted, because spaces inside it
    // must not be taken for separators. This is how "reason" is passed over.
    if (!text.empty() && text[0] == '"') {
        auto value = Unquote(text);
        if (key == "path" && value.has_value()) {
            record.path = std::move(*value);
        }
        return value.has_value();
    }
    const std::string_view value = text.substr(0, text.find(' '));
    text.remove_prefix(value.size());
    std::uint32_t* target = key == "interface" ? &record.interface
                            : key == "error"   ? &record.error
                            : key == "errno"   ? &record.osError
                            : key == "format"  ? &record.format
                                               : nullptr;
    if (target == nullptr) {
        return true;  // a key this version does not know
    }
    // A bad number stores 0, but the false returned here makes ParseRecord drop the whole record.
    const auto number = ParseNumber(value);
    *target = number.value_or(0);
    return number.has_value();
}

}  // namespace

const char* EventKindName(EventKind kind) noexcept {
    for (const KindName& entry : kKindNames) {
        if (entry.kind == kind) {
            // The names are string literals, so data() is null-terminated and stays valid for the
            // life of the program.
            return entry.name.data();
        }
    }
    return "unknown";
}

// The inverse of Unquote. Since line breaks are escaped too, the result stays on one line whatever
// the text holds.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 would be negative and compare as below 0x20.
        // Unsigned, it prints as \xE9, and text in UTF-8 is escaped byte by byte.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte > 0x7E) {
            // Backslash, x, two digits and the terminating null fill the five bytes exactly.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string FormatTraceRecord() {
    return std::string(kRecordPrefix) + "trace format=" + std::to_string(kFormatVersion);
}

std::string FormatDescribeRecord(std::uint32_t interface, std::string_view path) {
    return std::string(kRecordPrefix) + "describe interface=" + std::to_string(interface) +
           " path=" + Quoted(path);
}

// A failed read on interface 0 with error 5 and no errno gives "trelvane: read interface=0 failed
// error=5".
std::string FormatEventRecord(const TraceEvent& event) {
    std::string text = std::string(kRecordPrefix) + EventKindName(event.kind) +
                       " interface=" + std::to_string(event.interface);
    if (!event.ok) {
        text += " failed";
    }
    // A failure states its error even if that is 0, while a success mentions one only if it is
    // set. ParseRecord takes a missing key as 0, so leaving it out loses nothing.
    if (!event.ok || event.error != 0) {
        text += " error=" + std::to_string(event.error);
    }
    if (event.osError != 0) {
        text += " errno=" + std::to_string(event.osError) +
                " reason=" + Quoted(std::strerror(static_cast<int>(event.osError)));
    }
    return text;
}

// Checks the prefix, reads the verb, then takes one field after another until the text is used up.
// Keys may come in any order, and if one is repeated the last value counts.
std::optional<Record> ParseRecord(std::string_view comment, std::string& error) {
    error.clear();
    if (!comment.starts_with(kRecordPrefix)) {
        return std::nullopt;
    }
    std::string_view text = comment.substr(kRecordPrefix.size());
    Record record;
    const std::string_view verb = text.substr(0, text.find(' '));
    if (!ReadVerb(verb, record)) {
        // Both messages quote only the start of the input, so an overlong comment cannot flood the
        // error line.
        error = "unknown record " + Quoted(verb.substr(0, kQuotedLimit));
        return std::nullopt;
    }
    text.remove_prefix(verb.size());
    while (!text.empty()) {
        // Each field must follow a space, so path="a"b is malformed: after the closing quote comes
        // a b. Removing that one character each round also guarantees that the loop ends, even
        // when ReadField consumes nothing.
        const bool separated = text[0] == ' ';
        text.remove_prefix(1);
        if (!separated || !ReadField(text, record)) {
            error = "malformed record " + Quoted(comment.substr(0, kQuotedLimit));
            return std::nullopt;
        }
    }
    return record;
}

}  // namespace platform::trace
