#include "sim/SimulateOption.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <set>

namespace sim {

namespace {

constexpr std::uint64_t kMaxU16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kMinEeprom = 256;
constexpr std::uint64_t kMaxEeprom = 1U << 20U;
constexpr std::uint64_t kMaxForeign = 100000;
constexpr std::uint64_t kMaxLatencyUs = 10'000'000;

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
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
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// Appends one code point as UTF-16.
void AppendUtf16(std::u16string& out, std::uint32_t codePoint) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    codePoint -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10U)));
    out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FFU)));
}

// UTF-8 to UTF-16; nothing for text that is not well-formed UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || i + length > text.size()) {
            return std::nullopt;
        }
        std::uint32_t codePoint = length == 1 ? lead : lead & (0x7FU >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0U) != 0x80U) {
                return std::nullopt;
            }
            codePoint = (codePoint << 6U) | (next & 0x3FU);
        }
        constexpr std::array<std::uint32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallest[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return std::nullopt;
        }
        AppendUtf16(out, codePoint);
        i += length;
    }
    return out;
}

// ---- Key handlers: each returns an error message, empty when the value was taken ----

std::string TakeNumber(std::string_view key, std::string_view value, std::uint64_t low,
                       std::uint64_t high, std::uint64_t& out) {
    const auto number = ParseNumber(value);
    if (!number.has_value()) {
        return "bad number " + Quoted(value) + " for " + std::string(key);
    }
    if (*number < low || *number > high) {
        return std::string(key) + " " + std::string(value) + " is out of range (" +
               std::to_string(low) + " to " + std::to_string(high) + ")";
    }
    out = *number;
    return {};
}

std::string TakeU16(std::string_view key, std::string_view value,
                    std::optional<std::uint16_t>& out) {
    std::uint64_t number = 0;
    std::string error = TakeNumber(key, value, 0, kMaxU16, number);
    if (error.empty()) {
        out = static_cast<std::uint16_t>(number);
    }
    return error;
}

std::string TakeText(std::string_view key, std::string_view value,
                     std::optional<std::u16string>& out) {
    auto text = Utf8ToUtf16(value);
    if (!text.has_value()) {
        return "the text for " + std::string(key) + " is not valid UTF-8";
    }
    if (text->size() > kMaxUsbStringLength) {
        return std::string(key) + " is longer than " + std::to_string(kMaxUsbStringLength) +
               " characters";
    }
    out = std::move(text);
    return {};
}

std::string TakeEepromSize(DeviceSetup& setup, std::string_view key, std::string_view value) {
    std::uint64_t size = 0;
    std::string error = TakeNumber(key, value, kMinEeprom, kMaxEeprom, size);
    if (error.empty() && !std::has_single_bit(size)) {
        error = "eeprom must be a power of two, not " + std::string(value);
    }
    if (error.empty()) {
        setup.options.eepromSize = static_cast<std::size_t>(size);
    }
    return error;
}

std::string TakeExtra(DeviceSetup& setup, std::string_view value) {
    if (value == "vendor") {
        setup.options.extraInterfaces.push_back(ExtraInterface::kVendor);
    } else if (value == "unmatched") {
        setup.options.extraInterfaces.push_back(ExtraInterface::kUnmatched);
    } else {
        return "extra must be vendor or unmatched, not " + Quoted(value);
    }
    return {};
}

std::string TakeForeign(DeviceSetup& setup, std::string_view key, std::string_view value) {
    std::uint64_t count = 0;
    std::string error = TakeNumber(key, value, 0, kMaxForeign, count);
    setup.options.foreignReportsBeforeAnswer = static_cast<std::size_t>(count);
    return error;
}

std::string TakeLatency(DeviceSetup& setup, std::string_view key, std::string_view value) {
    std::uint64_t microseconds = 0;
    std::string error = TakeNumber(key, value, 0, kMaxLatencyUs, microseconds);
    setup.options.latency = std::chrono::microseconds(static_cast<std::int64_t>(microseconds));
    return error;
}

using Handler = std::string (*)(DeviceSetup& setup, std::string_view key, std::string_view value);

struct KeyRule {
    std::string_view key;
    bool takesValue;
    bool repeatable;
    bool needsEeprom;
    Handler apply;
};

