// SPDX-License-Identifier: MIT
#pragma once

#include "platform/HidBackend.h"

namespace platform {

// A backend that hands every call to the backend beneath it; a layer that changes one part of
// what the library sees derives from it and overrides that part alone.
class ForwardingBackend : public HidBackend {
  public:
    // Keeps a reference and takes no ownership: the backend beneath must outlive this object.
    explicit ForwardingBackend(HidBackend& inner) : inner_(inner) {}

    // The list is filled by the backend beneath. A layer that narrows it, as BoardFilter does,
    // calls Inner() first and then edits the same vector.
    bool EnumerateInterfaces(std::vector<std::string>& paths) override {
        return inner_.EnumerateInterfaces(paths);
    }
    std::string BoardOf(const std::string& path) override { return inner_.BoardOf(path); }
    // The handle comes back untranslated, so one opened through this layer and one opened through
    // Inner() are the same kind and work with either.
    HidHandle Open(const std::string& path, HidAccess access, bool overlapped) override {
        return inner_.Open(path, access, overlapped);
    }
    bool Close(HidHandle handle) override { return inner_.Close(handle); }
    bool GetAttributes(HidHandle handle, HidAttributes& attributes) override {
        return inner_.GetAttributes(handle, attributes);
    }
    bool GetCaps(HidHandle handle, HidCaps& caps) override { return inner_.GetCaps(handle, caps); }
    bool GetString(HidHandle handle, HidString which, std::uint32_t index,
                   std::span<char16_t> buffer) override {
        return inner_.GetString(handle, which, index, buffer);
    }
    bool GetReportDescriptor(HidHandle handle, std::vector<std::uint8_t>& descriptor) override {
        return inner_.GetReportDescriptor(handle, descriptor);
    }
    IoStart StartWrite(HidHandle handle, std::span<const std::uint8_t> report) override {
        return inner_.StartWrite(handle, report);
    }
    IoStart StartRead(HidHandle handle, std::span<std::uint8_t> buffer) override {
        return inner_.StartRead(handle, buffer);
    }
    // Both the result and the transferred count are those of the backend beneath; no time is added
    // or taken off here.
    IoWait WaitIo(HidHandle handle, Duration timeout, std::size_t& transferred) override {
        return inner_.WaitIo(handle, timeout, transferred);
    }
    void CancelIo(HidHandle handle) override { inner_.CancelIo(handle); }
    bool GetInputReport(HidHandle handle, std::span<std::uint8_t> buffer) override {
        return inner_.GetInputReport(handle, buffer);
    }
    HidNotificationId RegisterNotifications(HidChangeCallback callback) override {
        // The callback was received by value, so it is moved on rather than copied once more at
        // each layer.
        return inner_.RegisterNotifications(std::move(callback));
    }
    bool UnregisterNotifications(HidNotificationId id) override {
        return inner_.UnregisterNotifications(id);
    }

  protected:
    // Calls made through this skip the overrides of the derived class, so a layer can query the
    // unfiltered backend without calling itself.
    HidBackend& Inner() { return inner_; }

  private:
    HidBackend& inner_;
};

}  // namespace platform
