// SPDX-License-Identifier: MIT
#pragma once

#include <cstdlib>
#include <memory>

namespace trelvane::gui {

struct XcbFree {
    void operator()(void* p) const noexcept { std::free(p); }
};

// Replies, errors and events from xcb are malloc'ed and owned by the caller.
template <typename T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

}  // namespace trelvane::gui
