// SPDX-License-Identifier: MIT
#include "platform/BoardFilter.h"

#include <algorithm>
#include <array>

#include "platform/Unicode.h"

namespace platform {

BoardFilter::BoardFilter(std::string serial, std::string path)
    : ForwardingBackend(CurrentHidBackend()),
      serial_(Utf8ToUtf16(serial, MalformedUtf8::kReplace).value_or(u"")),
      path_(std::move(path)) {
    SetHidBackend(this);
}

BoardFilter::~BoardFilter() {
    SetHidBackend(&Inner());
}

bool BoardFilter::EnumerateInterfaces(std::vector<std::string>& paths) {
    if (!Inner().EnumerateInterfaces(paths)) {
        return false;
    }
    // The board of the interface named by path: its other interfaces go with it. Where the
    // backend cannot tell boards apart, only that interface is the board.
    const bool pathPresent =
        path_.empty() || std::find(paths.begin(), paths.end(), path_) != paths.end();
    const std::string pathBoard = path_.empty() || !pathPresent ? "" : Inner().BoardOf(path_);
    std::erase_if(
        paths, [&](const std::string& path) { return !pathPresent || !Chosen(path, pathBoard); });
    return true;
}

std::string BoardFilter::Wanted() const {
    std::string text;
    if (!serial_.empty()) {
        text = "with serial number " + Utf16ToUtf8(serial_);
    }
    if (!path_.empty()) {
        text += (text.empty() ? "at " : " at ") + path_;
    }
    return text;
}

const BoardFilter* BoardFilter::Current() {
    return dynamic_cast<const BoardFilter*>(&CurrentHidBackend());
}

bool BoardFilter::Chosen(const std::string& path, const std::string& pathBoard) {
    if (!path_.empty() && path != path_ &&
        (pathBoard.empty() || Inner().BoardOf(path) != pathBoard)) {
        return false;
    }
    return serial_.empty() || SerialNumberOf(path) == serial_;
}

// The USB serial number the interface's device gives; empty when it gives none.
std::u16string BoardFilter::SerialNumberOf(const std::string& path) {
    const HidHandle handle = Inner().Open(path, HidAccess::kQuery, false);
    if (handle == kInvalidHidHandle) {
        return {};
    }
    std::array<char16_t, 127> text{};
    const bool read = Inner().GetString(handle, HidString::kSerialNumber, 0, text);
    Inner().Close(handle);
    return read ? std::u16string(text.data()) : std::u16string();
}

}  // namespace platform
