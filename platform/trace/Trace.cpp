// SPDX-License-Identifier: MIT
#include <cstdio>

#include "platform/Unicode.h"
#include "platform/trace/Trace.h"
#include "platform/trace/TraceRecord.h"

namespace platform::trace {

// Compares interface identities in two degrees and formats one as a line of text. The operator
// takes every field into account, so a changed path, signature or report descriptor makes a
// different interface. SameDevice looks at fewer fields, and HumanLine only reads its argument; no
// state is shared.
bool InterfaceIdentity::operator==(const InterfaceIdentity& other) const {
    return path == other.path && attributes.vendorId == other.attributes.vendorId &&
           attributes.productId == other.attributes.productId &&
           attributes.versionNumber == other.attributes.versionNumber &&
           manufacturer == other.manufacturer && product == other.product &&
           serialNumber == other.serialNumber && signature == other.signature &&
           reportDescriptor == other.reportDescriptor;
}

// Path, signature and report descriptor are left out, since they can differ between the interfaces
// of one device.
bool SameDevice(const InterfaceIdentity& a, const InterfaceIdentity& b) {
    return a.attributes.vendorId == b.attributes.vendorId &&
           a.attributes.productId == b.attributes.productId &&
           a.attributes.versionNumber == b.attributes.versionNumber &&
           a.manufacturer == b.manufacturer && a.product == b.product &&
           a.serialNumber == b.serialNumber;
}

std::string HumanLine(const InterfaceIdentity& identity) {
    // With four-digit values the text is 22 characters, as in "1209:0002 version 0100", so it fits
    // with its zero.
    char ids[32];
    std::snprintf(ids, sizeof ids, "%04x:%04x version %04x", identity.attributes.vendorId,
                  identity.attributes.productId, identity.attributes.versionNumber);
    std::string line =
        identity.product.empty() ? "(no product name)" : Utf16ToUtf8(identity.product);
    line += std::string(" [") + ids + "]";
    if (!identity.serialNumber.empty()) {
        line += " serial " + Utf16ToUtf8(identity.serialNumber);
    }
    // Unlike the serial number, a signature that is present but empty still gets its label.
    if (identity.signature.has_value()) {
        line += " signature " + Utf16ToUtf8(*identity.signature);
    }
    return line + " at " + Quoted(identity.path);
}

}  // namespace platform::trace
