// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "devlib/IVxAudioHidDev.h"
#include "devlib/flash/SfsFlashInfo.h"
#include "devlib/flash/SfsImage.h"
#include "devlib/flash/SfsUpgrade.h"
#include "devlib/s37/S37File.h"

// What the Trelvane dialog decides when it checks a firmware file, runs an upgrade or a
// verification and finishes it, without any window: the checks and their status-line texts,
// the progress counters and lines, the outcome messages and application log lines, and the
// software reset or power-cycle reminder afterwards. The dialog shows these texts in its status
// line and message boxes; trelvane-cli prints the same texts.
namespace trelvane::app {

// EepromPatch's options as the dialog passes them.
inline constexpr std::uint32_t kVerifyFlags = 0x02;
inline constexpr std::uint32_t kUpgradeFlags = 0x03;

inline constexpr std::string_view kUpgradeWarning =
    "WARNING: DO NOT disconnect or power down the device during the Upgrade process.\r\n"
    "Doing so could result in a broken device!\n";
inline constexpr std::string_view kResetLine = "Performing software reset of the device";
inline constexpr std::string_view kResetFailedLine = "Performing software reset failed";
// Put before the upgrade warning when the upgrade brings back a blank or incomplete EEPROM.
inline constexpr std::string_view kRepairNotice =
    "The device's EEPROM is blank or incomplete. This upgrade writes the whole file to bring it "
    "back.\r\n\r\n";
inline constexpr std::string_view kPowerCycleReminder =
    "Please, power cycle the USB device to see the change.";

enum class FileKind { kSRecord, kImage };

// An image file is one whose path holds ".SFS" anywhere, in any case; every other file is an
// S-record file.
FileKind FileKindOf(std::string_view path);

// A firmware file as the dialog keeps it after its check.
struct FirmwareFile {
    std::string path;  // UTF-8
    FileKind kind = FileKind::kSRecord;
    VxStatus status = VXSTATUS_OK;  // of the check
    S37File info{};                 // S-record files: the check's summary
    std::uint32_t bytes = 0;        // data bytes (image files: the file's size)
    std::uint32_t units = 0;        // records, or 4096-byte blocks of an image file
    bool compatible = false;
    // The device's EEPROM is there but blank or left incomplete, so it tells no size and offers
    // no Verify; Upgrade can bring it back with this file (the library's dry run accepts it).
    bool repairs = false;
    std::string statusLine;  // as the status line shows it, "\r\n" included
};

// What the dialog knows of the device it is connected to.
struct DeviceContext {
    DeviceContext(IVxAudioHidDev* connected = nullptr, bool bridged = false,
                  std::string notOpened = {})
        : device(connected), i2cBridge(bridged), inaccessible(std::move(notOpened)) {}

    IVxAudioHidDev* device;  // none: not connected
    bool i2cBridge;          // a VX441x chip reached behind a VX6620
    // Not connected because a device is there that may not be opened: what to say about it
    // (InaccessibleDeviceText); empty otherwise.
    std::string inaccessible;
};

// Checks the file (syntax through VxCheckPatchFile for S-record files, the size for image
// files) and its fit to the device. A directory is not checked here: the dialog browses it.
// On a device whose EEPROM size is unknown the status line also says whether Upgrade can
// bring the EEPROM back with this file (`repairs`) or why Upgrade and Verify are off.
FirmwareFile CheckFirmwareFile(std::string_view path, const DeviceContext& context);

// The progress counters of one operation and the lines the status line shows.
class ProgressTracker {
  public:
    ProgressTracker(std::uint32_t totalBytes, std::uint32_t totalUnits, VxDeviceType deviceType,
                    bool i2cBridge);

    // What one progress call changes: the bar's percentage and, when due, the status line.
    struct Update {
        std::uint32_t percent = 0;
        std::optional<std::string> statusLine;
    };
    Update OnProgress(std::uint32_t byteCount, const VxMemoryReport* report);

    std::uint32_t Done() const { return done_; }
    std::uint32_t Total() const { return totalBytes_; }
    std::uint32_t ErrorTotal() const { return errorTotal_; }

  private:
    std::string CompletedLine(std::uint32_t percent) const;

