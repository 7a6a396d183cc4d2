// SPDX-License-Identifier: MIT
#include "sim/PlugSchedule.h"

#include <algorithm>

namespace sim {

// Runs each device through waiting, plugged, gone and done, driven by the time passed to RunDue.
// Add collects entries, Start fixes the zero point, and ScheduledClock calls RunDue after every
// sleep. RunDue repeatedly picks the earliest due event and hands it to Advance, which acts on the
// HID system and sets the entry's next moment. Public methods take the mutex; the private helpers
// rely on RunDue holding it.
void PlugSchedule::Add(std::shared_ptr<SimDevice> device, const Times& times) {
    std::lock_guard lock(mutex_);
    Entry entry;
    entry.device = std::move(device);
    entry.times = times;
    entries_.push_back(std::move(entry));
}

bool PlugSchedule::Empty() {
    std::lock_guard lock(mutex_);
    return entries_.empty();
}

void PlugSchedule::Start(Duration now) {
    {
        std::lock_guard lock(mutex_);
        start_ = now;
    }
    RunDue(now);
}

std::optional<PlugSchedule::Duration> PlugSchedule::NextDue(const Entry& entry) const {
    switch (entry.state) {
        case State::kWaiting:
            // Dereferencing start_ is sound because RunDue returns early until Start has set it.
            return *start_ + entry.times.arrive;
        case State::kPlugged:
            return entry.leaveAt;
        case State::kGone:
            return entry.backAt;
        case State::kDone:
            break;
    }
    return std::nullopt;
}

// A device that left the bus on its own (a removal fault) since the last look comes back
// `back` after this look.
void PlugSchedule::NoteDepartures(Duration now) {
    for (Entry& entry : entries_) {
        if (entry.state == State::kPlugged && !system_.IsPlugged(entry.id)) {
            entry.state = entry.times.back.has_value() ? State::kGone : State::kDone;
            // Drops the planned removal, so a device that left on its own is not pulled as well.
            entry.leaveAt.reset();
            if (entry.times.back.has_value()) {
                entry.backAt = now + *entry.times.back;
            }
        }
    }
}

void PlugSchedule::Advance(Entry& entry, Duration now) {
    switch (entry.state) {
        case State::kWaiting:
            entry.id = system_.Plug(entry.device);
            // An id of 0 means the device was not plugged in, and the entry ends there.
            entry.state = entry.id != 0 ? State::kPlugged : State::kDone;
            if (entry.times.leave.has_value()) {
                entry.leaveAt = now + *entry.times.leave;
            }
            break;
        case State::kPlugged:
            system_.Unplug(entry.id);
            // Lets the same code that notices spontaneous departures move this entry on and set
            // its return time.
            NoteDepartures(now);
            break;
        case State::kGone:
            // Plugged back once; a device that came back on its own (a reset) stays as it is.
            system_.Replug(entry.id);
            entry.state = State::kDone;
            entry.backAt.reset();
            break;
        case State::kDone:
            break;
    }
}

void PlugSchedule::RunDue(Duration now) {
    std::lock_guard lock(mutex_);
    // The mutex is recursive, so a sleep on this thread during an event could re-enter here;
    // running_ turns that call away.
    if (running_ || !start_.has_value()) {
        return;
    }
    running_ = true;
    NoteDepartures(now);
    for (;;) {
        Entry* next = nullptr;
        std::optional<Duration> nextDue;
        for (Entry& entry : entries_) {
            const std::optional<Duration> due = NextDue(entry);
            // The strict comparison lets the entry added first win when two are due at the same
            // moment.
            if (due.has_value() && *due <= now && (!nextDue.has_value() || *due < *nextDue)) {
                next = &entry;
                nextDue = due;
            }
        }
        if (next == nullptr) {
            break;
        }
        // Passes the due time, not `now`, so late calls do not shift the plan: arrival at 100 and
        // leave after 50 gives removal at 150, even if both are carried out at 400.
        Advance(*next, *nextDue);
    }
    running_ = false;
}

void ScheduledClock::Sleep(Duration duration) noexcept {
    // Sleeping first makes Now() include the pause, so events that fell due during it are carried
    // out.
    inner_.Sleep(duration);
    schedule_.RunDue(inner_.Now());
}

}  // namespace sim
