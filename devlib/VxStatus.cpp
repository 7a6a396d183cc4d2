// SPDX-License-Identifier: MIT
#include "devlib/VxStatus.h"

#include <array>

namespace {

// Turns a status number into a fixed English text, narrow or UTF-16, by using the number as an
// index into one constant table. Both exported functions go through LookUp, which gives a number
// beyond the table the text for an invalid status. The texts are string literals, so the pointers
// stay valid for the whole run and the caller must not free them.
struct StatusText {
    const char* narrow;
    const char16_t* wide;
};

// One list feeds both tables, so the narrow and wide texts always hold the same words.
#define VX_TEXT(text)  \
    StatusText {       \
        text, u"" text \
    }

// The position is the status number: entry 0 is "OK" and entry 3 "Device not found", so a text
// must stand exactly where its status counts. A surplus text does not compile, but a forgotten one
// does, shifting the texts behind it and leaving null pointers at the end.
constexpr std::array<StatusText, VXSTATUS_LAST + 1> kStatusTexts{
    VX_TEXT("OK"),
    VX_TEXT("Operation aborted by user"),
    VX_TEXT("System (OS) error"),
    VX_TEXT("Device not found"),
    VX_TEXT("Device not ready"),
    VX_TEXT("Insufficient memory"),
    VX_TEXT("Feature not implemented"),
    VX_TEXT("Invalid (null) pointer"),
    VX_TEXT("Invalid handle"),
    VX_TEXT("Invalid interface"),
    VX_TEXT("Invalid device type"),
    VX_TEXT("Invalid operation"),
    VX_TEXT("Invalid parameter"),
    VX_TEXT("Invalid configuration"),
    VX_TEXT("Invalid memory type"),
    VX_TEXT("Invalid memory access"),
    VX_TEXT("Invalid memory address"),
    VX_TEXT("Invalid (null) buffer"),
    VX_TEXT("Invalid (zero) buffer size"),
    VX_TEXT("Insufficient (too small) buffer size"),
    VX_TEXT("Invalid bit field"),
    VX_TEXT("Invalid bit field value"),
    VX_TEXT("Invalid length of USB string"),
    VX_TEXT("Invalid descriptor of USB string"),
    VX_TEXT("Device read error"),
    VX_TEXT("Device write error"),
    VX_TEXT("File open error"),
    VX_TEXT("File read error"),
    VX_TEXT("File write error"),
    VX_TEXT("File close error"),
    VX_TEXT("Invalid patch file"),
    VX_TEXT("Incompatible patch file (conflict with EEPROM size)"),
    VX_TEXT("Incompatible patch file (wrong device)"),
    VX_TEXT("Incompatible patch file (wrong FW version)"),
    VX_TEXT("Incompatible patch file (unsafe contents)"),
    VX_TEXT("Patch verification failed"),
    VX_TEXT("Memory is not patchable"),
    VX_TEXT("Serial number is not supported"),
    VX_TEXT("Serial number is not programmed"),
    VX_TEXT("Serial number is already programmed"),
    VX_TEXT("Serial number is too long"),
    VX_TEXT("Serial number is too short"),
    VX_TEXT("Serial number template is undefined"),
    VX_TEXT("Invalid serial number"),
    VX_TEXT("EEPROM not detected"),
    VX_TEXT("EEPROM size is unknown"),
    VX_TEXT("EEPROM storage area is not supported"),
    VX_TEXT("VESK Firmware command returned with error"),
    VX_TEXT("Invalid VESK Firmware image file"),
    VX_TEXT("Invalid VESK Firmware upgrade type"),
    VX_TEXT("VESK SPI memory write failure"),
    VX_TEXT("Corrupted VESK file system"),
    VX_TEXT("Invalid location in VESK file system"),
    VX_TEXT("Invalid size of VESK file"),
    VX_TEXT("Invalid index of VESK file"),
    VX_TEXT("Invalid name of VESK file"),
    VX_TEXT("VESK file is already open"),
    VX_TEXT("VESK file not found"),
    VX_TEXT("VESK file system is full"),
    VX_TEXT("VESK file system table is full"),
    VX_TEXT("Attempt to read/write beyound VESK file"),
};

// Kept outside the table so that it takes up no status number.
constexpr StatusText kInvalidStatus = VX_TEXT("Invalid status");

#undef VX_TEXT

// The number is unsigned, so one comparison covers both ends: -1 arrives as 0xFFFFFFFF and lies
// beyond the table.
const StatusText& LookUp(std::uint32_t status) noexcept {
    return status < kStatusTexts.size() ? kStatusTexts[status] : kInvalidStatus;
}

}  // namespace

extern "C" const char* VxGetStatusText(std::uint32_t status) noexcept {
    return LookUp(status).narrow;
}

// The u prefix joined to each literal makes these char16_t texts, whatever width wchar_t has on
// the platform.
extern "C" const char16_t* VxGetStatusTextW(std::uint32_t status) noexcept {
    return LookUp(status).wide;
}
