// SPDX-License-Identifier: MIT
#include "devlib/IdentityHelpers.h"

#include <cstdio>
#include <cstring>

#include "devlib/VxLog.h"

namespace {

// Turns version numbers, chip codes and plain text into strings in buffers that the caller
// supplies. Each conversion first passes through CheckOutputBuffer, which rejects an unusable
// buffer and clears a usable one, then formats or copies into it. Text that does not fit is logged
// and reported as VXSTATUS_SYSTEM_ERROR, and the buffer is left empty rather than holding a
// truncated value.
constexpr std::uint32_t kSystemError = VXLOG_ERROR | VXLOG_OSERROR;

// Formats into the caller's buffer; false when the text did not fit (the log line is then
// written by the caller).
template <typename... Args>
bool FormatInto(char* buffer, std::uint32_t size, const char* format, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-truncation"
    const int written = std::snprintf(buffer, size, format, args...);
#pragma GCC diagnostic pop
    // snprintf returns the length it needed without the terminator, so a result equal to size is
    // already a truncation: "100-00-00" has 9 characters and fails in a 9-byte buffer.
    if (written < 0 || static_cast<std::uint32_t>(written) >= size) {
        std::memset(buffer, 0, size);
        return false;
    }
    return true;
}

VxStatus Overflow(const char* line) {
    VxLog(kSystemError, line);
    return VXSTATUS_SYSTEM_ERROR;
}

}  // namespace

// The checks run from null to zero to too small, and the first that applies decides the status. A
// rejected buffer is not touched; an accepted one is zeroed over its full size, not just the
// needed bytes, and DeviceCopyString relies on that for its terminator.
VxStatus CheckOutputBuffer(void* buffer, std::uint32_t size, std::uint32_t needed) {
    if (buffer == nullptr) {
        return VXSTATUS_NULL_BUFFER;
    }
    if (size == 0) {
        return VXSTATUS_ZERO_BUFFER_SIZE;
    }
    if (size < needed) {
        return VXSTATUS_BUFFER_TOO_SMALL;
    }
    std::memset(buffer, 0, size);
    return VXSTATUS_OK;
}

VxStatus ConvertFirmwareVersionToString(char* buffer, std::uint32_t size, const VxVersion* version,
                                        bool hexadecimal) {
    if (VxStatus status = CheckOutputBuffer(buffer, size, 28); status != VXSTATUS_OK) {
        return status;
    }
    // Tested after the buffer, so a null version still leaves the caller an empty string.
    if (version == nullptr) {
        return VXSTATUS_NULL_POINTER;
    }
    const std::int32_t* n = version->number;
    if (!FormatInto(buffer, size, hexadecimal ? "%02X.%02X.%02X.%02X" : "%d.%d.%d.%d", n[0], n[1],
                    n[2], n[3])) {
        return Overflow("VxAudioHidDevice::ConvertFirmwareVersionToString(sprintf_s)");
    }
    return VXSTATUS_OK;
}

VxStatus ConvertPatchVersionToString(char* buffer, std::uint32_t size, const VxVersion* version) {
    if (VxStatus status = CheckOutputBuffer(buffer, size, 9); status != VXSTATUS_OK) {
        return status;
    }
    if (version == nullptr) {
        return VXSTATUS_NULL_POINTER;
    }
    const std::int32_t* n = version->number;
    // %02X sets a minimum width, not a maximum: 1, 2, 10 gives "01-02-0A", which fills the
    // required 9 bytes with its terminator, while a value above FF takes more room.
    if (!FormatInto(buffer, size, "%02X-%02X-%02X", n[0], n[1], n[2])) {
        return Overflow("VxAudioHidDevice::ConvertPatchVersionToString(sprintf_s)");
    }
    return VXSTATUS_OK;
}

VxStatus ConvertChipVersionToString(char* buffer, std::uint32_t size, std::uint8_t version) {
    if (VxStatus status = CheckOutputBuffer(buffer, size, 3); status != VXSTATUS_OK) {
        return status;
    }
    if (!FormatInto(buffer, size, "%02X", static_cast<unsigned>(version))) {
        return Overflow("VxAudioHidDevice::ConvertChipVersionToString(sprintf_s)");
    }
    return VXSTATUS_OK;
}

VxStatus ConvertChipCodeToString(char* buffer, std::uint32_t size, std::uint32_t chipNumber,
                                 const char* suffix) {
    const auto suffixLength =
        static_cast<std::uint32_t>(suffix != nullptr ? std::strlen(suffix) : 0);
    if (VxStatus status = CheckOutputBuffer(buffer, size, 7 + suffixLength);
        status != VXSTATUS_OK) {
        return status;
    }
    // The suffix also selects the prefix: 6620 with suffix "A1" gives "VX06620-A1", and without
    // one "KS06620".
    const bool fits = suffix != nullptr ? FormatInto(buffer, size, "VX%05u-%s", chipNumber, suffix)
                                        : FormatInto(buffer, size, "KS%05u", chipNumber);
    if (!fits) {
        // The system's own line names the chip version helper here too.
        return Overflow("VxAudioHidDevice::ConvertChipVersionToString(sprintf_s)");
    }
    return VXSTATUS_OK;
}

VxStatus DeviceCopyString(char* buffer, std::uint32_t size, const char* text, const char* label) {
    if (VxStatus status = CheckOutputBuffer(buffer, size, 1); status != VXSTATUS_OK) {
        return status;
    }
    VxStatus status = VXSTATUS_OK;
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    // Strictly less, to keep a byte for the terminator; null text counts as empty and succeeds.
    // When the text is too long nothing is copied, and the label only changes what is logged.
    if (length < size) {
        std::memcpy(buffer, text != nullptr ? text : "", length);
    } else if (label != nullptr) {
        VxLogText(kSystemError, "DeviceCopyString(strncpy_s)", label);
        status = VXSTATUS_SYSTEM_ERROR;
    } else {
        VxLog(kSystemError, "DeviceCopyString(strncpy_s)");
        status = VXSTATUS_SYSTEM_ERROR;
    }
    buffer[size - 1] = '\0';
    return status;
}
