// SPDX-License-Identifier: MIT
#include "sim/SimulateOption.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include "platform/Unicode.h"
#include "platform/trace/TraceReader.h"
#include "sim/MemoryStore.h"
#include "sim/ReplayDevice.h"
#include "sim/SpiFlash.h"
#include "sim/Vx6620Firmware.h"

namespace sim {

namespace {

// Turns the text of the --simulate option into device setups and plugs the devices built from them
// into a SimHidSystem. ParseSimulateOption splits the text at '+' and ParseDevice splits a part at
// ','; ApplySetting looks the key up in the kKeys table, whose handler checks the value and stores
// it in a DeviceSetup. PlugSimulatedDevices then builds SimDevice objects from those setups, or
// from a recording, and plugs them in at once or hands them to a schedule. Errors travel up as
// Result values, and the first one ends the work. SimulateHelp prints from the same table.
constexpr std::uint64_t kMaxU16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kMinEeprom = 256;
constexpr std::uint64_t kMaxEeprom = 1U << 20U;
constexpr std::uint64_t kMaxForeign = 100000;
constexpr std::uint64_t kMaxLatencyUs = 10'000'000;
// Counts up to this limit are later cast to unsigned. One billion fits in 32 bits (at most
// 4,294,967,295), so the casts lose nothing; a limit above that would let a large count wrap to a
// small one.
constexpr std::uint64_t kMaxFaultCount = 1'000'000'000;
constexpr std::uint64_t kMaxLateAnswerMs = 60'000;
constexpr std::uint64_t kMaxReplyPolls = 1'000'000;
constexpr std::uint64_t kMaxTunnelBuffer = 1U << 20U;
constexpr std::uint64_t kMaxJedecId = 0xFFFFFF;
constexpr std::uint64_t kMaxI2cAddress = 0x7F;
// 24 hours in milliseconds, 86,400,000. It bounds arrive, leave, back and every one by one; the
// arrival of a repeated device's later copy, worked out from several of them, can lie beyond it.
constexpr std::uint64_t kMaxScheduleMs = 24ULL * 3600 * 1000;
constexpr std::uint64_t kMaxRepeat = 10000;

// Strips spaces and tabs at both ends, no other white space; text made of nothing else gives an
// empty view. The result points into the caller's text, so it is valid as long as that text is.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Keeps empty parts: "a,,b" gives "a", "" and "b". Even empty text gives one empty part, which is
// why ParseDevice can use parts.front() without a check. The parts are views into the given text.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        // For the last part end is npos, and npos - start is still at least the length of the
        // rest; substr cuts such a count down to the end of the text.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// A decimal or 0x-hexadecimal number, nothing else.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    // The size test asks for at least one character after the prefix. "0x" alone stays in base 10,
    // where parsing stops at the 'x' and the text is refused. A leading zero does not mean octal:
    // "010" is ten.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    // from_chars accepts no leading space or plus sign, and no minus sign for an unsigned type. A
    // value beyond 64 bits sets ec, and leftover text, as in "12ms", leaves ptr short of end; both
    // are refused, not cut down.
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// ---- Key handlers: each takes the setting's value into the device setup ----

Result<std::uint64_t> TakeNumber(std::string_view key, std::string_view value, std::uint64_t low,
                                 std::uint64_t high) {
    const auto number = ParseNumber(value);
    if (!number.has_value()) {
        return Error{"bad number " + Quoted(value) + " for " + std::string(key)};
    }
    // Both ends of the range are allowed: with 0 to 255, 255 passes and 256 is refused. Unreadable
    // text was turned away above with its own message, so this one can quote the number as the
    // user wrote it.
    if (*number < low || *number > high) {
        return Error{std::string(key) + " " + std::string(value) + " is out of range (" +
                     std::to_string(low) + " to " + std::to_string(high) + ")"};
    }
    return *number;
}

// Takes a number within its range and stores what `convert` makes of it.
template <typename Convert>
Result<> TakeNumberInto(std::string_view key, std::string_view value, std::uint64_t low,
                        std::uint64_t high, Convert convert) {
    // The range check comes before convert, so a caller's lambda can cast to a narrower type
    // without losing bits as long as its high fits that type. On an error convert is not called
    // and the setup keeps what it had.
    Result<std::uint64_t> number = TakeNumber(key, value, low, high);
    if (!number.Ok()) {
        // Result<std::uint64_t> and Result<> are different types, so the message is wrapped in a
        // new Error instead of returning number itself. The same step recurs wherever an error
        // passes between two Result types.
        return Error{number.ErrorMessage()};
    }
    convert(number.Value());
    return Success();
}

// Sets out only on success, so an optional that is still empty means the setting was not given.
// Accepts 0 to 65535; "0x1209" is stored as 4617.
Result<> TakeU16(std::string_view key, std::string_view value, std::optional<std::uint16_t>& out) {
    return TakeNumberInto(key, value, 0, kMaxU16,
                          [&](std::uint64_t n) { out = static_cast<std::uint16_t>(n); });
}

Result<> TakeText(std::string_view key, std::string_view value,
                  std::optional<std::u16string>& out) {
    // Malformed UTF-8 is refused, not repaired, so the device never carries a string that differs
    // from the one asked for.
    auto text = platform::Utf8ToUtf16(value, platform::MalformedUtf8::kRefuse);
    if (!text.has_value()) {
        return Error{"the text for " + std::string(key) + " is not valid UTF-8"};
    }
    // The length counts UTF-16 units, not visible characters: one outside the Basic Multilingual
    // Plane, such as an emoji, counts as two. The limit itself is still allowed.
    if (text->size() > kMaxUsbStringLength) {
        return Error{std::string(key) + " is longer than " + std::to_string(kMaxUsbStringLength) +
                     " characters"};
    }
    out = std::move(text);
    return Success();
}

// A size in bytes, or the state the EEPROM arrives in.
Result<> TakeEeprom(DeviceSetup& setup, std::string_view key, std::string_view value) {
    constexpr std::array<std::pair<std::string_view, EepromState>, 3> kStates{{
        {"blank", EepromState::kBlank},
        {"absent", EepromState::kAbsent},
        {"readonly", EepromState::kReadOnly},
    }};
    // The state words are tried before the number, because TakeNumber would report "blank" as a
    // bad number. A word ends the handler here and leaves the size alone.
    for (const auto& [word, state] : kStates) {
        if (value == word) {
            setup.options.eepromState = state;
            return Success();
        }
    }
    Result<std::uint64_t> size = TakeNumber(key, value, kMinEeprom, kMaxEeprom);
    if (!size.Ok()) {
        return Error{size.ErrorMessage()};
    }
    // The range check alone is not enough: 1000 lies within it but has six bits set and is
    // refused, while 1024 has one and passes.
    if (!std::has_single_bit(size.Value())) {
        return Error{"eeprom must be a power of two, not " + std::string(value)};
    }
    // Size and state go to separate fields, so the repeatable key can set both:
    // eeprom=8192,eeprom=blank keeps the size and adds the state. Of two sizes, or of two states,
    // the later one in the text wins.
    setup.options.eepromSize = static_cast<std::size_t>(size.Value());
    return Success();
}

Result<> TakeExtra(DeviceSetup& setup, std::string_view value) {
    // The key is repeatable and appends, so the extra interfaces keep the order of the option
    // text, and extra=vendor given twice adds two entries.
    if (value == "vendor") {
        setup.options.extraInterfaces.push_back(ExtraInterface::kVendor);
    } else if (value == "unmatched") {
        setup.options.extraInterfaces.push_back(ExtraInterface::kUnmatched);
    } else {
        return Error{"extra must be vendor or unmatched, not " + Quoted(value)};
    }
    return Success();
}

Result<> TakeForeign(DeviceSetup& setup, std::string_view key, std::string_view value) {
    return TakeNumberInto(key, value, 0, kMaxForeign, [&](std::uint64_t n) {
        setup.options.foreignReportsBeforeAnswer = static_cast<std::size_t>(n);
    });
}

Result<> TakeLatency(DeviceSetup& setup, std::string_view key, std::string_view value) {
    return TakeNumberInto(key, value, 0, kMaxLatencyUs, [&](std::uint64_t n) {
        setup.options.latency = std::chrono::microseconds(static_cast<std::int64_t>(n));
    });
}

// "N" or "N@K": a number and, after the '@', the reports exchanged before it counts (none
// without an '@').
struct CountAt {
    std::uint64_t number = 0;
    std::optional<std::uint64_t> afterReports;
};

Result<CountAt> TakeCountAt(std::string_view key, std::string_view value, std::uint64_t high) {
    // Splits at the first '@' only. "3@20" gives first "3" and second "20"; in "3@20@1" the second
    // part is "20@1", which TakeNumber then refuses as a bad number. Without an '@', substr(0,
    // npos) takes the whole value.
    const std::size_t at = value.find('@');
    const std::string_view first = Trim(value.substr(0, at));
    const std::string_view second =
        at == std::string_view::npos ? std::string_view{} : Trim(value.substr(at + 1));
    // Catches a missing number on either side, "@20" or "3@", before TakeNumber would complain
    // about an empty one. The test on at is needed because second is also empty in the valid form
    // "3".
    if (first.empty() || (at != std::string_view::npos && second.empty())) {
        return Error{std::string(key) + " must read N or N@K, not " + Quoted(value)};
    }
    Result<std::uint64_t> number = TakeNumber(key, first, 0, high);
    if (!number.Ok()) {
        return Error{number.ErrorMessage()};
    }
    CountAt taken{number.Value(), std::nullopt};
    // Without an '@' afterReports stays empty rather than 0, so callers can tell "250" from
    // "250@0". TakeLateAnswer depends on the difference; TakeCountedFault treats the two alike.
    // The high limit applies to the number before the '@' alone.
    if (at != std::string_view::npos) {
        Result<std::uint64_t> after = TakeNumber(key, second, 0, kMaxFaultCount);
        if (!after.Ok()) {
            return Error{after.ErrorMessage()};
        }
        taken.afterReports = after.Value();
    }
    return taken;
}

// A fault of N answers or writes, the next ones or those once K reports have been exchanged.
Result<> TakeCountedFault(std::string_view key, std::string_view value,
                          std::optional<CountedFault>& into) {
    Result<CountAt> taken = TakeCountAt(key, value, kMaxFaultCount);
    if (!taken.Ok()) {
        return Error{taken.ErrorMessage()};
    }
    // A missing K becomes 0, meaning the fault counts from the first report on: "2" and "2@0" both
    // store a count of 2 after 0 reports, and "2@50" stores 2 after 50.
    into = CountedFault{static_cast<unsigned>(taken.Value().number),
                        static_cast<unsigned>(taken.Value().afterReports.value_or(0))};
    return Success();
}

// "MS": every answer late; "MS@K": only the first once K reports have been exchanged.
Result<> TakeLateAnswer(DeviceSetup& setup, std::string_view key, std::string_view value) {
    Result<CountAt> taken = TakeCountAt(key, value, kMaxLateAnswerMs);
    if (!taken.Ok()) {
        return Error{taken.ErrorMessage()};
    }
    const auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(taken.Value().number));
    // The '@' decides where the delay goes. "250" sets a standing answerDelay in the preset
    // options, while "250@10" stores a LateAnswer fault with 250 ms and 10 reports, which
    // ApplyFaults later arms for a single answer. "250@0" takes the second way too.
    if (const std::optional<std::uint64_t> after = taken.Value().afterReports) {
        setup.faults.lateAnswer = LateAnswer{delay, static_cast<unsigned>(*after)};
    } else {
        setup.options.answerDelay = delay;
    }
    return Success();
}

// A probability from 0 to 1, in decimal ("0.001", "1e-3", "1").
Result<> TakeNoise(DeviceSetup& setup, std::string_view key, std::string_view value) {
    double probability = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, probability);
    // from_chars for a double would also read "-0.5", "inf" and "nan"; asking for a leading digit
    // or point shuts these out, so no lower bound is checked below. The cast to unsigned char is
    // needed because isdigit is undefined for negative char values.
    const bool number =
        !value.empty() && (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '.');
    // A number too large or too small for a double, such as "1e999", sets ec and counts as a bad
    // probability, not as one out of range.
    if (!number || ec != std::errc{} || ptr != end || !std::isfinite(probability)) {
        return Error{"bad probability " + Quoted(value) + " for " + std::string(key) +
                     " (a number from 0 to 1)"};
    }
    if (probability > 1) {
        return Error{std::string(key) + " " + std::string(value) + " is out of range (0 to 1)"};
    }
    setup.faults.noise = probability;
    return Success();
}

