// SPDX-License-Identifier: MIT
#include "cli/ProductionLine.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "app/core/DevicePanel.h"
#include "app/core/FirmwareWorkflow.h"
#include "cli/ArrivalWatch.h"
#include "cli/Confirmation.h"
#include "cli/DeviceConnection.h"
#include "cli/Interrupt.h"
#include "cli/JsonOutput.h"
#include "cli/OperationViews.h"
#include "cli/ProgressBoard.h"
#include "cli/Report.h"
#include "cli/SerialFiles.h"
#include "cli/UtcTime.h"
#include "devlib/DeviceTables.h"
#include "devlib/TextConvert.h"
#include "devlib/VxLog.h"
#include "platform/Clock.h"
#include "platform/Unicode.h"

namespace cli {

namespace {

using trelvane::app::DevicePanel;
using trelvane::app::PanelItem;

// How long the line waits (on the platform clock) before it looks for arrivals again.
constexpr std::uint32_t kIdleStepMs = 100;

enum class Outcome { kDone, kFailed, kSkipped };

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::kDone:
            return "done";
        case Outcome::kFailed:
            return "failed";
        case Outcome::kSkipped:
            break;
    }
    return "skipped";
}

// What happened to one device, as its JSON line tells it.
struct DeviceRun {
    std::string time;  // when it was taken, UTC
    std::string path;
    std::optional<DevicePanel> before;
    std::optional<DevicePanel> after;
    Outcome outcome = Outcome::kFailed;
    VxStatus status = VXSTATUS_OK;
    std::string message;
    std::optional<std::string> serialWritten;
    std::optional<std::string> finish;  // "software reset" or "power cycle needed"
    std::uint32_t bytes = 0;            // written and verified
    std::uint32_t bytesTotal = 0;       // of the file; 0 until the upgrade started
    std::uint64_t startMs = 0;
    std::uint64_t durationMs = 0;
    // What the board holds of the line's shared state until it is reported: its serial number
    // claimed against a second board with the same one (--once-per-serial), and a serial number
    // of the list kept for it (--serial-from).
    std::optional<std::string> claimedSerial;
    bool serialReserved = false;
};

std::string Item(const std::optional<DevicePanel>& panel, PanelItem item) {
    return panel.has_value() ? trelvane::Utf16ToUtf8((*panel)[item].text) : std::string{};
}

// The serial number a device arrived with; empty when it has none the panel could read.
std::string SerialOf(const DevicePanel& panel) {
    const auto& field = panel[PanelItem::kSerialNumber];
    return field.enabled ? trelvane::Utf16ToUtf8(field.text) : std::string{};
}

nlohmann::ordered_json OrNull(const std::optional<DevicePanel>& panel, PanelItem item) {
    return panel.has_value() ? nlohmann::ordered_json(Item(panel, item)) : nullptr;
}

nlohmann::ordered_json ToJson(const DeviceRun& run) {
    nlohmann::ordered_json out;
    out["time"] = run.time;
    out["path"] = run.path;
    out["vidPid"] =
        Item(run.before, PanelItem::kVendorId) + ":" + Item(run.before, PanelItem::kProductId);
    out["vendorId"] = NumberOrNull(Item(run.before, PanelItem::kVendorId), 16);
    out["productId"] = NumberOrNull(Item(run.before, PanelItem::kProductId), 16);
    out["serialNumber"] = run.before ? nlohmann::ordered_json(SerialOf(*run.before)) : nullptr;
    out["deviceType"] =
        run.before ? nlohmann::ordered_json(trelvane::DeviceTypeName(run.before->deviceType))
                   : nullptr;
    out["device"] = OrNull(run.before, PanelItem::kDevice);
    out["firmwareVersionBefore"] = OrNull(run.before, PanelItem::kFirmwareVersion);
    out["patchVersionBefore"] = OrNull(run.before, PanelItem::kPatchVersion);
    out["firmwareVersionAfter"] = OrNull(run.after, PanelItem::kFirmwareVersion);
    out["patchVersionAfter"] = OrNull(run.after, PanelItem::kPatchVersion);
    out["serialNumberWritten"] =
        run.serialWritten ? nlohmann::ordered_json(*run.serialWritten) : nullptr;
    out["outcome"] = OutcomeName(run.outcome);
    // A failure of the line's own (a serial number list that cannot be saved) has no status.
    const bool ownFailure = run.outcome == Outcome::kFailed && run.status == VXSTATUS_OK;
    out["status"] =
        ownFailure ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(run.status);
    out["statusText"] =
        ownFailure
            ? nlohmann::ordered_json(nullptr)
            : nlohmann::ordered_json(VxGetStatusText(static_cast<std::uint32_t>(run.status)));
    out["message"] = run.message;
    out["afterUpgrade"] = run.finish ? nlohmann::ordered_json(*run.finish) : nullptr;
    out["bytes"] = run.bytes;
    out["bytesTotal"] = run.bytesTotal;
    out["durationMs"] = run.durationMs;
    return out;
}

