#include <cstdio>

#include "platform/trace/Trace.h"
#include "platform/trace/TraceRecord.h"

namespace platform::trace {

namespace {

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

bool InterfaceIdentity::operator==(const InterfaceIdentity& other) const {
    return path == other.path && attributes.vendorId == other.attributes.vendorId &&
           attributes.productId == other.attributes.productId &&
           attributes.versionNumber == other.attributes.versionNumber &&
           manufacturer == other.manufacturer && product == other.product &&
           serialNumber == other.serialNumber && signature == other.signature &&
           reportDescriptor == other.reportDescriptor;
}

std::string Utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            AppendUtf8(out, 0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[++i] - 0xDC00));
        } else if (IsHigh(c) || IsLow(c)) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::string HumanLine(const InterfaceIdentity& identity) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "%04x:%04x version %04x", identity.attributes.vendorId,
                  identity.attributes.productId, identity.attributes.versionNumber);
    std::string line = identity.product.empty() ? "(no product name)" : Utf8(identity.product);
    line += std::string(" [") + ids + "]";
    if (!identity.serialNumber.empty()) {
        line += " serial " + Utf8(identity.serialNumber);
    }
    if (identity.signature.has_value()) {
        line += " signature " + Utf8(*identity.signature);
    }
    return line + " at " + Quoted(identity.path);
}

}  // namespace platform::trace
