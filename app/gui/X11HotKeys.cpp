// SPDX-License-Identifier: MIT
#include "app/gui/X11HotKeys.h"

#include <xcb/xcb.h>

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>

#include "app/gui/XcbPtr.h"

namespace trelvane::gui {
namespace {

constexpr std::uint32_t kKeysymSuperL = 0xFFEB;
constexpr std::uint32_t kKeysymNumLock = 0xFF7F;

constexpr std::uint16_t kControlMask = XCB_MOD_MASK_CONTROL;
constexpr std::uint16_t kAltMask = XCB_MOD_MASK_1;
constexpr std::uint16_t kLockMask = XCB_MOD_MASK_LOCK;
// The usual places of Super and NumLock, used when the modifier map does not show them.
constexpr std::uint16_t kDefaultSuperMask = XCB_MOD_MASK_4;
constexpr std::uint16_t kDefaultNumLockMask = XCB_MOD_MASK_2;
// Shift, Lock, Control and Mod1..Mod5; the bits above are pointer buttons.
constexpr std::uint16_t kAllModifiers = 0xFF;

// The core keyboard mapping: `perKeycode` keysyms for each keycode from `firstKeycode` on.
struct KeyboardMapping {
    std::uint8_t firstKeycode = 0;
    std::size_t perKeycode = 0;
    std::vector<std::uint32_t> keysyms;

    std::size_t KeycodeCount() const { return perKeycode == 0 ? 0 : keysyms.size() / perKeycode; }
    std::span<const std::uint32_t> Row(std::size_t index) const {
        return std::span<const std::uint32_t>(keysyms).subspan(index * perKeycode, perKeycode);
    }
    bool KeycodeHasKeysym(std::uint8_t keycode, std::uint32_t keysym) const {
        if (keycode < firstKeycode) {
            return false;
        }
        const auto index = static_cast<std::size_t>(keycode - firstKeycode);
        if (index >= KeycodeCount()) {
            return false;
        }
        const auto row = Row(index);
        return std::find(row.begin(), row.end(), keysym) != row.end();
    }
};

KeyboardMapping ReadKeyboardMapping(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    XcbPtr<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr));
    KeyboardMapping mapping;
    if (!reply) {
        return mapping;
    }
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const auto length =
        static_cast<std::size_t>(xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    mapping.firstKeycode = setup->min_keycode;
    mapping.perKeycode = reply->keysyms_per_keycode;
    mapping.keysyms.assign(keysyms, keysyms + length);
    return mapping;
}

// The modifier bit a key with `keysym` sets, `fallback` when no modifier key produces it.
std::uint16_t ModifierMaskOf(const xcb_get_modifier_mapping_reply_t* modifiers,
                             const KeyboardMapping& keyboard, std::uint32_t keysym,
                             std::uint16_t fallback) {
    if (modifiers == nullptr) {
        return fallback;
    }
    const std::size_t perModifier = modifiers->keycodes_per_modifier;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers);
    // Shift, Lock and Control have fixed meanings; only Mod1..Mod5 are looked at.
    for (std::size_t modifier = 3; modifier < 8; ++modifier) {
        for (std::size_t k = 0; k < perModifier; ++k) {
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + k];
            if (keycode != 0 && keyboard.KeycodeHasKeysym(keycode, keysym)) {
                return static_cast<std::uint16_t>(1U << modifier);
            }
        }
    }
    return fallback;
}

// The keysym of a letter key (its lower-case form) and the upper-case keysym the same key
// carries, 0 when the character has no keysym of its own value.
struct LetterKeysyms {
    std::uint32_t lower = 0;
    std::uint32_t upper = 0;
};

LetterKeysyms KeysymsOf(char32_t letter) {
    const auto code = static_cast<std::uint32_t>(letter);
    const bool latin1Printable = (code >= 0x20 && code <= 0x7E) || (code >= 0xA0 && code <= 0xFF);
    if (!latin1Printable) {
        return {};
    }
    // Latin-1 keysyms equal the character; upper and lower case are 0x20 apart.
    const bool upperAscii = code >= 'A' && code <= 'Z';
    const bool lowerAscii = code >= 'a' && code <= 'z';
    const bool upperLatin1 = code >= 0xC0 && code <= 0xDE && code != 0xD7;
    const bool lowerLatin1 = code >= 0xE0 && code <= 0xFE && code != 0xF7;
    if (upperAscii || upperLatin1) {
        return {code + 0x20, code};
    }
    if (lowerAscii || lowerLatin1) {
        return {code, code - 0x20};
    }
    return {code, 0};
}

}  // namespace

