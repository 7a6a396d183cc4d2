// SPDX-License-Identifier: MIT
#include "app/gui/X11WindowActivation.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/gui/XcbPtr.h"

namespace trelvane::gui {
namespace {

// ICCCM WM_STATE value of a minimised window.
constexpr std::uint32_t kIconicState = 3;
// _NET_WM_STATE action that clears a state.
constexpr std::uint32_t kNetWmStateRemove = 0;
// Source indication in EWMH requests: a pager, i.e. a direct user request, which window
// managers honour without their focus-stealing prevention.
constexpr std::uint32_t kSourcePager = 2;

enum AtomId : std::size_t {
    kNetSupported,
    kNetSupportingWmCheck,
    kNetClientList,
    kNetClientListStacking,
    kNetActiveWindow,
    kNetWmName,
    kUtf8String,
    kNetWmState,
    kNetWmStateHidden,
    kWmState,
    kAtomCount,
};

constexpr std::array<std::string_view, kAtomCount> kAtomNames = {
    "_NET_SUPPORTED",       "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST",     "_NET_CLIENT_LIST_STACKING",
    "_NET_ACTIVE_WINDOW",   "_NET_WM_NAME",
    "UTF8_STRING",          "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN", "WM_STATE",
};

using Atoms = std::array<xcb_atom_t, kAtomCount>;

// Looks the atoms up without creating them: an atom nobody has interned is on no window, and
// XCB_ATOM_NONE marks it so that no property of that name is asked for.
Atoms InternAtoms(xcb_connection_t* c) {
    std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
    for (std::size_t i = 0; i < kAtomCount; ++i) {
        cookies[i] = xcb_intern_atom(c, 1, static_cast<std::uint16_t>(kAtomNames[i].size()),
                                     kAtomNames[i].data());
    }
    Atoms atoms{};
    for (std::size_t i = 0; i < kAtomCount; ++i) {
        XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
        atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    return atoms;
}

xcb_get_property_cookie_t RequestProperty(xcb_connection_t* c, xcb_window_t window,
                                          xcb_atom_t property, xcb_atom_t type,
                                          std::uint32_t longLength) {
    return xcb_get_property(c, 0, window, property, type, 0, longLength);
}

// The reply of a property request, or null when the request failed (e.g. the window is gone).
XcbPtr<xcb_get_property_reply_t> PropertyReply(xcb_connection_t* c,
                                               xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &error));
    std::free(error);
    return reply;
}

// The 32-bit items of a property reply of the wanted type, empty when absent or mistyped.
std::vector<std::uint32_t> Values32(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
    if (reply == nullptr || reply->type != type || reply->format != 32) {
        return {};
    }
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    return {data, data + count};
}

std::vector<std::uint32_t> ReadValues32(xcb_connection_t* c, xcb_window_t window,
                                        xcb_atom_t property, xcb_atom_t type) {
    if (property == XCB_ATOM_NONE) {
        return {};
    }
    // Enough for any client list or atom list a window manager keeps.
    constexpr std::uint32_t kMaxItems = 65536;
    return Values32(PropertyReply(c, RequestProperty(c, window, property, type, kMaxItems)).get(),
                    type);
}

bool Contains(std::span<const std::uint32_t> values, std::uint32_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// An EWMH window manager runs when the root names a check window that names itself.
bool EwmhWindowManagerRuns(xcb_connection_t* c, xcb_window_t root, const Atoms& atoms) {
    const auto onRoot = ReadValues32(c, root, atoms[kNetSupportingWmCheck], XCB_ATOM_WINDOW);
    if (onRoot.size() != 1) {
        return false;
    }
    const auto onCheck = ReadValues32(c, onRoot[0], atoms[kNetSupportingWmCheck], XCB_ATOM_WINDOW);
    return onCheck.size() == 1 && onCheck[0] == onRoot[0];
}

// The window manager's clients, bottom to top of the stacking order when it keeps that list.
std::vector<xcb_window_t> ClientList(xcb_connection_t* c, xcb_window_t root, const Atoms& atoms) {
    auto list = ReadValues32(c, root, atoms[kNetClientListStacking], XCB_ATOM_WINDOW);
    if (list.empty()) {
        list = ReadValues32(c, root, atoms[kNetClientList], XCB_ATOM_WINDOW);
    }
    return list;
}

// The children of the root, bottom to top of the stacking order.
std::vector<xcb_window_t> RootChildren(xcb_connection_t* c, xcb_window_t root) {
    XcbPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) {
        return {};
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return {children,
            children + static_cast<std::size_t>(xcb_query_tree_children_length(tree.get()))};
}

std::string Latin1ToUtf8(std::string_view latin1) {
    std::string utf8;
    utf8.reserve(latin1.size() * 2);
    for (const char ch : latin1) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80) {
            utf8.push_back(ch);
        } else {
            utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return utf8;
}

// What is known of one top-level window after a single pipelined round of requests.
struct WindowInfo {
    xcb_window_t window = XCB_WINDOW_NONE;
    bool captionMatches = false;
    std::uint8_t mapState = XCB_MAP_STATE_UNMAPPED;
    xcb_window_t transientFor = XCB_WINDOW_NONE;
};

struct WindowCookies {
    xcb_get_property_cookie_t netWmName{};
    xcb_get_property_cookie_t wmName{};
    xcb_get_property_cookie_t transientFor{};
    xcb_get_window_attributes_cookie_t attributes{};
};

// Whether a caption property holds exactly `caption`. The request reads at most a few bytes
// beyond the caption's length, so a longer caption shows as bytes left over.
bool CaptionEquals(const xcb_get_property_reply_t* reply, std::string_view caption) {
    if (reply == nullptr || reply->type == XCB_ATOM_NONE || reply->format != 8 ||
        reply->bytes_after != 0) {
        return false;
    }
    const std::string_view value(static_cast<const char*>(xcb_get_property_value(reply)),
                                 static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    if (reply->type == XCB_ATOM_STRING) {  // STRING is Latin-1
        return Latin1ToUtf8(value) == caption;
    }
    // UTF8_STRING, and any other encoding compared byte for byte (plain ASCII in practice).
    return value == caption;
}

std::vector<WindowInfo> DescribeWindows(xcb_connection_t* c, std::span<const xcb_window_t> windows,
                                        std::string_view caption, const Atoms& atoms) {
    const auto captionLongs = static_cast<std::uint32_t>(caption.size() / 4 + 1);
    const bool askNetWmName =
        atoms[kNetWmName] != XCB_ATOM_NONE && atoms[kUtf8String] != XCB_ATOM_NONE;
    std::vector<WindowCookies> cookies(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const xcb_window_t w = windows[i];
        if (askNetWmName) {
            cookies[i].netWmName =
                RequestProperty(c, w, atoms[kNetWmName], atoms[kUtf8String], captionLongs);
        }
        cookies[i].wmName =
            RequestProperty(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, captionLongs);
        cookies[i].transientFor =
            RequestProperty(c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
        cookies[i].attributes = xcb_get_window_attributes(c, w);
    }

    std::vector<WindowInfo> infos(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        WindowInfo& info = infos[i];
        info.window = windows[i];
        bool hasNetWmName = false;
        if (askNetWmName) {
            // A _NET_WM_NAME that is not UTF8_STRING is ignored, as if there were none.
            const auto reply = PropertyReply(c, cookies[i].netWmName);
            hasNetWmName = reply && reply->type == atoms[kUtf8String];
            info.captionMatches = CaptionEquals(reply.get(), caption);
        }
        const auto wmName = PropertyReply(c, cookies[i].wmName);
        if (!hasNetWmName) {
            info.captionMatches = CaptionEquals(wmName.get(), caption);
        }
        const auto transient =
            Values32(PropertyReply(c, cookies[i].transientFor).get(), XCB_ATOM_WINDOW);
        if (!transient.empty()) {
            info.transientFor = transient[0];
        }
        xcb_generic_error_t* error = nullptr;
        XcbPtr<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, cookies[i].attributes, &error));
        std::free(error);
        if (attributes) {
            info.mapState = attributes->map_state;
        }
    }
    return infos;
}

// The window with the caption; a mapped one before an unmapped one, then the topmost.
const WindowInfo* FindMainWindow(std::span<const WindowInfo> infos) {
    const WindowInfo* found = nullptr;
    for (const WindowInfo& info : infos) {
        if (!info.captionMatches) {
            continue;
        }
        if (found == nullptr || info.mapState != XCB_MAP_STATE_UNMAPPED ||
            found->mapState == XCB_MAP_STATE_UNMAPPED) {
            found = &info;
        }
    }
    return found;
}

// The topmost mapped window transient for `owner`, or `owner` itself when none is.
xcb_window_t LastPopup(std::span<const WindowInfo> infos, xcb_window_t owner) {
    xcb_window_t popup = owner;
    for (const WindowInfo& info : infos) {
        if (info.window != owner && info.transientFor == owner &&
            info.mapState != XCB_MAP_STATE_UNMAPPED) {
            popup = info.window;
        }
    }
    return popup;
}

// Whether the window is withdrawn or minimised and has to be mapped again.
bool NeedsRestore(xcb_connection_t* c, const WindowInfo& window, const Atoms& atoms,
                  bool* hiddenState) {
    *hiddenState = atoms[kNetWmStateHidden] != XCB_ATOM_NONE &&
                   Contains(ReadValues32(c, window.window, atoms[kNetWmState], XCB_ATOM_ATOM),
                            atoms[kNetWmStateHidden]);
    bool iconic = false;
    if (atoms[kWmState] != XCB_ATOM_NONE) {
        const auto wmState = ReadValues32(c, window.window, atoms[kWmState], atoms[kWmState]);
        iconic = !wmState.empty() && wmState[0] == kIconicState;
    }
    return window.mapState == XCB_MAP_STATE_UNMAPPED || iconic || *hiddenState;
}

xcb_void_cookie_t SendRootMessage(xcb_connection_t* c, xcb_window_t root, xcb_window_t window,
                                  xcb_atom_t type, std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::copy(data.begin(), data.end(), event.data.data32);
    return xcb_send_event_checked(
        c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
}

bool AllSucceeded(xcb_connection_t* c, std::span<const xcb_void_cookie_t> cookies) {
    bool ok = true;
    for (const xcb_void_cookie_t cookie : cookies) {
        XcbPtr<xcb_generic_error_t> error(xcb_request_check(c, cookie));
        ok = ok && !error;
    }
    return ok;
}

class Connection {
  public:
    Connection() : connection_(xcb_connect(nullptr, &screenNumber_)) {}
    ~Connection() {
        xcb_flush(connection_);
        xcb_disconnect(connection_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Ok() const { return xcb_connection_has_error(connection_) == 0; }
    xcb_connection_t* get() const { return connection_; }

    // The root window of the default screen, XCB_WINDOW_NONE when there is none.
    xcb_window_t Root() const {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
            if (i == screenNumber_) {
                return it.data->root;
            }
        }
        return XCB_WINDOW_NONE;
    }

  private:
    int screenNumber_ = 0;
    xcb_connection_t* connection_;
};

}  // namespace

ActivationResult ActivateWindowByCaption(std::string_view caption) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return ActivationResult::kNoWindow;
    }
    Connection connection;
    if (!connection.Ok()) {
        return ActivationResult::kNoWindow;
    }
    xcb_connection_t* c = connection.get();
    const xcb_window_t root = connection.Root();
    if (root == XCB_WINDOW_NONE) {
        return ActivationResult::kNoWindow;
    }

    const Atoms atoms = InternAtoms(c);
    const bool windowManager = EwmhWindowManagerRuns(c, root, atoms);
    // Without a window manager the top-level windows are the root's children.
    std::vector<xcb_window_t> windows;
    if (windowManager) {
        windows = ClientList(c, root, atoms);
    }
    const bool clientList = !windows.empty();
    if (!clientList) {
        windows = RootChildren(c, root);
    }
    const auto infos = DescribeWindows(c, windows, caption, atoms);
    const WindowInfo* mainWindow = FindMainWindow(infos);
    std::vector<WindowInfo> withdrawn;
    if (mainWindow == nullptr && clientList) {
        // A hidden (withdrawn) window is no client of the window manager any more; it is a
        // child of the root again.
        auto children = RootChildren(c, root);
        std::erase_if(children, [&](xcb_window_t w) { return Contains(windows, w); });
        withdrawn = DescribeWindows(c, children, caption, atoms);
        mainWindow = FindMainWindow(withdrawn);
    }
    if (mainWindow == nullptr) {
        return ActivationResult::kNoWindow;
    }
    const xcb_window_t popup = LastPopup(infos, mainWindow->window);
    bool hiddenState = false;
    const bool restore = NeedsRestore(c, *mainWindow, atoms, &hiddenState);

    std::vector<xcb_void_cookie_t> cookies;
    const bool askWindowManager =
        windowManager && atoms[kNetActiveWindow] != XCB_ATOM_NONE &&
        Contains(ReadValues32(c, root, atoms[kNetSupported], XCB_ATOM_ATOM),
                 atoms[kNetActiveWindow]);
    if (askWindowManager) {
        // The window manager restores, raises and focuses; mapping an iconic window is the
        // ICCCM request to make it normal again.
        if (restore) {
            cookies.push_back(xcb_map_window_checked(c, mainWindow->window));
            if (hiddenState) {
                cookies.push_back(SendRootMessage(
                    c, root, mainWindow->window, atoms[kNetWmState],
                    {kNetWmStateRemove, atoms[kNetWmStateHidden], XCB_ATOM_NONE, kSourcePager, 0}));
            }
            if (popup != mainWindow->window) {
                cookies.push_back(SendRootMessage(c, root, mainWindow->window,
                                                  atoms[kNetActiveWindow],
                                                  {kSourcePager, XCB_CURRENT_TIME, 0, 0, 0}));
            }
        }
        cookies.push_back(SendRootMessage(c, root, popup, atoms[kNetActiveWindow],
                                          {kSourcePager, XCB_CURRENT_TIME, 0, 0, 0}));
    } else {
        // Nobody manages the windows: map, restack and focus them ourselves, the pop-up last
        // so that it ends up above its main window.
        const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
        if (mainWindow->mapState == XCB_MAP_STATE_UNMAPPED) {
            cookies.push_back(xcb_map_window_checked(c, mainWindow->window));
        }
        cookies.push_back(xcb_configure_window_checked(c, mainWindow->window,
                                                       XCB_CONFIG_WINDOW_STACK_MODE, above));
        if (popup != mainWindow->window) {
            cookies.push_back(
                xcb_configure_window_checked(c, popup, XCB_CONFIG_WINDOW_STACK_MODE, above));
        }
        cookies.push_back(
            xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, popup, XCB_CURRENT_TIME));
    }
    return AllSucceeded(c, cookies) ? ActivationResult::kActivated : ActivationResult::kFailed;
}

}  // namespace trelvane::gui