// The VX6620's firmware is named by its version, four numbers.
Result<> TakeFirmwareVersion(DeviceSetup& setup, std::string_view key, std::string_view value) {
    const std::optional<FirmwareVersion> version = ParseFirmwareVersion(value);
    if (!version.has_value()) {
        return Error{std::string(FamilyName(setup.family)) + " " + std::string(key) +
                     " must read like 3.2.0.1, not " + Quoted(value)};
    }
    setup.options.firmwareVersion = version;
    return Success();
}

Result<> TakeFirmware(DeviceSetup& setup, std::string_view key, std::string_view value) {
    // The families name their firmware in two ways. The VX6620 takes a four-part version, which is
    // parsed; the others take one name from a fixed list, which is compared as text, so "0.16"
    // does not match "00.16".
    if (setup.family == Family::kVx6620) {
        return TakeFirmwareVersion(setup, key, value);
    }
    const std::vector<std::string_view> known = FirmwareGenerations(setup.family);
    if (std::find(known.begin(), known.end(), value) != known.end()) {
        setup.options.firmware = std::string(value);
        return Success();
    }
    std::string list;
    for (std::string_view name : known) {
        list += (list.empty() ? "" : ", ") + std::string(name);
    }
    // An empty list means the family has no firmware generations to choose from, so the setting
    // itself is refused. Otherwise the message names the allowed values, joined by commas.
    if (list.empty()) {
        return Error{std::string(FamilyName(setup.family)) + " has no " + std::string(key) +
                     " setting"};
    }
    return Error{std::string(FamilyName(setup.family)) + " " + std::string(key) +
                 " must be one of " + list + ", not " + Quoted(value)};
}