X11HotKeys::X11HotKeys(QObject* parent) : QObject(parent) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem == 0) {
        xcb_disconnect(c);
        return;
    }
    connection_ = c;
    root_ = it.data->root;
    ReadModifierMasks();
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &X11HotKeys::ProcessEvents);
}

X11HotKeys::~X11HotKeys() {
    if (connection_ == nullptr) {
        return;
    }
    for (const auto& [id, hotKey] : hotKeys_) {
        Ungrab(hotKey.keycodes);
    }
    Sync();
    // The notifier must not outlive the socket it watches.
    delete notifier_;
    notifier_ = nullptr;
    xcb_disconnect(connection_);
}

bool X11HotKeys::Register(int id, char32_t latinLetter) {
    Unregister(id);
    if (connection_ == nullptr || xcb_connection_has_error(connection_) != 0) {
        return false;
    }
    const LetterKeysyms keysyms = KeysymsOf(latinLetter);
    if (keysyms.lower == 0) {
        return false;
    }
    HotKey hotKey;
    hotKey.keysym = keysyms.lower;
    hotKey.keycodes = KeycodesFor(hotKey.keysym);
    ScheduleProcessEvents();
    if (hotKey.keycodes.empty()) {
        return false;
    }
    // A second grab of the same combination by this connection would silently replace the
    // first, and ungrabbing either would drop both.
    for (const auto& [otherId, other] : hotKeys_) {
        for (const std::uint8_t keycode : hotKey.keycodes) {
            if (std::find(other.keycodes.begin(), other.keycodes.end(), keycode) !=
                other.keycodes.end()) {
                return false;
            }
        }
    }
    if (!Grab(hotKey.keycodes)) {
        return false;
    }
    hotKeys_.emplace(id, std::move(hotKey));
    return true;
}

void X11HotKeys::Unregister(int id) {
    const auto found = hotKeys_.find(id);
    if (found == hotKeys_.end()) {
        return;
    }
    if (connection_ != nullptr) {
        Ungrab(found->second.keycodes);
        Sync();
        ScheduleProcessEvents();
    }
    hotKeys_.erase(found);
}

void X11HotKeys::ProcessEvents() {
    if (connection_ == nullptr) {
        return;
    }
    std::vector<int> fired;
    bool mappingChanged = false;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
        const XcbPtr<xcb_generic_event_t> event(raw);
        switch (event->response_type & 0x7F) {
            case XCB_KEY_PRESS: {
                const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
                if (key->detail == lastReleaseKeycode_ && key->time == lastReleaseTime_) {
                    break;  // auto-repeat: the server's release and press of a held key
                }
                const auto locks = static_cast<std::uint16_t>(kLockMask | numLockMask_);
                const auto state = static_cast<std::uint16_t>(key->state & kAllModifiers & ~locks);
                if (state != (kControlMask | kAltMask | superMask_)) {
                    break;
                }
                for (const auto& [id, hotKey] : hotKeys_) {
                    if (std::find(hotKey.keycodes.begin(), hotKey.keycodes.end(), key->detail) !=
                        hotKey.keycodes.end()) {
                        fired.push_back(id);
                    }
                }
                break;
            }
            case XCB_KEY_RELEASE: {
                const auto* key = reinterpret_cast<const xcb_key_release_event_t*>(event.get());
                lastReleaseKeycode_ = key->detail;
                lastReleaseTime_ = key->time;
                break;
            }
            case XCB_MAPPING_NOTIFY: {
                const auto* mapping =
                    reinterpret_cast<const xcb_mapping_notify_event_t*>(event.get());
                mappingChanged = mappingChanged || mapping->request != XCB_MAPPING_POINTER;
                break;
            }
            default:
                break;  // errors of unchecked requests and anything else: nothing to do
        }
    }
    if (xcb_connection_has_error(connection_) != 0) {
        notifier_->setEnabled(false);
        return;
    }
    if (mappingChanged) {
        RegrabAll();
    }
    // A slot may delete this object; stop emitting when it does.
    const QPointer<X11HotKeys> self(this);
    for (const int id : fired) {
        if (self.isNull()) {
            return;
        }
        Q_EMIT activated(id);
    }
}

