// SPDX-License-Identifier: MIT
#include "platform/hidraw/Sysfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "platform/Unicode.h"
#include "platform/hidraw/UsbText.h"

namespace platform::hidraw {

namespace {

// Reads small sysfs files and turns their text into identifiers, strings and descriptor bytes.
// ReadBounded does the file access for attributes, uevent files and the report descriptor, and
// ParseNumber and UeventValue interpret what it returns. ReadIdentity and ReadUsbString build on
// these, going to the USB device's folder or to the HID device's uevent properties. No state is
// kept between calls, so each call sees the files as they are at that moment, and a value that
// cannot be read or parsed comes back as nothing.
constexpr std::size_t kMaxTextAttribute = 4096;

// Reads a whole file of at most `limit` bytes; false when it cannot be read or is longer.
bool ReadBounded(const std::filesystem::path& path, std::size_t limit, std::string& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::array<char, 1024> chunk{};
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        // A signal interrupted the read before any data came, so it is simply tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Zero is the end of the file and means success; a negative count is a read error.
            ok = n == 0;
            break;
        }
        // Tested before appending, so out never grows past the limit and a file of exactly `limit`
        // bytes still passes. On failure out may hold the part read so far, so callers must go by
        // the result.
        if (out.size() + static_cast<std::size_t>(n) > limit) {
            ok = false;
            break;
        }
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

// Accepts the text only when all of it is one number that fits T. In base 16 "1209" gives 0x1209,
// while "12 09", "0x12" and, for a 16-bit T, "12090" give nothing.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, int base) {
    T value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> Uevent(const std::filesystem::path& dir, std::string_view key) {
    std::string text;
    if (!ReadBounded(dir / "uevent", kMaxTextAttribute, text)) {
        return std::nullopt;
    }
    return UeventValue(text, key);
}

}  // namespace

std::optional<std::string> ReadTextAttribute(const std::filesystem::path& dir,
                                             std::string_view name) {
    std::string text;
    if (dir.empty() || !ReadBounded(dir / name, kMaxTextAttribute, text)) {
        return std::nullopt;
    }
    // Only one line feed is removed, and it has to go because ParseNumber refuses trailing
    // characters. An empty file gives an empty string, not nothing.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::optional<std::uint16_t> ReadHexAttribute(const std::filesystem::path& dir,
                                              std::string_view name) {
    const auto text = ReadTextAttribute(dir, name);
    return text ? ParseNumber<std::uint16_t>(*text, 16) : std::nullopt;
}

std::optional<unsigned> ReadDecimalAttribute(const std::filesystem::path& dir,
                                             std::string_view name) {
    const auto text = ReadTextAttribute(dir, name);
    return text ? ParseNumber<unsigned>(*text, 10) : std::nullopt;
}

bool ReadReportDescriptor(const std::filesystem::path& hidDir, std::vector<std::uint8_t>& out) {
    out.clear();
    std::string bytes;
    // The bytes are binary, so they are read directly, without the line feed removal of
    // ReadTextAttribute: a final 0x0A would be part of the descriptor.
    if (hidDir.empty() ||
        !ReadBounded(hidDir / "report_descriptor", kMaxReportDescriptorSize, bytes) ||
        bytes.empty()) {
        return false;
    }
    out.assign(bytes.begin(), bytes.end());
    return true;
}

std::optional<std::string> UeventValue(std::string_view uevent, std::string_view key) {
    while (!uevent.empty()) {
        const std::size_t end = uevent.find('\n');
        const std::string_view line = uevent.substr(0, end);
        // The '=' test keeps a key from matching a longer one that starts with it, as "HID" would
        // match "HID_ID=". The size test comes first so that line[key.size()] is in range. A line
        // such as "HID_UNIQ=" yields an empty string, not nothing.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            return std::string(line.substr(key.size() + 1));
        }
        // The last line may lack a line feed. Without this break, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would never end.
        if (end == std::string_view::npos) {
            break;
        }
        uevent.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<HidId> ParseHidId(std::string_view value) {
    const std::size_t first = value.find(':');
    // A missing first colon makes second npos too, so the one test below covers both.
    const std::size_t second = first == std::string_view::npos ? first : value.find(':', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    // "0003:00001209:00000001" has its colons at 4 and 13 and gives bus 3, vendor 0x1209 and
    // product 1. A value above 0xFFFF is refused below rather than cut to 16 bits, and a third
    // colon makes the product fail to parse.
    const auto bus = ParseNumber<std::uint32_t>(value.substr(0, first), 16);
    const auto vendor = ParseNumber<std::uint32_t>(value.substr(first + 1, second - first - 1), 16);
    const auto product = ParseNumber<std::uint32_t>(value.substr(second + 1), 16);
    if (!bus || !vendor || !product || *bus > 0xFFFF || *vendor > 0xFFFF || *product > 0xFFFF) {
        return std::nullopt;
    }
    return HidId{static_cast<std::uint16_t>(*bus), static_cast<std::uint16_t>(*vendor),
                 static_cast<std::uint16_t>(*product)};
}

std::optional<NodeIdentity> ReadIdentity(const NodeLocation& location) {
    NodeIdentity identity;
    if (!location.usbDir.empty()) {
        const auto vendor = ReadHexAttribute(location.usbDir, "idVendor");
        const auto product = ReadHexAttribute(location.usbDir, "idProduct");
        const auto version = ReadHexAttribute(location.usbDir, "bcdDevice");
        const auto bus = ReadDecimalAttribute(location.usbDir, "busnum");
        const auto address = ReadDecimalAttribute(location.usbDir, "devnum");
        // All five values or none: if one is missing, the identity comes from HID_ID and onUsb
        // stays false, so a bus number is never offered without its address.
        if (vendor && product && version && bus && address) {
            identity.attributes = HidAttributes{*vendor, *product, *version};
            identity.onUsb = true;
            identity.usbBus = *bus;
            identity.usbAddress = *address;
            return identity;
        }
    }
    const auto hidId = Uevent(location.hidDir, "HID_ID");
    const auto parsed = hidId ? ParseHidId(*hidId) : std::nullopt;
    if (!parsed) {
        return std::nullopt;
    }
    identity.attributes = HidAttributes{parsed->vendorId, parsed->productId, 0};
    return identity;
}

std::optional<std::u16string> ReadUsbString(const NodeLocation& location, HidString which) {
    std::optional<std::string> text;
    // The folder alone decides the source. A USB device that lacks an attribute gets nothing;
    // HID_NAME and HID_UNIQ are not tried in its place.
    if (!location.usbDir.empty()) {
        switch (which) {
            case HidString::kManufacturer:
                text = ReadTextAttribute(location.usbDir, "manufacturer");
                break;
            case HidString::kProduct:
                text = ReadTextAttribute(location.usbDir, "product");
                break;
            case HidString::kSerialNumber:
                text = ReadTextAttribute(location.usbDir, "serial");
                break;
            case HidString::kIndexed:
                break;
        }
    } else if (which == HidString::kProduct) {
        text = Uevent(location.hidDir, "HID_NAME");
    } else if (which == HidString::kSerialNumber) {
        text = Uevent(location.hidDir, "HID_UNIQ");
        // An empty HID_UNIQ counts as no serial number, so callers get nothing instead of an empty
        // string.
        if (text && text->empty()) {
            text.reset();
        }
    }
    if (!text) {
        return std::nullopt;
    }
    return platform::Utf8ToUtf16(*text, MalformedUtf8::kReplace);
}

bool NodePresent(const NodeLocation& location) {
    // The overload with an error code returns false when the check itself fails, where the other
    // one would throw.
    std::error_code error;
    return !location.nodeDir.empty() && std::filesystem::exists(location.nodeDir, error);
}

}  // namespace platform::hidraw