Result<> TakeRevision(DeviceSetup& setup, std::string_view key, std::string_view value) {
    // The kKeys table can tell families with an EEPROM from others but cannot name this family, so
    // the handler checks it. A family without an EEPROM is refused earlier, in ApplySetting, with
    // a different message.
    if (setup.family != Family::kVx441x) {
        return Error{std::string(FamilyName(setup.family)) + " has no " + std::string(key) +
                     " setting"};
    }
    return TakeNumberInto(key, value, 0, 255, [&](std::uint64_t n) {
        setup.options.revision = static_cast<std::uint8_t>(n);
    });
}

Result<> TakeLoader(DeviceSetup& setup, std::string_view key, std::string_view value) {
    // As in TakeRevision, the table lets the key through for families with an EEPROM and the exact
    // family is checked here, before the value, so a wrong family is reported even when the value
    // is wrong as well.
    if (setup.family != Family::kVx3140) {
        return Error{std::string(FamilyName(setup.family)) + " has no " + std::string(key) +
                     " setting"};
    }
    if (value == "stuck") {
        setup.options.loaderFault = LoaderFault::kNeverStarts;
    } else if (value == "no-size") {
        setup.options.loaderFault = LoaderFault::kNoSize;
    } else {
        return Error{"loader must be stuck or no-size, not " + Quoted(value)};
    }
    return Success();
}

Result<> TakeScratch(DeviceSetup& setup, std::string_view key, std::string_view value) {
    if (setup.family != Family::kVx3140) {
        return Error{std::string(FamilyName(setup.family)) + " has no " + std::string(key) +
                     " setting"};
    }
    if (value != "stuck") {
        return Error{"scratch must be stuck, not " + Quoted(value)};
    }
    setup.options.scratchStuck = true;
    return Success();
}

Result<> TakeFlashSize(DeviceSetup& setup, std::string_view key, std::string_view value) {
    Result<std::uint64_t> size = TakeNumber(key, value, kMinFlashSize, kMaxFlashSize);
    if (!size.Ok()) {
        return Error{size.ErrorMessage()};
    }
    // Range and shape are checked separately: 100000 lies between 64 KiB and 16 MiB but is no
    // power of two, while 131072 is. TakeFlashFileSize later compares the stored size with that of
    // an existing flash file.
    if (!std::has_single_bit(size.Value())) {
        return Error{std::string(key) + " must be a power of two, not " + std::string(value)};
    }
    setup.options.flashSize = static_cast<std::size_t>(size.Value());
    return Success();
}

Result<> TakeSpiMemory(DeviceSetup& setup, std::string_view, std::string_view value) {
    if (value != "absent") {
        return Error{"spimem must be absent, not " + Quoted(value)};
    }
    setup.options.noSpiMemory = true;
    return Success();
}

Result<> TakeI2c(DeviceSetup& setup, std::string_view, std::string_view value) {
    if (value != "absent") {
        return Error{"i2c must be absent, not " + Quoted(value)};
    }
    setup.options.noI2c = true;
    return Success();
}

// The codec's 7-bit I2C address, or none.
Result<> TakeCodec(DeviceSetup& setup, std::string_view key, std::string_view value) {
    // The key is not repeatable, so a setup gets either noCodec or an address from the text, never
    // both.
    if (value == "none") {
        setup.options.noCodec = true;
        return Success();
    }
    // The text is parsed once here for the sake of the message alone: TakeNumber's own would not
    // mention that "none" is allowed too. The number is parsed again below, where its range is
    // checked.
    if (!ParseNumber(value).has_value()) {
        return Error{"codec must be an I2C address or none, not " + Quoted(value)};
    }
    // Address 0 is refused and 0x7F is the highest 7-bit value, so the cast to one byte loses
    // nothing. "0x54" is stored as 84.
    return TakeNumberInto(key, value, 1, kMaxI2cAddress, [&](std::uint64_t n) {
        setup.options.codecAddress = static_cast<std::uint8_t>(n);
    });
}

Result<> TakeCodecId(DeviceSetup& setup, std::string_view, std::string_view value) {
    if (value != "wrong") {
        return Error{"codec-id must be wrong, not " + Quoted(value)};
    }
    setup.options.codecWrongId = true;
    return Success();
}

// Reads of the control register that find a transfer running, or a transfer that never ends.
Result<> TakeCodecBusy(DeviceSetup& setup, std::string_view key, std::string_view value) {
    // "stuck" sets a flag of its own and leaves the poll count untouched. A number is stored as
    // the count, 0 included; other text is turned away with a message that names both forms.
    if (value == "stuck") {
        setup.options.codecStuckBusy = true;
        return Success();
    }
    if (!ParseNumber(value).has_value()) {
        return Error{"codec-busy must be a number of polls or stuck, not " + Quoted(value)};
    }
    return TakeNumberInto(key, value, 0, kMaxReplyPolls, [&](std::uint64_t n) {
        setup.options.codecBusyPolls = static_cast<unsigned>(n);
    });
}

