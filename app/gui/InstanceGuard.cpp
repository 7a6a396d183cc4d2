// SPDX-License-Identifier: MIT
#include "app/gui/InstanceGuard.h"

#include "app/gui/UserPrompts.h"
#include "devlib/Discovery.h"
#include "devlib/TextConvert.h"

namespace trelvane::gui {

namespace {

// Keeps this copy from running beside another user of the device library by taking two named locks
// at construction and judging them later in Check. Message turns the verdict into text for the
// user.
constexpr std::string_view kApplicationLockName = "VlstTrelvane";

}  // namespace

InstanceGuard::InstanceGuard()
    : application_(std::make_unique<platform::NamedLock>(kApplicationLockName)),
      library_(std::make_unique<platform::NamedLock>(
          trelvane::Utf16ToUtf8(std::u16string_view(VxGetLibraryName())))) {}

// The tool's lock goes first, then the library's.
InstanceGuard::~InstanceGuard() {
    // The explicit resets give this order; members left to themselves are destroyed in reverse of
    // declaration, library_ first.
    application_.reset();
    library_.reset();
}

InstanceGuard::Verdict InstanceGuard::Check(const WindowActivator& activate) const {
    if (application_->AlreadyTaken() || library_->AlreadyTaken()) {
        // A lock that is taken while no window is found is read as another program using the
        // library.
        switch (activate(kCaption)) {
            case ActivationResult::kActivated:
                return Verdict::kActivated;
            case ActivationResult::kFailed:
                return Verdict::kActivationFailed;
            case ActivationResult::kNoWindow:
                return Verdict::kInUse;
        }
    }
    // Tested second: with neither lock taken elsewhere, one that is still not held could not be
    // made.
    if (!application_->Held() || !library_->Held()) {
        return Verdict::kLockFailed;
    }
    return Verdict::kRun;
}

QString InstanceGuard::Message(Verdict verdict) {
    switch (verdict) {
        case Verdict::kActivationFailed:
            return QStringLiteral("Failed to activate the 2nd instance of '%1' application")
                .arg(QString::fromUtf8(kCaption));
        case Verdict::kInUse:
            return QStringLiteral("USB Audio device is in use by another application");
        case Verdict::kLockFailed:
            return QStringLiteral("Failed to lock the USB Audio device");
        case Verdict::kRun:
        case Verdict::kActivated:
            break;
    }
    return {};
}

}  // namespace trelvane::gui