// The line for people: "PL0003 1209:0001 VX441x: done in 0.4 s, patch 1.0 -> 1.2".
std::string HumanLine(const DeviceRun& run) {
    std::string serial = run.before ? SerialOf(*run.before) : std::string{};
    std::string line = (serial.empty() ? std::string("(no serial number)") : serial) + " " +
                       Item(run.before, PanelItem::kVendorId) + ":" +
                       Item(run.before, PanelItem::kProductId) + " " +
                       (run.before ? trelvane::DeviceTypeName(run.before->deviceType) : "") + ": " +
                       OutcomeName(run.outcome);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " in %.1f s",
                  static_cast<double>(run.durationMs) / 1000);
    if (run.outcome == Outcome::kDone) {
        line += seconds;
        // A device that shows its new contents only after a power cycle or reset still shows
        // the old version here; a change is worth a word.
        const std::string before = Item(run.before, PanelItem::kPatchVersion);
        const std::string after = Item(run.after, PanelItem::kPatchVersion);
        if (before != after) {
            line += ", patch " + before + " -> " + after;
        }
        if (run.serialWritten) {
            line += ", serial number " + *run.serialWritten;
        }
        if (run.finish) {
            line += " (" + *run.finish + ")";
        }
    } else {
        line += (run.outcome == Outcome::kFailed ? std::string(seconds) : std::string{}) + ": " +
                run.message;
    }
    return line;
}

// The board as its progress line and its diagnostics lines name it: its serial number, else its
// interface's path.
std::string BoardName(const DeviceRun& run) {
    const std::string serial = run.before ? SerialOf(*run.before) : std::string{};
    return serial.empty() ? run.path : serial;
}

// Statuses with which a device refuses a serial number before anything of it is written.
bool SerialRefusedUnwritten(VxStatus status) {
    switch (status) {
        case VXSTATUS_SERIAL_NOT_SUPPORTED:
        case VXSTATUS_SERIAL_TOO_LONG:
        case VXSTATUS_SERIAL_TOO_SHORT:
        case VXSTATUS_SERIAL_TEMPLATE_UNDEFINED:
        case VXSTATUS_INVALID_SERIAL:
        case VXSTATUS_EEPROM_NOT_DETECTED:
            return true;
        default:
            return false;
    }
}

// Refusals that come from the serial number and the file's template, the same for every board.
bool SerialDoesNotFit(VxStatus status) {
    return status == VXSTATUS_SERIAL_TOO_LONG || status == VXSTATUS_SERIAL_TOO_SHORT ||
           status == VXSTATUS_INVALID_SERIAL;
}

// What the operator can do about a board that refused its serial number.
std::string SerialHint(VxStatus status) {
    if (status == VXSTATUS_EEPROM_NOT_DETECTED) {
        return " (the board started without a valid EEPROM; it is upgraded now: power-cycle it "
               "and plug it in again for its serial number)";
    }
    return {};
}