Result<> TakeU32(std::string_view key, std::string_view value, std::uint64_t high,
                 std::optional<std::uint32_t>& out) {
    // The caller's high must fit in 32 bits, or the cast would drop the upper ones. The table
    // passes 1,048,576 for tunnel-max and 0xFFFFFF for jedec.
    return TakeNumberInto(key, value, 0, high,
                          [&](std::uint64_t n) { out = static_cast<std::uint32_t>(n); });
}

// A fault counter: how many reports, answers or writes until (or of) the fault.
Result<> TakeFaultCount(std::string_view key, std::string_view value,
                        std::optional<unsigned>& into) {
    return TakeNumberInto(key, value, 0, kMaxFaultCount,
                          [&](std::uint64_t n) { into = static_cast<unsigned>(n); });
}

Result<> TakeMilliseconds(std::string_view key, std::string_view value,
                          std::optional<std::chrono::milliseconds>& out) {
    return TakeNumberInto(key, value, 0, kMaxScheduleMs, [&](std::uint64_t n) {
        out = std::chrono::milliseconds(static_cast<std::int64_t>(n));
    });
}

Result<> TakeRepeat(DeviceSetup& setup, std::string_view key, std::string_view value) {
    // Starts at 1, not 0: PlugSimulatedDevices runs its build loop this many times, so a 0 would
    // make the device vanish without an error.
    return TakeNumberInto(key, value, 1, kMaxRepeat,
                          [&](std::uint64_t n) { setup.plug.repeat = static_cast<unsigned>(n); });
}

using Handler = Result<> (*)(DeviceSetup& setup, std::string_view key, std::string_view value);

// Which devices a setting applies to.
enum class Applies {
    kAny,
    kEeprom,  // the families with an EEPROM
    kVx6620,
};

// One setting: how it is written, where it applies, what it does and how the help shows it. A key
// with takesValue false is refused with an '=' and its handler gets an empty value; one with
// takesValue true must have a value that is not blank.
struct KeyRule {
    std::string_view key;
    bool takesValue;
    bool repeatable;
    Applies applies;
    Handler apply;
    std::string_view usage;  // the setting as --help shows it
    std::string_view help;   // and what it does
};