// Waiting for a reply can move events from the socket into xcb's queue, where the socket
// notifier no longer sees them; a queued call reads them out.
void X11HotKeys::ScheduleProcessEvents() {
    QMetaObject::invokeMethod(this, &X11HotKeys::ProcessEvents, Qt::QueuedConnection);
}

// Waits until the server has handled every request sent so far. The server serves its clients
// in no particular order, so without this another client (or another X11HotKeys) could still
// find a key grabbed that was released here just before.
void X11HotKeys::Sync() {
    const XcbPtr<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void X11HotKeys::ReadModifierMasks() {
    const xcb_get_modifier_mapping_cookie_t cookie = xcb_get_modifier_mapping(connection_);
    const KeyboardMapping keyboard = ReadKeyboardMapping(connection_);
    const XcbPtr<xcb_get_modifier_mapping_reply_t> modifiers(
        xcb_get_modifier_mapping_reply(connection_, cookie, nullptr));
    superMask_ = ModifierMaskOf(modifiers.get(), keyboard, kKeysymSuperL, kDefaultSuperMask);
    numLockMask_ = ModifierMaskOf(modifiers.get(), keyboard, kKeysymNumLock, kDefaultNumLockMask);
}

// Keys whose first (unshifted) keysym is the letter, in either case; when no key has it there,
// any key that produces it at all.
std::vector<std::uint8_t> X11HotKeys::KeycodesFor(std::uint32_t keysym) const {
    const KeyboardMapping keyboard = ReadKeyboardMapping(connection_);
    const LetterKeysyms letter = KeysymsOf(static_cast<char32_t>(keysym));
    std::vector<std::uint8_t> keycodes;
    for (const bool anyColumn : {false, true}) {
        for (std::size_t i = 0; i < keyboard.KeycodeCount(); ++i) {
            const auto row = keyboard.Row(i);
            const auto columns = anyColumn ? row : row.first(1);
            const bool match = std::any_of(columns.begin(), columns.end(), [&](std::uint32_t s) {
                return s == letter.lower || (letter.upper != 0 && s == letter.upper);
            });
            if (match) {
                keycodes.push_back(static_cast<std::uint8_t>(keyboard.firstKeycode + i));
            }
        }
        if (!keycodes.empty()) {
            break;
        }
    }
    return keycodes;
}

// Ctrl+Alt+Super alone and with CapsLock, NumLock or both.
std::vector<std::uint16_t> X11HotKeys::ModifierVariants() const {
    const auto base = static_cast<std::uint16_t>(kControlMask | kAltMask | superMask_);
    std::vector<std::uint16_t> variants;
    for (const std::uint16_t locks : {std::uint16_t{0}, kLockMask, numLockMask_,
                                      static_cast<std::uint16_t>(kLockMask | numLockMask_)}) {
        const auto mods = static_cast<std::uint16_t>(base | locks);
        if (std::find(variants.begin(), variants.end(), mods) == variants.end()) {
            variants.push_back(mods);
        }
    }
    return variants;
}

bool X11HotKeys::Grab(const std::vector<std::uint8_t>& keycodes) {
    std::vector<xcb_void_cookie_t> cookies;
    for (const std::uint8_t keycode : keycodes) {
        for (const std::uint16_t mods : ModifierVariants()) {
            cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, mods, keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    bool ok = true;
    for (const xcb_void_cookie_t cookie : cookies) {
        const XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
        ok = ok && !error;
    }
    ScheduleProcessEvents();
    if (!ok) {
        // Releases only the grabs this connection got; another client's stay untouched.
        Ungrab(keycodes);
        Sync();
    }
    return ok;
}

void X11HotKeys::Ungrab(const std::vector<std::uint8_t>& keycodes) {
    for (const std::uint8_t keycode : keycodes) {
        for (const std::uint16_t mods : ModifierVariants()) {
            xcb_ungrab_key(connection_, keycode, root_, mods);
        }
    }
}

// After the keyboard or modifier map changed: the letters may sit on other keys and Super or
// NumLock on other modifiers, so every grab is made afresh. A key that can no longer be
// grabbed stays registered without keys.
void X11HotKeys::RegrabAll() {
    for (const auto& [id, hotKey] : hotKeys_) {
        Ungrab(hotKey.keycodes);
    }
    ReadModifierMasks();
    for (auto& [id, hotKey] : hotKeys_) {
        hotKey.keycodes = KeycodesFor(hotKey.keysym);
        if (!Grab(hotKey.keycodes)) {
            hotKey.keycodes.clear();
        }
    }
}

}  // namespace trelvane::gui