// The line takes up to `parallel` boards at once, each on a thread of its own with its own
// device object; the main thread watches for arrivals and starts the boards. What the boards
// share (the serial number files, the counts, the output) is changed under one lock, so that
// two boards finishing at the same moment never take the same serial number or mix their lines.
class ProductionLine {
  public:
    explicit ProductionLine(const ProductionOptions& options) : options_(options) {}

    int Run();

  private:
    // A board in progress.
    struct Board {
        std::string path;
        std::thread thread;
        std::atomic<bool> ended{false};
    };

    bool LoadFiles();
    bool Finished() const;
    bool MayStartBoard() const;
    void WaitIdle();
    void WaitForBoards();
    void StartBoard(const std::string& path);
    void EndBoards(bool all);
    std::set<std::string> BusyPaths() const;
    void RunBoard(const std::string& path);
    bool Admit(DeviceRun& run);
    void Upgrade(IVxAudioHidDev& device, DeviceRun& run);
    bool ProgramSerial(IVxAudioHidDev& device, const trelvane::app::FirmwareFile& file,
                       DeviceRun& run);
    void FinishDevice(IVxAudioHidDev& device, DeviceRun& run);
    void Report(DeviceRun& run);
    void Stop(const std::string& why);

    const ProductionOptions& options_;
    InterruptCatcher interrupt_;
    ArrivalWatch watch_;
    ProgressBoard progress_;
    std::list<Board> boards_;  // the main thread's own
    std::condition_variable boardEnded_;

    // Everything below is shared by the boards' threads.
    mutable std::mutex mutex_;
    DoneSerials done_;
    std::optional<SerialList> serials_;
    std::set<std::string> serialsInProgress_;
    std::size_t serialsReserved_ = 0;
    unsigned doneCount_ = 0;
    unsigned failedCount_ = 0;
    unsigned skippedCount_ = 0;
    std::optional<std::string> stopped_;  // why the line stopped on its own
};

bool ProductionLine::LoadFiles() {
    std::string error;
    const trelvane::app::FirmwareFile file = trelvane::app::CheckFirmwareFile(options_.file, {});
    if (file.status != VXSTATUS_OK) {
        ReportFailure("upgrade: " + options_.file, file.status);
        return false;
    }
    if (!options_.doneFile.empty() &&
        !done_.Load(platform::PathFromUtf8(options_.doneFile), error)) {
        ReportFailure("--done: " + error);
        return false;
    }
    if (!options_.serialFrom.empty()) {
        serials_.emplace();
        if (!serials_->Load(platform::PathFromUtf8(options_.serialFrom), error)) {
            ReportFailure("--serial-from: " + error);
            return false;
        }
    }
    return true;
}

// Called with the lock held.
bool ProductionLine::Finished() const {
    return stopped_.has_value() || (options_.max != 0 && doneCount_ >= options_.max) ||
           interrupt_.Interrupted();
}

// A further board may start: the line goes on, a place is free, and --max is not reached by the
// boards done and those in progress (which may all end done). Called with the lock held.
bool ProductionLine::MayStartBoard() const {
    const auto inProgress = static_cast<unsigned>(boards_.size());
    return !Finished() && inProgress < options_.parallel &&
           (options_.max == 0 || doneCount_ + inProgress < options_.max);
}