// The order here is the order of the help; parsing does not depend on it. Keys must be unique, as
// FindKey returns the first match. A '\n' in a help text starts a continuation line, which
// SimulateHelp indents.
constexpr std::array kKeys{
    KeyRule{"vid", true, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeU16(k, v, s.options.vendorId);
            },
            "vid=N", "USB vendor ID (default 0x1209)"},
    KeyRule{"pid", true, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeU16(k, v, s.options.productId);
            },
            "pid=N", "USB product ID"},
    KeyRule{"version", true, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeU16(k, v, s.options.version);
            },
            "version=N", "USB version number"},
    KeyRule{"manufacturer", true, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeText(k, v, s.options.manufacturer);
            },
            "manufacturer=TEXT", "USB manufacturer string"},
    KeyRule{"product", true, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeText(k, v, s.options.product);
            },
            "product=TEXT", "USB product string"},
    KeyRule{"serial", true, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeText(k, v, s.options.serialNumber);
            },
            "serial=TEXT", "USB serial number"},
    KeyRule{"signature", true, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeText(k, v, s.options.signature);
            },
            "signature=TEXT", "signature string (string 41)"},
    KeyRule{"serial-langid", false, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view, std::string_view) {
                s.options.serialLangId = true;
                return Success();
            },
            "serial-langid",
            "no serial number: the serial number string\n"
            "answers 0x0409 and the EEPROM keeps none"},
    KeyRule{"nosignature", false, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view, std::string_view) {
                s.options.noSignature = true;
                return Success();
            },
            "nosignature", "no signature string"},
    KeyRule{"eeprom", true, true, Applies::kEeprom, TakeEeprom,
            "eeprom=BYTES|blank|absent|readonly",
            "EEPROM size (a power of two) or state (repeatable)"},
    KeyRule{"eeprom-file", true, false, Applies::kEeprom,
            [](DeviceSetup& s, std::string_view, std::string_view v) {
                // Going through u8string makes the path read the bytes as UTF-8 on every platform.
                // Built from the plain char text, it would be read in the system code page on
                // Windows, and a name with accents could point to another file.
                s.eepromFile = std::filesystem::path(std::u8string(v.begin(), v.end()));
                return Success();
            },
            "eeprom-file=PATH",
            "keep the EEPROM in PATH (created if missing);\n"
            "every write lands in the file at once"},
    KeyRule{"size-code", true, false, Applies::kEeprom,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeNumberInto(k, v, 0, 255, [&](std::uint64_t n) {
                    s.options.firmwareSizeCode = static_cast<std::uint8_t>(n);
                });
            },
            "size-code=N", "the EEPROM size code the firmware records"},
    KeyRule{"extra", true, true, Applies::kAny,
            [](DeviceSetup& s, std::string_view, std::string_view v) { return TakeExtra(s, v); },
            "extra=vendor|unmatched", "one more HID interface (repeatable)"},
    KeyRule{"foreign", true, false, Applies::kAny, TakeForeign, "foreign=N",
            "button reports sent before each answer"},
    KeyRule{"latency", true, false, Applies::kAny, TakeLatency, "latency=MICROSECONDS",
            "bus time per report"},
    KeyRule{"late-answer", true, false, Applies::kAny, TakeLateAnswer, "late-answer=MS[@K]",
            "answers arrive MS ms after their request; with @K\n"
            "only one, the first once K reports have been\n"
            "exchanged"},
    KeyRule{"firmware", true, false, Applies::kAny, TakeFirmware, "firmware=VERSION",
            "vx447x generation (00.16, 00.15, 00.07, 00.06);\n"
            "vx6620 version (A.B.C.D, default 3.2.0.1)"},
    KeyRule{"revision", true, false, Applies::kEeprom, TakeRevision, "revision=N",
            "vx441x chip revision (default 5; below 3 an old chip)"},
    KeyRule{"loader", true, false, Applies::kEeprom, TakeLoader, "loader=stuck|no-size",
            "vx3140: its EEPROM loader never starts, or reports no size"},
    KeyRule{"scratch", true, false, Applies::kEeprom, TakeScratch, "scratch=stuck",
            "vx3140: the loader's scratch area cannot be cleared"},
    KeyRule{"flash", true, false, Applies::kVx6620,
            [](DeviceSetup& s, std::string_view, std::string_view v) {
                s.flashFile = std::filesystem::path(std::u8string(v.begin(), v.end()));
                return Success();
            },
            "flash=PATH",
            "vx6620: keep the flash in PATH, written through;\n"
            "an existing file's size sets the flash size"},
    KeyRule{"flash-size", true, false, Applies::kVx6620, TakeFlashSize, "flash-size=BYTES",
            "vx6620: a power of two, 64 KiB to 16 MiB (4 MiB)"},
    KeyRule{"reply-polls", true, false, Applies::kVx6620,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeNumberInto(k, v, 0, kMaxReplyPolls, [&](std::uint64_t n) {
                    s.options.replyPolls = static_cast<unsigned>(n);
                });
            },
            "reply-polls=K", "vx6620: polls before a reply is ready (default 0)"},
    KeyRule{"tunnel-max", true, false, Applies::kVx6620,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeU32(k, v, kMaxTunnelBuffer, s.options.maxTunnelBuffer);
            },
            "tunnel-max=BYTES", "vx6620: largest SPI tunnel buffer (default 4096)"},
    KeyRule{"erase-fail", true, false, Applies::kVx6620,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                // Blocks count from 0, so the last one is the block count less one. The range is
                // that of the largest flash: settings are taken from left to right, and a
                // flash-size may still follow this one.
                return TakeU32(k, v, kMaxFlashSize / kFlashBlockSize - 1,
                               s.options.failingEraseBlock);
            },
            "erase-fail=BLOCK", "vx6620 fault: erasing flash block BLOCK fails"},
    KeyRule{"jedec", true, false, Applies::kVx6620,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeU32(k, v, kMaxJedecId, s.options.jedecId);
            },
            "jedec=ID", "vx6620: JEDEC flash identifier (default: by size)"},
    KeyRule{"spimem", true, false, Applies::kVx6620, TakeSpiMemory, "spimem=absent",
            "vx6620: the firmware has no SPI memory access"},
    KeyRule{"i2c", true, false, Applies::kVx6620, TakeI2c, "i2c=absent",
            "vx6620: the firmware has no I2C tunnelling"},
    KeyRule{"codec", true, false, Applies::kVx6620, TakeCodec, "codec=0x14|0x54|none",
            "vx6620: I2C address of the VX441x codec behind its\n"
            "bridge (default 0x14; any 7-bit address), or none"},
    KeyRule{"codec-id", true, false, Applies::kVx6620, TakeCodecId, "codec-id=wrong",
            "vx6620: the codec's register 0x1001 reads 0x01"},
    KeyRule{"codec-busy", true, false, Applies::kVx6620, TakeCodecBusy, "codec-busy=K|stuck",
            "vx6620: reads of the codec's register 0x400 that\n"
            "find a transfer running (default 1), or stuck: it\n"
            "never ends"},
    KeyRule{"codec-eeprom-file", true, false, Applies::kVx6620,
            [](DeviceSetup& s, std::string_view, std::string_view v) {
                s.codecEepromFile = std::filesystem::path(std::u8string(v.begin(), v.end()));
                return Success();
            },
            "codec-eeprom-file=PATH",
            "vx6620: keep the codec's EEPROM in PATH, written\n"
            "through"},
    KeyRule{"protect-after", true, false, Applies::kVx6620,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeNumberInto(k, v, 0, kMaxFaultCount, [&](std::uint64_t n) {
                    s.options.protectAfterCommits = static_cast<unsigned>(n);
                });
            },
            "protect-after=N",
            "vx6620 fault: the flash's write protection comes\n"
            "back on by itself after N more commits"},
    KeyRule{"unplug-after", true, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeFaultCount(k, v, s.faults.unplugAfter);
            },
            "unplug-after=N", "fault: the device leaves the bus after N more reports"},
    KeyRule{"drop-answer", true, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeCountedFault(k, v, s.faults.dropAnswers);
            },
            "drop-answer=N[@K]",
            "fault: the next N answers are not sent; with @K\n"
            "N answers once K reports have been exchanged"},
    KeyRule{"fail-write", true, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeCountedFault(k, v, s.faults.failWrites);
            },
            "fail-write=N[@K]",
            "fault: the next N report writes fail; with @K\n"
            "N writes once K reports have been exchanged"},
    KeyRule{"noise", true, false, Applies::kAny, TakeNoise, "noise=P",
            "fault: each answered request has the chance P\n"
            "(0 to 1, such as 0.001) of its answer dropped,\n"
            "150 ms late or one data byte inverted"},
    KeyRule{"seed", true, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                // The whole 64-bit range is allowed, so the range check passes whatever
                // ParseNumber could read. ParseDevice refuses a seed without noise once all
                // settings are known.
                return TakeNumberInto(k, v, 0, std::numeric_limits<std::uint64_t>::max(),
                                      [&](std::uint64_t n) { s.faults.seed = n; });
            },
            "seed=S", "the noise's seed, for the same faults again\n(default 1)"},
    KeyRule{"no-access", false, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view, std::string_view) {
                s.faults.noAccess = true;
                return Success();
            },
            "no-access",
            "fault: its interfaces cannot be opened for reports\n"
            "(access denied, as without the udev rule)"},
    KeyRule{"arrive", true, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeMilliseconds(k, v, s.plug.arrive);
            },
            "arrive=MS", "plugged in MS ms after the start (not at once)"},
    KeyRule{"leave", true, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeMilliseconds(k, v, s.plug.leave);
            },
            "leave=MS", "pulled out MS ms after it arrived"},
    KeyRule{"back", true, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                return TakeMilliseconds(k, v, s.plug.back);
            },
            "back=MS",
            "plugged back in MS ms after it left (pulled, or\n"
            "by unplug-after), memories as they were; once"},
    KeyRule{"repeat", true, false, Applies::kAny, TakeRepeat, "repeat=N",
            "N copies with serial numbers counted up from\n"
            "serial (PL0001, PL0002, ...), arriving one after another"},
    KeyRule{"every", true, false, Applies::kAny,
            [](DeviceSetup& s, std::string_view k, std::string_view v) {
                // plug.every is a plain duration with a default, not an optional, so the value
                // goes through a local. On an error the local stays empty, value_or puts the old
                // value back, and the error is returned.
                std::optional<std::chrono::milliseconds> every;
                Result<> taken = TakeMilliseconds(k, v, every);
                s.plug.every = every.value_or(s.plug.every);
                return taken;
            },
            "every=MS", "between the copies' arrivals (default 1000)"},
};

