// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <cstdint>
#include <map>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;

namespace trelvane::gui {

// System-wide hot keys as X11 key grabs on the root window with Ctrl+Alt+Super, for as long as
// the object lives. Uses its own xcb connection (to $DISPLAY) watched by a QSocketNotifier, so it
// works whatever Qt platform plugin runs the window. Without an X display nothing can be
// registered and no signal is ever emitted.
class X11HotKeys : public QObject {
    Q_OBJECT
  public:
    explicit X11HotKeys(QObject* parent = nullptr);
    ~X11HotKeys() override;  // ungrabs everything, disconnects

    // Grabs Ctrl+Alt+Super+<key> (key: a Latin letter keysym like XK_c = 0x63; an upper-case
    // letter stands for its key too) under the id, replacing what the id held before.
    // false when there is no X display, the key is on no key of the keyboard, another id of
    // this object already holds that key, or the grab fails (another client holds it:
    // BadAccess). Also grabs the same with NumLock, CapsLock and both, so those locks don't
    // stop the key.
    bool Register(int id, char32_t latinLetter);
    // Releases the id's key; once this returns (or the object is gone) others can grab it.
    void Unregister(int id);

  Q_SIGNALS:
    void activated(int id);

  private:
    struct HotKey {
        std::uint32_t keysym = 0;
        std::vector<std::uint8_t> keycodes;  // every key that produces the letter
    };

    void ProcessEvents();
    void ScheduleProcessEvents();
    void Sync();
    void ReadModifierMasks();
    std::vector<std::uint8_t> KeycodesFor(std::uint32_t keysym) const;
    std::vector<std::uint16_t> ModifierVariants() const;
    bool Grab(const std::vector<std::uint8_t>& keycodes);
    void Ungrab(const std::vector<std::uint8_t>& keycodes);
    void RegrabAll();

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    std::uint16_t superMask_ = 0;
    std::uint16_t numLockMask_ = 0;
    std::map<int, HotKey> hotKeys_;
    // The last key release seen: a press of the same key at the same time is auto-repeat.
    std::uint8_t lastReleaseKeycode_ = 0;
    std::uint32_t lastReleaseTime_ = 0;
};

}  // namespace trelvane::gui