// Lets time pass on the platform clock, where simulated devices arrive on their schedule; on a
// simulated clock (where that costs no real time) a short real pause keeps the loop from
// spinning.
void ProductionLine::WaitIdle() {
    platform::SleepMs(kIdleStepMs);
    if (&platform::CurrentClock() != &platform::SystemClock()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// While boards are in progress their own waits let simulated time pass: the line then waits in
// real time only, for a board to end or a moment to look for arrivals again.
void ProductionLine::WaitForBoards() {
    constexpr auto kLookAgain = std::chrono::milliseconds(5);
    std::unique_lock lock(mutex_);
    boardEnded_.wait_for(lock, kLookAgain, [this] {
        return std::any_of(boards_.begin(), boards_.end(),
                           [](const Board& board) { return board.ended.load(); });
    });
}

// Called with the lock held.
void ProductionLine::Stop(const std::string& why) {
    if (!stopped_.has_value()) {
        stopped_ = why;
    }
}

std::set<std::string> ProductionLine::BusyPaths() const {
    std::set<std::string> paths;
    for (const Board& board : boards_) {
        paths.insert(board.path);
    }
    return paths;
}

void ProductionLine::StartBoard(const std::string& path) {
    Board& board = boards_.emplace_back();
    board.path = path;
    board.thread = std::thread([this, &board] {
        RunBoard(board.path);
        {
            std::lock_guard lock(mutex_);
            board.ended = true;
        }
        boardEnded_.notify_all();
    });
}

// Joins the boards that have ended, or (all) every board once it has ended.
void ProductionLine::EndBoards(bool all) {
    for (auto it = boards_.begin(); it != boards_.end();) {
        if (all || it->ended) {
            it->thread.join();
            it = boards_.erase(it);
        } else {
            ++it;
        }
    }
}

int ProductionLine::Run() {
    if (!LoadFiles()) {
        return kExitFailure;
    }
    if (const VxStatus status = watch_.Start(); status != VXSTATUS_OK) {
        return ReportFailure("upgrade --watch: device arrivals cannot be watched", status);
    }
    std::fprintf(stderr,
                 options_.parallel > 1
                     ? "Waiting for devices to upgrade with %s, up to %u at once (Ctrl-C ends "
                       "the run after the devices in progress)\n"
                     : "Waiting for devices to upgrade with %s (Ctrl-C ends the run after the "
                       "device in progress)\n",
                 options_.file.c_str(), options_.parallel);
    for (;;) {
        EndBoards(false);
        bool finished = false;
        bool mayStart = false;
        {
            std::lock_guard lock(mutex_);
            finished = Finished();
            mayStart = MayStartBoard();
        }
        if (finished) {
            break;
        }
        if (mayStart) {
            if (std::optional<std::string> path = watch_.Take(BusyPaths())) {
                StartBoard(*path);
                continue;
            }
        }
        if (boards_.empty()) {
            WaitIdle();
        } else {
            WaitForBoards();
        }
    }
    EndBoards(true);  // the boards in progress finish
    nlohmann::ordered_json summary;
    summary["summary"] = {
        {"done", doneCount_}, {"failed", failedCount_}, {"skipped", skippedCount_}};
    std::printf("%s\n", summary.dump().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "Production run ended%s: %u done, %u failed, %u skipped\n",
                 stopped_ ? (" (" + *stopped_ + ")").c_str() : "", doneCount_, failedCount_,
                 skippedCount_);
    if (stopped_.has_value()) {
        return kExitFailure;
    }
    return interrupt_.Interrupted() ? kExitInterrupted : kExitOk;
}

void ProductionLine::RunBoard(const std::string& path) {
    DeviceConnection connection(path);
    if (connection.Device() == nullptr) {
        return;  // not a supported device's interface, or gone again
    }
    IVxAudioHidDev& device = *connection.Device();
    DeviceRun run;
    run.time = UtcTime(true);
    run.path = path;
    run.startMs = platform::NowMs();
    run.before = trelvane::app::ReadDevicePanel(device);
    // Each diagnostics line of this board names it.
    const trelvane::LogBoardLabel label(BoardName(run).c_str());
    if (Admit(run)) {
        Upgrade(device, run);
        FinishDevice(device, run);
    }
    run.durationMs = platform::NowMs() - run.startMs;
    Report(run);
}

// Whether the board is to be upgraded. A board whose serial number is done already, or is being
// upgraded on another board, is skipped (--once-per-serial); one for which no serial number of
// the list is left stops the line (--serial-from). Otherwise the board claims its serial
// number and a serial number of the list until it is reported.
bool ProductionLine::Admit(DeviceRun& run) {
    const std::string serial = SerialOf(*run.before);
    std::lock_guard lock(mutex_);
    if (options_.oncePerSerial && !serial.empty()) {
        if (done_.Contains(serial) || serialsInProgress_.contains(serial)) {
            run.outcome = Outcome::kSkipped;
            run.message = "serial number " + serial +
                          (done_.Contains(serial) ? " is done already"
                                                  : " is being upgraded on another device");
            watch_.Forget(run.path);
            return false;
        }
        serialsInProgress_.insert(serial);
        run.claimedSerial = serial;
    }
    if (serials_.has_value()) {
        if (serials_->Unused() <= serialsReserved_) {
            run.outcome = Outcome::kSkipped;
            run.message = "no serial number left in " + options_.serialFrom;
            Stop(run.message);
            return false;
        }
        ++serialsReserved_;
        run.serialReserved = true;
    }
    return true;
}

void ProductionLine::Upgrade(IVxAudioHidDev& device, DeviceRun& run) {
    const trelvane::app::DeviceContext context{&device, false};
    const trelvane::app::FirmwareFile file =
        trelvane::app::CheckFirmwareFile(options_.file, context);
    run.status = file.status;
    if (file.status != VXSTATUS_OK) {
        run.message =
            options_.file + ": " + VxGetStatusText(static_cast<std::uint32_t>(file.status));
        return;
    }
    if (!file.compatible) {
        run.message = trelvane::app::TerminalText(file.statusLine);
        return;
    }
    trelvane::app::OperationOutcome outcome;
    const auto upgradeOn = [&](auto& view) {
        outcome =
            trelvane::app::RunFirmwareOperation(context, file, trelvane::app::kUpgradeFlags, view);
        run.bytes = view.Done();
    };
    if (options_.parallel > 1) {
        // One progress line of its own for each board in progress.
        BoardView view(options_.quiet ? nullptr : &progress_, BoardName(run));
        upgradeOn(view);
    } else {
        TerminalView view("Upgrade", options_.quiet || isatty(STDERR_FILENO) != 1, false);
        upgradeOn(view);
    }
    run.bytesTotal = file.bytes;
    run.status = outcome.status;
    run.message = trelvane::app::TerminalText(outcome.message);
    if (!outcome.success || (serials_.has_value() && !ProgramSerial(device, file, run))) {
        return;
    }
    run.outcome = Outcome::kDone;
    run.after = trelvane::app::ReadDevicePanel(device);
}

bool ProductionLine::ProgramSerial(IVxAudioHidDev& device, const trelvane::app::FirmwareFile& file,
                                   DeviceRun& run) {
    std::string error;
    std::optional<std::string> serial;
    {
        std::lock_guard lock(mutex_);
        serial = serials_->Take(error);
        if (run.serialReserved) {
            run.serialReserved = false;
            --serialsReserved_;
        }
        if (!serial.has_value()) {
            run.message = error.empty() ? "no serial number left in " + options_.serialFrom : error;
            Stop(run.message);
            return false;
        }
    }
    // A chip whose firmware cannot write the EEPROM (the VX3140) gets its loader first.
    VxStatus status =
        device.IsMemoryWritable(0) != 0 ? VXSTATUS_OK : device.EepromPrepareForPatch();
    const std::u16string text = trelvane::Utf8ToUtf16(*serial);
    const auto descriptorLength = static_cast<std::uint32_t>(2 * text.size() + 2);
    const S37File* layout = file.kind == trelvane::app::FileKind::kSRecord ? &file.info : nullptr;
    const bool prepared = status == VXSTATUS_OK;
    if (prepared) {
        status = device.EepromWriteSerialNumber(text.c_str(), descriptorLength, layout);
    }
    if (status == VXSTATUS_OK) {
        run.serialWritten = serial;
        return true;
    }
    run.status = status;
    run.message = "serial number " + *serial +
                  " not written: " + VxGetStatusText(static_cast<std::uint32_t>(status)) +
                  SerialHint(status);
    std::lock_guard lock(mutex_);
    if ((!prepared || SerialRefusedUnwritten(status)) && !serials_->GiveBack(*serial, error)) {
        Stop(error);
    } else if (SerialDoesNotFit(status)) {
        // The list's serial number against the file's template: every board would refuse it.
        Stop("serial number " + *serial + " does not fit the file's serial number template");
    }
    return false;
}

// The step after the upgrade, as after every operation: a software reset where the device
// allows one, else the power-cycle reminder. The reset device's return is not a new arrival.
void ProductionLine::FinishDevice(IVxAudioHidDev& device, DeviceRun& run) {
    if (run.bytesTotal == 0) {
        watch_.Forget(run.path);  // the upgrade never started: nothing to finish
        return;
    }
    watch_.ExpectReturn(run.path);
    PlainView view(nullptr);
    bool powerCycleNeeded = true;
    const std::optional<std::string> reminder =
        trelvane::app::FinishOperation(device, powerCycleNeeded, view);
    if (!view.ResetDone()) {
        watch_.CancelReturn(run.path);
    }
    if (run.outcome == Outcome::kDone && view.ResetDone()) {
        run.finish = "software reset";
    } else if (run.outcome == Outcome::kDone && reminder.has_value()) {
        run.finish = "power cycle needed";
    }
}

// The board's lines, in the order the boards end, and what it held of the shared state given
// back (after it is counted done, so that a board with the same serial number arriving now is
// skipped).
void ProductionLine::Report(DeviceRun& run) {
    std::lock_guard lock(mutex_);
    switch (run.outcome) {
        case Outcome::kDone: {
            ++doneCount_;
            std::string error;
            const std::string serial =
                run.serialWritten.value_or(run.before ? SerialOf(*run.before) : "");
            if (!serial.empty() && !done_.Add(serial, error)) {
                Stop("--done: " + error);
            }
            break;
        }
        case Outcome::kFailed:
            ++failedCount_;
            break;
        case Outcome::kSkipped:
            ++skippedCount_;
            break;
    }
    if (run.claimedSerial.has_value()) {
        serialsInProgress_.erase(*run.claimedSerial);
    }
    if (run.serialReserved) {
        --serialsReserved_;
    }
    progress_.Print(stdout,
                    ToJson(run).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    progress_.Print(stderr, HumanLine(run));
}

}  // namespace

void AddProductionOptions(CLI::App* upgrade, ProductionOptions& options) {
    constexpr unsigned kMostBoards = 64;
    auto* watch = upgrade->add_flag(
        "--watch", options.watch,
        "Production line: upgrade every device that arrives, one after another, until Ctrl-C; "
        "one JSON line per device on standard output");
    upgrade
        ->add_flag("--once-per-serial", options.oncePerSerial,
                   "With --watch: skip a device whose serial number is done already (in this "
                   "run or listed in --done)")
        ->needs(watch);
    upgrade
        ->add_option("--done", options.doneFile,
                     "With --watch: serial numbers done before, one per line; each device done "
                     "is added")
        ->option_text("FILE")
        ->needs(watch);
    upgrade
        ->add_option("--serial-from", options.serialFrom,
                     "With --watch: give each device the next unused serial number from FILE, "
                     "marked used in the file before it is written")
        ->option_text("FILE")
        ->needs(watch);
    upgrade->add_option("--max", options.max, "With --watch: stop once N devices are done")
        ->option_text("N")
        ->check(CLI::PositiveNumber)
        ->needs(watch);
    upgrade
        ->add_option("--parallel", options.parallel,
                     "With --watch: upgrade up to N devices at once, each on its own interface "
                     "(default 1)")
        ->option_text("N")
        ->check(CLI::Range(1U, kMostBoards))
        ->needs(watch);
}

int RunProductionLine(const ProductionOptions& options) {
    if (std::optional<int> refused = RefuseUnconfirmed(
            options.yes, "upgrade --watch rewrites the firmware of every device that arrives")) {
        return *refused;
    }
    if (!options.yes &&
        !Confirmed(trelvane::app::TerminalText(trelvane::app::kUpgradeWarning) +
                   "\nUpgrade every device that arrives with '" + options.file + "'?")) {
        return ReportFailure("upgrade: not confirmed; no device was touched");
    }
    ProductionLine line(options);
    return line.Run();
}

}  // namespace cli