constexpr std::array<KeyRule, 13> kKeys{{
    {"vid", true, false, false,
     [](DeviceSetup& s, std::string_view k, std::string_view v) {
         return TakeU16(k, v, s.options.vendorId);
     }},
    {"pid", true, false, false,
     [](DeviceSetup& s, std::string_view k, std::string_view v) {
         return TakeU16(k, v, s.options.productId);
     }},
    {"version", true, false, false,
     [](DeviceSetup& s, std::string_view k, std::string_view v) {
         return TakeU16(k, v, s.options.version);
     }},
    {"manufacturer", true, false, false,
     [](DeviceSetup& s, std::string_view k, std::string_view v) {
         return TakeText(k, v, s.options.manufacturer);
     }},
    {"product", true, false, false,
     [](DeviceSetup& s, std::string_view k, std::string_view v) {
         return TakeText(k, v, s.options.product);
     }},
    {"serial", true, false, false,
     [](DeviceSetup& s, std::string_view k, std::string_view v) {
         return TakeText(k, v, s.options.serialNumber);
     }},
    {"signature", true, false, false,
     [](DeviceSetup& s, std::string_view k, std::string_view v) {
         return TakeText(k, v, s.options.signature);
     }},
    {"nosignature", false, false, false,
     [](DeviceSetup& s, std::string_view, std::string_view) {
         s.options.noSignature = true;
         return std::string();
     }},
    {"eeprom", true, false, true, TakeEepromSize},
    {"eeprom-file", true, false, true,
     [](DeviceSetup& s, std::string_view, std::string_view v) {
         s.eepromFile = std::filesystem::path(std::u8string(v.begin(), v.end()));
         return std::string();
     }},
    {"extra", true, true, false,
     [](DeviceSetup& s, std::string_view, std::string_view v) { return TakeExtra(s, v); }},
    {"foreign", true, false, false, TakeForeign},
    {"latency", true, false, false, TakeLatency},
}};

const KeyRule* FindKey(std::string_view key) {
    const auto it = std::find_if(kKeys.begin(), kKeys.end(),
                                 [&](const KeyRule& rule) { return rule.key == key; });
    return it == kKeys.end() ? nullptr : &*it;
}

std::string ApplySetting(DeviceSetup& setup, std::string_view setting,
                         std::set<std::string_view>& seen) {
    const std::size_t equals = setting.find('=');
    const std::string_view key = Trim(setting.substr(0, equals));
    const KeyRule* rule = FindKey(key);
    if (rule == nullptr) {
        return "unknown setting " + Quoted(key) + " for " + std::string(FamilyName(setup.family));
    }
    if (!rule->repeatable && !seen.insert(rule->key).second) {
        return std::string(key) + " is given twice";
    }
    if (rule->needsEeprom && DefaultEepromSize(setup.family) == 0) {
        return std::string(FamilyName(setup.family)) + " has no EEPROM";
    }
    if (!rule->takesValue) {
        return equals == std::string_view::npos ? rule->apply(setup, key, {})
                                                : std::string(key) + " takes no value";
    }
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : Trim(setting.substr(equals + 1));
    if (value.empty()) {
        return "missing value for " + std::string(key);
    }
    return rule->apply(setup, key, value);
}

std::string ParseDevice(std::string_view text, DeviceSetup& setup) {
    const std::vector<std::string_view> parts = Split(text, ',');
    const std::string_view name = Trim(parts.front());
    if (name.empty()) {
        return "a device is missing (empty text between '+' signs)";
    }
    const auto family = FamilyFromName(name);
    if (!family.has_value()) {
        return "unknown device family " + Quoted(name) +
               " (known: vx3140, vx441x, vx447x, vx446x, vx455x, vx6620)";
    }
    setup.family = *family;
    std::set<std::string_view> seen;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (std::string error = ApplySetting(setup, parts[i], seen); !error.empty()) {
            return error;
        }
    }
    if (setup.options.noSignature && setup.options.signature.has_value()) {
        return "signature and nosignature exclude each other";
    }
    return {};
}

std::u16string NumberedSerial(std::size_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 4) {
        digits.insert(0, 4 - digits.size(), '0');
    }
    return u"SIM" + std::u16string(digits.begin(), digits.end());
}

}  // namespace

SimulateSetup ParseSimulateOption(std::string_view text) {
    SimulateSetup result;
    if (Trim(text).empty()) {
        result.error = "no simulated device given";
        return result;
    }
    for (std::string_view part : Split(text, '+')) {
        DeviceSetup setup;
        if (std::string error = ParseDevice(part, setup); !error.empty()) {
            result.devices.clear();
            result.error = std::move(error);
            return result;
        }
        result.devices.push_back(std::move(setup));
    }
    return result;
}

PlugOutcome PlugSimulatedDevices(SimHidSystem& system, const std::vector<DeviceSetup>& devices) {
    PlugOutcome outcome;
    std::vector<std::shared_ptr<SimDevice>> built;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        PresetOptions options = devices[i].options;
        if (!options.serialNumber.has_value()) {
            options.serialNumber = NumberedSerial(i + 1);
        }
        std::shared_ptr<SimDevice> device = MakePresetDevice(devices[i].family, options);
        device->SetRecording(false);
        std::string error;
        if (devices[i].eepromFile.has_value() &&
            !device->AttachMemoryFile(0, *devices[i].eepromFile, error)) {
            outcome.error = "eeprom-file: " + error;
            return outcome;
        }
        built.push_back(std::move(device));
    }
    for (auto& device : built) {
        outcome.ids.push_back(system.Plug(std::move(device)));
    }
    return outcome;
}

}  // namespace sim