    std::uint32_t totalBytes_;
    std::uint32_t totalUnits_;
    VxDeviceType deviceType_;
    bool i2cBridge_;
    std::uint32_t done_ = 0;
    std::uint32_t lastDone_ = 0;
    std::uint32_t passOffset_ = 0;
    std::uint32_t calls_ = 0;
    std::uint32_t shownPercent_ = 0;
    std::uint32_t callsAtLastDisplay_ = 0;
    std::uint32_t errorTotal_ = 0;
};

// Where an operation shows what it does; the dialog's window, or a terminal.
class OperationView {
  public:
    virtual ~OperationView() = default;
    virtual void SetProgress(std::uint32_t percent) = 0;
    virtual void SetStatusLine(std::string_view text) = 0;
    // The bytes done of the operation's total, before each SetStatusLine of its progress.
    virtual void SetAmount(std::uint32_t /*done*/, std::uint32_t /*total*/) {}
    // Lets the window take its pending messages while the operation runs.
    virtual void PumpMessages() {}
    // True when the user asked to stop; the library then ends the operation with status 1.
    virtual bool StopRequested() { return false; }
    // Every HID transfer of the operation, for a view that logs them (WantsTransfers).
    virtual bool WantsTransfers() const { return false; }
    virtual void OnTransfer(const VxMemoryReport& /*report*/) {}
};

struct OperationOutcome {
    bool success = false;
    VxStatus status = VXSTATUS_OK;  // of the start or of the patch call
    std::string message;            // the message box's text (and the status line's on failure)
    bool errorIcon = false;
    // Appended to the status line after a call that returned 0 (" OK" or " Failed").
    std::string statusSuffix;
    std::optional<std::string> logLine;    // for the application log
    std::string problem;                   // what is wrong with an image its plan refused
    std::uint32_t verificationErrors = 0;  // of a verification that ran
};

// Upgrade (kUpgradeFlags) or verify (kVerifyFlags) the device from the checked file, showing
// progress on the view. The device's progress and transfer callbacks share one context, so both
// are the operation's while it runs and none is installed when it returns: a caller that logs
// transfers outside operations installs its callback again afterwards. Image files (VX6620 flash
// images) are not handled yet: they end as a start failure.
OperationOutcome RunFirmwareOperation(const DeviceContext& context, const FirmwareFile& file,
                                      std::uint32_t flags, OperationView& view);

// The plan of an SFS image's upgrade (flags 3) or verification (flags 2) on a VX6620, as the
// library makes it: the image read, the flash's layout asked for (a flash without a valid header
// planned from the image), the image's size held against the flash (53 when the file system it
// describes is larger), the plan made and held against the flash and the file. With
// `prepareDevice` the device's streamer application is restarted first, as before an operation.
// What HandleImageFile's status says about the file, in words; empty for other statuses.
std::string ImageFileProblem(VxStatus status);

struct ImagePlan {
    VxStatus status = VXSTATUS_OK;
    std::string problem;  // what is wrong with the image, when the plan refused it
    SfsImageInfo image{};
    SfsFlashInfo flash{};
    SfsUpgradePlan plan{};
};
ImagePlan PlanImageOperation(IVxAudioHidDev& device, const std::string& path, std::uint32_t flags,
                             bool prepareDevice);

// Every check the operation makes before its first write, on the device's own road (the SFS
// plan for an image, the family's checks for an S-record file, the codec's behind a bridge),
// with nothing written and no loader or application disturbed. Success: the operation would
// go ahead. Otherwise the outcome names the failure the operation would meet, in its words.
OperationOutcome DryRunFirmwareOperation(const DeviceContext& context, const FirmwareFile& file,
                                         std::uint32_t flags);

// After every operation: a software reset where the device allows one (a VX441x never gets
// one here), else the power-cycle reminder when an upgrade made one due. The status lines go to
// the view; the reminder is returned for a message box and `powerCycleNeeded` cleared.
std::optional<std::string> FinishOperation(IVxAudioHidDev& device, bool& powerCycleNeeded,
                                           OperationView& view);

// The status line's text as a terminal shows it: the "\r\n" line ends as "\n", none at the end.
std::string TerminalText(std::string_view text);

}  // namespace trelvane::app