// Keys match exactly, upper and lower case included. The pointer leads into the constexpr table
// and stays valid for the whole run; null means an unknown key.
const KeyRule* FindKey(std::string_view key) {
    const auto it = std::find_if(kKeys.begin(), kKeys.end(),
                                 [&](const KeyRule& rule) { return rule.key == key; });
    return it == kKeys.end() ? nullptr : &*it;
}

// Takes one "key" or "key=value" into the setup. The caller keeps seen for one device and passes
// the same set for all its settings, so a key may recur on another device of the list. The views
// in seen come from the table, not from the option text.
Result<> ApplySetting(DeviceSetup& setup, std::string_view setting,
                      std::set<std::string_view>& seen) {
    // Only the first '=' separates, so a value may contain more of them. Commas and plus signs
    // were used up by the splits in ParseDevice and ParseSimulateOption, so a value never holds
    // one.
    const std::size_t equals = setting.find('=');
    const std::string_view key = Trim(setting.substr(0, equals));
    const KeyRule* rule = FindKey(key);
    if (rule == nullptr) {
        return Error{"unknown setting " + Quoted(key) + " for " +
                     std::string(FamilyName(setup.family))};
    }
    // insert reports false in second when the key was already there. Repeatable keys skip the set
    // altogether through the short-circuit.
    if (!rule->repeatable && !seen.insert(rule->key).second) {
        return Error{std::string(key) + " is given twice"};
    }
    // A default size of 0 marks a family without an EEPROM. This is tested before the value is
    // looked at, so the user hears first that the setting does not fit the device.
    if (rule->applies == Applies::kEeprom && DefaultEepromSize(setup.family) == 0) {
        return Error{std::string(FamilyName(setup.family)) + " has no EEPROM"};
    }
    if (rule->applies == Applies::kVx6620 && setup.family != Family::kVx6620) {
        return Error{std::string(FamilyName(setup.family)) + " has no " + std::string(key) +
                     " setting"};
    }
    if (!rule->takesValue) {
        // Even an empty value is refused here: "no-access=" fails just as "no-access=1" does,
        // because the presence of the '=' is tested and not what follows it.
        if (equals != std::string_view::npos) {
            return Error{std::string(key) + " takes no value"};
        }
        return rule->apply(setup, key, {});
    }
    // "vid" and "vid=" both end up with an empty value and share the message below, so handlers
    // marked takesValue can rely on getting at least one character.
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : Trim(setting.substr(equals + 1));
    if (value.empty()) {
        return Error{"missing value for " + std::string(key)};
    }
    return rule->apply(setup, key, value);
}

// Kept out of kKeys because it stands in place of a family name. As a setting after a family, as
// in "vx441x,replay=F", it is therefore an unknown key.
constexpr std::string_view kReplayKey = "replay";

// "replay=FILE": the devices of a recording, which bring everything with them.
Result<DeviceSetup> ParseReplay(std::string_view text) {
    const std::size_t equals = text.find('=');
    const std::string_view path =
        equals == std::string_view::npos ? std::string_view{} : Trim(text.substr(equals + 1));
    if (path.empty()) {
        return Error{"missing value for replay"};
    }
    DeviceSetup setup;
    setup.replay = std::filesystem::path(std::u8string(path.begin(), path.end()));
    return setup;
}

Result<DeviceSetup> ParseDevice(std::string_view text) {
    const std::vector<std::string_view> parts = Split(text, ',');
    const std::string_view name = Trim(parts.front());
    // The name is compared up to its '=', so "replay=F", "replay = F" and a bare "replay" all come
    // here; the bare one then fails in ParseReplay for want of a value. This must precede
    // FamilyFromName, which is meant for family names.
    if (Trim(name.substr(0, name.find('='))) == kReplayKey) {
        if (parts.size() > 1) {
            return Error{"replay takes no settings (the recording has them)"};
        }
        return ParseReplay(name);
    }
    if (name.empty()) {
        return Error{"a device is missing (empty text between '+' signs)"};
    }
    const Result<Family> family = FamilyFromName(name);
    if (!family.Ok()) {
        return Error{family.ErrorMessage()};
    }
    DeviceSetup setup;
    setup.family = family.Value();
    std::set<std::string_view> seen;
    // Part 0 is the name, so the settings start at 1. They are applied in the order of the text,
    // and the first error drops the whole setup.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (Result<> applied = ApplySetting(setup, parts[i], seen); !applied.Ok()) {
            return Error{applied.ErrorMessage()};
        }
    }
    // Checks between two settings wait until all have been read, as they may stand in either
    // order: nosignature,signature=X is caught just like signature=X,nosignature.
    if (setup.options.noSignature && setup.options.signature.has_value()) {
        return Error{"signature and nosignature exclude each other"};
    }
    if (setup.options.serialLangId && setup.options.serialNumber.has_value()) {
        return Error{"serial and serial-langid exclude each other"};
    }
    if (setup.faults.seed.has_value() && !setup.faults.noise.has_value()) {
        return Error{"seed goes with noise"};
    }
    // repeat=1 with a file is allowed, since there is a single device to use it. From 2 on the
    // copies would open the same file.
    if (setup.plug.repeat > 1 && (setup.eepromFile || setup.flashFile || setup.codecEepromFile)) {
        return Error{"repeat cannot be combined with a memory file (the copies would share it)"};
    }
    return setup;
}

// Arms the faults that were asked for and leaves the others at the device's own state. Called
// before the device is plugged in, so the report counts start with the first report it exchanges.
void ApplyFaults(SimDevice& device, const DeviceFaults& faults) {
    if (faults.unplugAfter.has_value()) {
        device.RemoveAfterReports(*faults.unplugAfter);
    }
    if (faults.dropAnswers.has_value()) {
        device.DropAnswers(faults.dropAnswers->count, faults.dropAnswers->afterReports);
    }
    if (faults.failWrites.has_value()) {
        device.FailWrites(faults.failWrites->count, faults.failWrites->afterReports);
    }
    if (faults.lateAnswer.has_value()) {
        // The first argument is the number of answers delayed, here one. A delay for all answers
        // does not pass through this function; it reached the device earlier as answerDelay in the
        // preset options.
        device.DelayAnswers(1, faults.lateAnswer->delay, faults.lateAnswer->afterReports);
    }
    if (faults.noise.has_value()) {
        // Without a seed setting the noise starts from 1, so two runs with the same settings use
        // the same seed.
        device.SetNoise(*faults.noise, faults.seed.value_or(1));
    }
    if (faults.noAccess) {
        // Opening for reports is refused in both directions. Opens with HidAccess::kQuery have no
        // fault set here.
        device.FailQuery(QueryFault::kOpenWrite);
        device.FailQuery(QueryFault::kOpenRead);
    }
}

std::u16string NumberedSerial(std::size_t number) {
    std::string digits = std::to_string(number);
    // Pads to four digits: 7 gives SIM0007, and 12345 stays SIM12345. The test is needed because 4
    // - digits.size() is unsigned and would wrap to a huge count for five digits or more.
    if (digits.size() < 4) {
        digits.insert(0, 4 - digits.size(), '0');
    }
    return u"SIM" + std::u16string(digits.begin(), digits.end());
}

// A flash file that exists sets the flash size: its own size, which a flash-size setting must
// agree with.
Result<> TakeFlashFileSize(const std::filesystem::path& path, PresetOptions& options) {
    const Result<std::optional<std::uintmax_t>> found = MemoryFileSize(path);
    if (!found.Ok()) {
        return Error{"flash: " + found.ErrorMessage()};
    }
    // No file yet is no error: the size then comes from flash-size or the preset's own default. A
    // file that exists but whose size cannot be read was reported above.
    if (!found.Value().has_value()) {
        return Success();
    }
    const std::uintmax_t size = *found.Value();
    const std::string name = Quoted(path.string());
    if (!CheckFlashSize(static_cast<std::size_t>(size)).Ok()) {
        return Error{"flash: " + name + " holds " + std::to_string(size) +
                     " bytes, not a power of two from " + std::to_string(kMinFlashSize) + " to " +
                     std::to_string(kMaxFlashSize)};
    }
    // Compared only after the file's size has proved valid, so a file of a wrong size gets the
    // message about powers of two even when flash-size is given as well.
    if (options.flashSize.has_value() && *options.flashSize != size) {
        return Error{"flash: " + name + " holds " + std::to_string(size) +
                     " bytes, flash-size says " + std::to_string(*options.flashSize)};
    }
    options.flashSize = static_cast<std::size_t>(size);
    return Success();
}

// The device's preset options, with the serial number of its place in the list when it has
// none of its own.
Result<PresetOptions> OptionsFor(const DeviceSetup& setup, std::size_t number) {
    // Works on a copy, so the setup stays as parsed and can serve for several copies of the
    // device. BuildDevice relies on this: it looks at setup.options to learn whether the user gave
    // a serial number.
    PresetOptions options = setup.options;
    // serial-langid asks for a device without a serial number, so none is invented for it.
    if (!options.serialNumber.has_value() && !options.serialLangId) {
        options.serialNumber = NumberedSerial(number);
    }
    // The size has to be settled before the device is made, because MakePresetDevice gets these
    // options and AttachFiles connects the file to the finished device.
    if (setup.flashFile.has_value()) {
        if (Result<> sized = TakeFlashFileSize(*setup.flashFile, options); !sized.Ok()) {
            return Error{sized.ErrorMessage()};
        }
    }
    return options;
}

Result<> AttachFiles(SimDevice& device, const DeviceSetup& setup) {
    struct File {
        // Refers to the optional inside setup, so no path is copied; the table lives no longer
        // than this call.
        const std::optional<std::filesystem::path>& path;
        unsigned memoryType;
        std::string_view key;
    };
    const File files[] = {
        {setup.eepromFile, 0, "eeprom-file"},
        {setup.flashFile, 0, "flash"},
        {setup.codecEepromFile, kCodecEepromMemory, "codec-eeprom-file"},
    };
    for (const auto& [path, type, key] : files) {
        if (!path.has_value()) {
            continue;
        }
        // The files are attached in table order and the first failure ends the loop. The key
        // serves the message only, telling the user which setting named the bad file.
        if (Result<> attached = device.AttachMemoryFile(type, *path); !attached.Ok()) {
            return Error{std::string(key) + ": " + attached.ErrorMessage()};
        }
    }
    return Success();
}

// The serial number of a repeated device's copy (0 the first): its trailing digits counted up at
// their width, or, without any, the copy's number appended.
std::u16string CopySerial(const std::u16string& serial, unsigned copy) {
    // The first copy keeps the serial number exactly as given, digits or not; counting starts with
    // the second.
    if (copy == 0) {
        return serial;
    }
    // Eighteen digits stay below 10^18, so the value and the copy number added to it fit in 64
    // bits. In a longer run of digits only the last 18 are counted and the ones before them stay
    // in the stem.
    constexpr std::size_t kMaxDigits = 18;
    std::size_t digits = 0;
    while (digits < serial.size() && digits < kMaxDigits &&
           serial[serial.size() - 1 - digits] >= u'0' &&
           serial[serial.size() - 1 - digits] <= u'9') {
        ++digits;
    }
    const std::u16string stem = serial.substr(0, serial.size() - digits);
    // This is the start for a serial without trailing digits: "ABC" goes on with "ABC2" for copy 1
    // and "ABC3" for copy 2. The width of 0 keeps such numbers from being padded.
    std::uint64_t value = 1;
    std::size_t width = 0;
    if (digits > 0) {
        value = 0;
        for (char16_t c : serial.substr(serial.size() - digits)) {
            value = value * 10 + static_cast<std::uint64_t>(c - u'0');
        }
        width = digits;
    }
    // "PL0009" with copy 1 has the stem "PL", value 9 and width 4; the sum "10" is padded to
    // "0010", giving "PL0010". When the sum needs more digits it grows: "A99" becomes "A100".
    std::string text = std::to_string(value + copy);
    if (text.size() < width) {
        text.insert(0, width - text.size(), '0');
    }
    return stem + std::u16string(text.begin(), text.end());
}

// One device of the option text, built with its faults and files: `number` is its place in the
// list, `copy` which copy of a repeated device it is.
Result<std::shared_ptr<SimDevice>> BuildDevice(const DeviceSetup& setup, std::size_t number,
                                               unsigned copy) {
    Result<PresetOptions> options = OptionsFor(setup, number);
    if (!options.Ok()) {
        return Error{options.ErrorMessage()};
    }
    PresetOptions preset = std::move(options).Value();
    // Tests the setup, not the options from OptionsFor, where a serial number may have been filled
    // in by place. Such a number already differs from copy to copy, because number counts up, and
    // must not be counted up again.
    if (setup.options.serialNumber.has_value()) {
        preset.serialNumber = CopySerial(*setup.options.serialNumber, copy);
        // TakeText checked the length of the serial as given, but a copy's can be longer through a
        // carry or an appended number, so it is checked again.
        if (preset.serialNumber->size() > kMaxUsbStringLength) {
            return Error{"the copies' serial numbers grow longer than " +
                         std::to_string(kMaxUsbStringLength) + " characters"};
        }
    }
    std::shared_ptr<SimDevice> device = MakePresetDevice(setup.family, preset);
    device->SetRecording(false);
    ApplyFaults(*device, setup.faults);
    // On a failure the device, not yet plugged in anywhere, is released with the last pointer to
    // it when the function returns.
    if (Result<> attached = AttachFiles(*device, setup); !attached.Ok()) {
        return Error{attached.ErrorMessage()};
    }
    return device;
}

// The devices of a recording.
Result<std::vector<std::shared_ptr<SimDevice>>> ReplayDevices(const std::filesystem::path& path) {
    std::string error;
    // ReadTrace reports failure with an empty optional and the reason in error. The prefix added
    // to the message tells the user which part of the option went wrong.
    const std::optional<platform::trace::Trace> trace = platform::trace::ReadTrace(path, error);
    if (!trace.has_value()) {
        return Error{"replay: " + error};
    }
    auto devices = ReplayDevice::FromTrace(*trace, path.string());
    if (!devices.Ok()) {
        return Error{"replay: " + devices.ErrorMessage()};
    }
    return std::vector<std::shared_ptr<SimDevice>>(devices.Value().begin(), devices.Value().end());
}

}  // namespace

std::string SimulateHelp() {
    std::string help =
        "--simulate DEVICES    Run on simulated devices instead of real ones (also taken from\n"
        "                      the TRELVANE_SIMULATE environment variable). DEVICES is one or\n"
        "                      more devices joined by '+'; each is a family name, one of\n"
        "                      " +
        FamilyList() +
        ",\n"
        "                      optionally followed by ,key=value settings (numbers in\n"
        "                      decimal or 0x hex):\n";
    for (const KeyRule& rule : kKeys) {
        std::string usage(rule.usage);
        // Pads the usage to a column of 24, with at least one space after a longer one: "vid=N"
        // gets 19 spaces, while a usage of 34 characters gets one and pushes its help text to the
        // right.
        usage.resize(std::max<std::size_t>(usage.size() + 1, 24), ' ');
        help += "                        " + usage;
        // A help text of several lines continues under its first.
        const std::vector<std::string_view> lines = Split(rule.help, '\n');
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The first line follows the usage directly. The others are indented by 48 spaces, 24
            // for the margin and 24 for the usage column, so they line up under it.
            help +=
                (i == 0 ? std::string{} : std::string(24 + 24, ' ')) + std::string(lines[i]) + "\n";
        }
    }
    help +=
        "                      or replay=FILE: the devices of a recording made with\n"
        "                      --record FILE, answering as they did\n";
    help += "                      Example: --simulate vx441x,serial=ABC+vx3140\n";
    return help;
}

Result<std::vector<DeviceSetup>> ParseSimulateOption(std::string_view text) {
    // Blank text gets its own message. An empty part in a longer text, as in "vx441x++vx3140", is
    // reported by ParseDevice instead.
    if (Trim(text).empty()) {
        return Error{"no simulated device given"};
    }
    std::vector<DeviceSetup> devices;
    for (std::string_view part : Split(text, '+')) {
        Result<DeviceSetup> setup = ParseDevice(part);
        if (!setup.Ok()) {
            return Error{setup.ErrorMessage()};
        }
        devices.push_back(std::move(setup).Value());
    }
    return devices;
}

// Works in two passes: all devices are built first, then plugged in or scheduled. An error in any
// setup, such as an unreadable file, therefore returns before the system or the schedule has been
// touched. The returned ids cover the devices plugged in at once, not those left to the schedule.
Result<std::vector<SimHidSystem::DeviceId>> PlugSimulatedDevices(
    SimHidSystem& system, const std::vector<DeviceSetup>& devices, PlugSchedule* schedule) {
    struct Built {
        std::shared_ptr<SimDevice> device;
        // A reference into the caller's devices, which must stay unchanged until the second pass
        // is done; both passes run within this call.
        const PlugTiming& plug;
        unsigned copy;
    };
    std::vector<Built> built;
    std::size_t number = 0;
    for (const DeviceSetup& setup : devices) {
        // One recording can bring several devices. They do not raise number, so in
        // "replay=F+vx3140" the vx3140 still counts as the first and gets SIM0001.
        if (setup.replay.has_value()) {
            Result<std::vector<std::shared_ptr<SimDevice>>> replayed = ReplayDevices(*setup.replay);
            if (!replayed.Ok()) {
                return Error{replayed.ErrorMessage()};
            }
            for (auto& device : std::move(replayed).Value()) {
                built.push_back({std::move(device), setup.plug, 0});
            }
            continue;
        }
        // Callers that cannot run a schedule pass null. The refusal comes here, in the first pass,
        // so that the second can use schedule without a test.
        if (setup.plug.Scheduled() && schedule == nullptr) {
            return Error{"this program cannot plug devices on a schedule"};
        }
        for (unsigned copy = 0; copy < setup.plug.repeat; ++copy) {
            // number counts copies as well as setups: in "vx441x,repeat=3+vx3140" the copies take
            // 1 to 3 and the vx3140 takes 4. copy starts again at 0 for the next setup.
            Result<std::shared_ptr<SimDevice>> device = BuildDevice(setup, ++number, copy);
            if (!device.Ok()) {
                return Error{device.ErrorMessage()};
            }
            built.push_back({std::move(device).Value(), setup.plug, copy});
        }
    }
    std::vector<SimHidSystem::DeviceId> ids;
    for (auto& [device, plug, copy] : built) {
        if (!plug.Scheduled()) {
            ids.push_back(system.Plug(std::move(device)));
            continue;
        }
        // Copies are spread out from the first arrival: with arrive=500 and every=1000, copy 0
        // arrives at 500 ms, copy 1 at 1500 and copy 2 at 2500. Without an arrive setting the
        // first comes at 0. leave and back are passed on unchanged, as they count from the copy's
        // own arrival and departure.
        const PlugSchedule::Duration arrive =
            plug.arrive.value_or(std::chrono::milliseconds{0}) + copy * plug.every;
        schedule->Add(std::move(device), {arrive, plug.leave, plug.back});
    }
    return ids;
}

}  // namespace sim
