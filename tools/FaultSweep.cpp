// SPDX-License-Identifier: MIT
#include "tools/FaultSweep.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "tools/ChildProcess.h"
#include "tools/FlashSweep.h"
#include "tools/SweepSupport.h"

namespace tools::sweep {

namespace {

namespace fs = std::filesystem;

// 2048 bytes, the same number as "eeprom=2048" in the device settings of Roads(). MakeStart
// compares the two sizes, so they have to change together.
constexpr std::size_t kSmallEeprom = 0x800;
constexpr std::size_t kCodecEeprom = 0x20000;
constexpr std::uint8_t kValidMarker = 0x4C;
constexpr std::size_t kTemplateAddress = 0xA0;
// Where MakeFile puts the serial number of the kMovedSerial kind; CheckUpgraded finds it again
// through the pointer in bytes 56 and 57.
constexpr std::size_t kMovedAddress = 0xB0;
constexpr const char* kBoardSerial = "DEV4242";  // as long as the files' template SIM0001
constexpr std::u16string_view kTemplate = u"SIM0001";
// This goes into the firmware file, not into the board: for Start::kOtherProduct the simulated
// device is set up as for a programmed one.
constexpr std::uint16_t kOtherProduct = 0x0999;

// Firmware file kinds: what the file is made like.
constexpr const char* kFull = "full";
// The texts of the kinds serve twice: MakeFile compares them to choose what to change in the file,
// and Scenario::Name() prints them.
constexpr const char* kPatch = "patch";
constexpr const char* kPartialHead = "patch without bytes 0-1";
constexpr const char* kMovedSerial = "patch moving the serial number";
constexpr const char* kProgrammedSerial = "patch with byte 43 bit 0 set";

std::string StartName(Start start) {
    switch (start) {
        case Start::kProgrammed:
            return "programmed";
        case Start::kBlank:
            return "blank";
        default:
            return "other product";
    }
}

// The serial number the descriptor at `at` holds; nothing where no whole descriptor lies.
std::optional<std::u16string> SerialAt(const Bytes& e, std::size_t at) {
    // The size test stands before the reads of e[at] and e[at + 1], so an address near the end is
    // refused without being read. Address 0 counts as no descriptor. The length byte includes the
    // two header bytes and must be even, since the text is in 16-bit units.
    if (at == 0 || at + 2 > e.size() || e[at + 1] != 3 || e[at] < 2 || e[at] % 2 != 0 ||
        at + e[at] > e.size()) {
        return std::nullopt;
    }
    std::u16string text;
    // A length of 16 gives (16 - 2) / 2 = 7 characters, as in SIM0001. The low byte of a character
    // comes first.
    for (std::size_t i = 2; i < e[at]; i += 2) {
        text.push_back(static_cast<char16_t>(e[at + i] | (e[at + i + 1] << 8U)));
    }
    return text;
}

std::string Narrow(std::u16string_view text) {
    // Cuts each 16-bit unit to one char, which is exact for ASCII serial numbers such as DEV4242.
    return std::string(text.begin(), text.end());
}

// What a run's output says when it blames the file.
bool BlamesTheFile(const std::string& output) {
    // A plain substring search over standard output and standard error. The result has two uses:
    // in Reference() it marks a file the board does not take, while after a disturbed upgrade it
    // breaks promise 4.
    for (const char* text : {"Incompatible patch file", "Invalid patch file",
                             "incompatible to the device", "Invalid firmware file"}) {
        if (output.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct Scenario {
    // `road` and `fault` point into the vectors of the Plan, which must neither go away nor be
    // resized while a scenario is in use.
    const Road* road = nullptr;
    std::string kind;
    Start start = Start::kProgrammed;
    const Fault* fault = nullptr;

    std::string Name() const {
        return road->name + ", " + kind + ", " + StartName(start) + ", " + fault->name;
    }
};

// One scenario: its files in its own folder, its reference upgrade, and each disturbed
// upgrade followed by the recovery.
class ScenarioRun {
  public:
    ScenarioRun(const Plan& plan, const Programs& programs, Scenario scenario, fs::path folder)
        : plan_(plan), programs_(programs), s_(std::move(scenario)), folder_(std::move(folder)) {}

    // Both results are filled during Run() and read by the job in EepromJobs after it returns.
    RoadTally tally;
    std::vector<Violation> violations;

    // The order matters: the file and the start contents must exist before Reference(), and
    // Reference() sets `upgraded_`, which the disturbed runs are compared with. When an earlier
    // stage returns false, no disturbed run is made.
    void Run() {
        tally.road = s_.road->name;
        tally.scenarios = 1;
        fs::create_directories(folder_);
        if (!MakeFile() || !MakeStart()) {
            // Promise 0 stands for a failed set-up. It is listed among the violations but counted
            // under none of the four promises.
            Violate(0, "the scenario could not be set up", {});
            return;
        }
        if (!Reference()) {
            return;
        }
        // An empty setting marks the fault that kills the program from outside; the others are
        // settings of the simulated device with a place for the report number.
        if (s_.fault->setting.empty()) {
            Kills();
        } else {
            Cuts();
        }
    }

  private:
    // ---- Set-up ----

    bool MakeFile() {
        FirmwareSpec spec;
        spec.family = FindImageFamily(s_.road->fileFamily);
        spec.kind = s_.kind == kFull ? FirmwareKind::kFull : FirmwareKind::kPatch;
        spec.eepromSize = s_.road->eepromSize;
        spec.codeBytes = 64;
        if (s_.start == Start::kOtherProduct) {
            spec.productId = kOtherProduct;
        }
        if (s_.kind == kPartialHead) {
            // Where a family's files begin at byte 0 this patch begins at 0x14, otherwise at 2;
            // either way bytes 0 and 1 are absent from it.
            spec.firstAddress = FirstFileAddress(*spec.family) == 0 ? 0x14 : 2;
        } else if (s_.kind == kMovedSerial) {
            spec.serialAddress = kMovedAddress;
        } else if (s_.kind == kProgrammedSerial) {
            spec.applicationStatus = 0x01;
        }
        if (spec.family == nullptr || CheckFirmwareSpec(spec).has_value()) {
            return false;
        }
        // The image and its first address are kept for the bridge roads, where CheckUpgraded
        // compares the codec's EEPROM with them byte by byte.
        image_ = BuildFirmwareImage(spec);
        firstFileAddress_ = spec.firstAddress.value_or(FirstFileAddress(*spec.family));
        file_ = folder_ / "firmware.ptc";
        std::ofstream out(file_);
        return WriteFirmwareFile(out, spec);
    }

    bool MakeStart() {
        start_ = folder_ / "start.bin";
        if (s_.start == Start::kBlank) {
            // A blank board is 0xFF throughout and needs no run of the program.
            return WriteAll(start_, Bytes(s_.road->eepromSize, 0xFF));
        }
        // The `info` run is there for what it leaves behind: the simulated board's EEPROM in
        // start.bin. The size is checked as well, so an exit status of 0 without a whole EEPROM
        // file still fails the set-up.
        const ChildRun run = Cli(start_, "", {"info"});
        return run.exitCode == 0 && ReadAll(start_).size() == s_.road->eepromSize;
    }

    // ---- Runs ----

    std::string Settings(const fs::path& memory, const std::string& fault) const {
        // For the VX447x road with a removal this gives
        // "vx447x,eeprom=2048,serial=DEV4242,eeprom-file=" and the path, then ",unplug-after=12".
        // A bridge road names the codec's EEPROM file instead, so `memory` is the codec's contents
        // there.
        std::string settings = s_.road->device + ",serial=" + kBoardSerial +
                               (s_.road->bridge ? ",codec-eeprom-file=" : ",eeprom-file=") +
                               memory.string();
        return fault.empty() ? settings : settings + "," + fault;
    }

    std::vector<std::string> CliArguments(const fs::path& memory, const std::string& fault,
                                          const std::vector<std::string>& command,
                                          bool realTime = false) const {
        std::vector<std::string> arguments{programs_.cli.string(), "--simulate",
                                           Settings(memory, fault)};
        if (realTime) {
            arguments.push_back("--real-time");
        }
        arguments.insert(arguments.end(), command.begin(), command.end());
        return arguments;
    }

    ChildRun Cli(const fs::path& memory, const std::string& fault,
                 const std::vector<std::string>& command) {
        // `tally.runs` counts started children. LineUpgrade and Kills call RunChild themselves and
        // therefore count their own.
        ++tally.runs;
        return RunChild(CliArguments(memory, fault, command));
    }

    std::vector<std::string> UpgradeCommand(bool asLine = false) const {
        std::vector<std::string> command{"upgrade"};
        if (s_.road->bridge) {
            command.push_back("--bridge");
        }
        command.insert(command.end(), {file_.string(), "--yes", "--quiet"});
        if (asLine) {
            // The line's way of running boards side by side, with its one board.
            command.insert(command.end(), {"--watch", "--max", "1", "--parallel", "2"});
        }
        return command;
    }

    ChildRun Upgrade(const fs::path& memory, const std::string& fault = {}) {
        // The EEPROM file is changed in place. A caller that wants the start contents has to copy
        // `start_` over `memory` first.
        return Cli(memory, fault, UpgradeCommand());
    }

    // The production line: the board comes back 200 ms after it left.
    static std::string LineFault(const std::string& fault) {
        // "unplug-after=12" becomes "unplug-after=12,back=200". An empty fault stays empty, or the
        // suffix would turn an undisturbed run into one with a setting.
        return fault.empty() ? fault : fault + ",back=200";
    }
    // A line waits for boards; one that does not finish within a minute of simulated running
    // is stuck.
    ChildRun LineUpgrade(const fs::path& memory, const std::string& fault = {}) {
        // If the limit strikes, the exit status is not 0, and LineRun reports the board as
        // unfinished under promise 3.
        std::vector<std::string> arguments{programs_.timeout.string(), "60"};
        const std::vector<std::string> cli =
            CliArguments(memory, LineFault(fault), UpgradeCommand(true));
        arguments.insert(arguments.end(), cli.begin(), cli.end());
        ++tally.runs;
        return RunChild(arguments);
    }

    std::string Reproduce(const std::vector<std::string>& faults) const {
        // The text is a shell line: copy the start contents, then one upgrade per entry of
        // `faults`, in order, all on the same board.bin. An empty entry is an upgrade without a
        // fault. The semicolons let the next upgrade run although the one before it failed.
        std::string text = "cp " + Quote(start_.string()) + " board.bin";
        const bool line = s_.road->line;
        for (const std::string& fault : faults) {
            text += "; " + CommandLine(CliArguments("board.bin", line ? LineFault(fault) : fault,
                                                    UpgradeCommand(line)));
        }
        return text;
    }

    void Violate(int promise, const std::string& detail, const std::vector<std::string>& faults) {
        // The count goes on after the list has reached kMaxViolationsPerScenario, so the table can
        // show more violations than are listed. Promise 1 is counted at index 0.
        if (promise >= 1 && promise <= 4) {
            ++tally.violations[static_cast<std::size_t>(promise - 1)];
        }
        if (violations.size() < kMaxViolationsPerScenario) {
            violations.push_back({promise, s_.Name(), detail, Reproduce(faults)});
        }
    }

    // ---- The uninterrupted upgrade ----

    bool Reference() {
        const fs::path memory = folder_ / "reference.bin";
        // After MakeStart nothing writes to `start_`; the upgrades work on copies, so they can
        // begin from the same contents again.
        fs::copy_file(start_, memory, fs::copy_options::overwrite_existing);
        // Line roads use the plain upgrade here too, so LineRun compares the line's result with
        // that of a single, undisturbed upgrade.
        const ChildRun run = Upgrade(memory);
        if (run.exitCode != 0) {
            if (BlamesTheFile(run.out + run.err)) {
                ++tally.notApplicable;  // this board does not take such a file at all
            } else {
                Violate(1, "the upgrade without a fault failed: " + LastLine(run), {""});
            }
            return false;
        }
        // Read before CheckUpgraded, whose verify run opens the same memory file again. Violations
        // found there do not end the scenario: the disturbed upgrades still follow.
        upgraded_ = ReadAll(memory);
        CheckUpgraded(memory);
        return true;
    }

    // Promise 1 for the uninterrupted upgrade: valid contents, the file's bytes (where no
    // serial number is kept), the serial number the board keeps or the file's template, and
    // verify agreeing.
    void CheckUpgraded(const fs::path& memory) {
        const Bytes& e = upgraded_;
        if (e.empty() || e[0] != kValidMarker) {
            Violate(1, "the upgraded EEPROM does not read as valid", {""});
            return;
        }
        // A board with another product's file or a blank one is expected to end with the file's
        // template, and so is the codec behind a bridge.
        const bool keepsSerial = s_.start == Start::kProgrammed && !s_.road->bridge;
        // A little-endian address: the bytes B0 00 give 0xB0, which is kMovedAddress.
        const std::size_t pointer = e[56] | (std::size_t{e[57]} << 8U);
        const std::optional<std::u16string> serial = SerialAt(e, pointer);
        // The 7 is the length of kBoardSerial and has to follow it if that text changes.
        const std::u16string expected = keepsSerial ? std::u16string(kBoardSerial, kBoardSerial + 7)
                                                    : std::u16string(kTemplate);
        // An empty optional differs from every string, so a missing descriptor is reported here
        // too.
        if (serial != expected) {
            Violate(1,
                    "the serial number is " + (serial ? "\"" + Narrow(*serial) + "\"" : "missing") +
                        ", not " + Narrow(expected),
                    {""});
        }
        if (s_.road->bridge) {
            const Bytes& file = image_.bytes;
            // The comparison stops before the signature, where the image has one, and starts at
            // the first address the file holds. Bytes outside that range may differ.
            const std::size_t end = image_.signatureAddress.value_or(file.size());
            for (std::size_t a = firstFileAddress_; a < end && a < e.size(); ++a) {
                if (e[a] != file[a]) {
                    Violate(1, "the codec's EEPROM differs from the file at " + std::to_string(a),
                            {""});
                    return;
                }
            }
            // Bridge roads end here: the byte comparison takes the place of the verify run below.
            return;
        }
        const ChildRun verify = Cli(memory, "", {"verify", file_.string(), "--quiet"});
        if (verify.exitCode != 0) {
            Violate(1, "verify after the upgrade failed: " + LastLine(verify), {""});
        }
    }

    // ---- Disturbed upgrades ----

    // The number of reports an upgrade exchanges, the board's arrival included.
    std::size_t Reports() {
        const fs::path memory = folder_ / "count.bin";
        // CountReports is given a test that tells whether the upgrade still succeeds when the
        // board leaves after `n` reports. A fresh copy for each trial keeps an earlier, broken-off
        // one from changing the count.
        return CountReports([&](std::size_t n) {
            fs::copy_file(start_, memory, fs::copy_options::overwrite_existing);
            return Upgrade(memory, "unplug-after=" + std::to_string(n)).exitCode == 0;
        });
    }

    void Cuts() {
        const std::size_t reports = Reports();
        const std::vector<std::size_t> points =
            CutPoints(reports, plan_.densePoints, plan_.endPoints, plan_.spreadPoints);
        const fs::path memory = folder_ / "board.bin";
        for (std::size_t i = 0; i < points.size(); ++i) {
            // At point 40, "fail-write=1@{N}" becomes "fail-write=1@40".
            const std::string fault = Replace(s_.fault->setting, "{N}", std::to_string(points[i]));
            fs::copy_file(start_, memory, fs::copy_options::overwrite_existing);
            std::vector<std::string> faults{fault};
            if (s_.road->line) {
                // The line takes the board up again by itself when it returns, so no separate
                // recovery is run.
                LineRun(memory, faults);
                continue;
            }
            if (!Disturbed(memory, Upgrade(memory, fault), ReadAll(start_), faults)) {
                continue;
            }
            // Points 1, 5, 9 and so on get a second cut. It is a removal whatever the first fault
            // was, and after a first cut at report 40 it comes at 40 / 2 + 3 = 23.
            if (plan_.repeatCuts && i % 4 == 1) {
                // A second cut over what the first left, earlier in the upgrade.
                const std::string again = "unplug-after=" + std::to_string(points[i] / 2 + 3);
                faults.push_back(again);
                if (!Disturbed(memory, Upgrade(memory, again), ReadAll(memory), faults)) {
                    continue;
                }
            }
            // `memory` still holds what the disturbed upgrade left; copying `start_` here would
            // leave nothing to recover from.
            Recover(memory, faults);
        }
    }

    // The program killed part-way through an upgrade on bus time (2 ms per report), at shares
    // of the time a whole such upgrade takes.
    void Kills() {
        const fs::path memory = folder_ / "board.bin";
        const std::string latency = "latency=2000";
        fs::copy_file(start_, memory, fs::copy_options::overwrite_existing);
        ++tally.runs;
        // Timed first, on the same latency as the runs to be killed, because the moments of the
        // kills are shares of its wall time.
        const ChildRun whole = RunChild(CliArguments(memory, latency, UpgradeCommand(), true));
        if (whole.exitCode != 0) {
            Violate(1, "the upgrade on bus time failed: " + LastLine(whole), {latency});
            return;
        }
        for (std::size_t i = 0; i < plan_.killPoints; ++i) {
            // The middles of equal parts: four kill points give 0.125, 0.375, 0.625 and 0.875, so
            // no kill falls at the very start or at the full time. With a whole run of 8 s the
            // first one comes after "1.000" seconds.
            const double share =
                (static_cast<double>(i) + 0.5) / static_cast<double>(plan_.killPoints);
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", whole.seconds * share);
            fs::copy_file(start_, memory, fs::copy_options::overwrite_existing);
            // SIGKILL cannot be caught, so the program has no chance to finish a write or tidy up.
            std::vector<std::string> arguments{programs_.timeout.string(), "-s", "KILL", seconds};
            const std::vector<std::string> cli =
                CliArguments(memory, latency, UpgradeCommand(), true);
            arguments.insert(arguments.end(), cli.begin(), cli.end());
            ++tally.runs;
            const ChildRun run = RunChild(arguments);
            const std::vector<std::string> faults{latency + " killed after " + seconds + " s"};
            // A run that finished before its kill counts as a success; Disturbed then compares the
            // contents and returns false.
            if (Disturbed(memory, run, ReadAll(start_), faults)) {
                Recover(memory, faults);
            }
        }
    }

    // The production line with a board that is cut off and comes back: the line ends having
    // upgraded it (promise 3), and its reports of the failed attempt do not blame the file
    // (promise 4).
    void LineRun(const fs::path& memory, const std::vector<std::string>& faults) {
        const ChildRun run = LineUpgrade(memory, faults.front());
        // Checked whether or not the line succeeded, since the output also holds the reports of
        // the attempt that was cut off.
        if (BlamesTheFile(run.out + run.err)) {
            Violate(4, "a device fault blamed on the file: " + LastLine(run), faults);
        }
        if (run.exitCode != 0) {
            // Contents are compared only after exit status 0, so a line that failed is not
            // reported under promise 3 twice.
            Violate(3, "the line did not finish the board: " + LastLine(run), faults);
        } else if (ReadAll(memory) != upgraded_) {
            Violate(3, "the line ends elsewhere than an uninterrupted upgrade", faults);
        }
    }

    // Promises 2 and 4 for a disturbed upgrade; false when it ended as a success (nothing to
    // recover).
    bool Disturbed(const fs::path& memory, const ChildRun& run, const Bytes& before,
                   const std::vector<std::string>& faults) {
        const Bytes left = ReadAll(memory);
        if (run.exitCode == 0) {
            // A success has to match the reference in every byte. It returns false even when it
            // does not match, so no recovery follows.
            if (left != upgraded_) {
                Violate(4, "reported success, but the EEPROM is not the upgraded one", faults);
            }
            return false;
        }
        if (BlamesTheFile(run.out + run.err)) {
            Violate(4, "a device fault blamed on the file: " + LastLine(run), faults);
        }
        // A failed upgrade may leave the contents as they were, the finished ones, or a mixture
        // whose byte 0 is not kValidMarker. A mixture that begins with 0x4C breaks promise 2, and
        // so does an empty read.
        if (left != before && left != upgraded_ && (left.empty() || left[0] == kValidMarker)) {
            Violate(2, "left valid-looking with mixed contents", faults);
        }
        return true;
    }

    // Promise 3: the same file, run again without a fault, ends where the uninterrupted
    // upgrade ended.
    void Recover(const fs::path& memory, std::vector<std::string> faults) {
        // The added empty entry makes Reproduce() end with the undisturbed upgrade. `faults` is
        // taken by value, so the caller's list does not grow.
        faults.emplace_back();
        const ChildRun run = Upgrade(memory);
        if (run.exitCode != 0) {
            Violate(3, "the same file did not bring it back: " + LastLine(run), faults);
            return;
        }
        const Bytes back = ReadAll(memory);
        if (back != upgraded_) {
            std::size_t at = 0;
            // If one of the two is a beginning of the other, `at` stops at the shorter length.
            while (at < back.size() && at < upgraded_.size() && back[at] == upgraded_[at]) {
                ++at;
            }
            Violate(3,
                    "the run again ends elsewhere (first difference at byte " + std::to_string(at) +
                        ")",
                    faults);
        }
    }

    // References, not copies: the plan and the programs must outlive the run.
    const Plan& plan_;
    const Programs& programs_;
    Scenario s_;
    fs::path folder_;
    fs::path file_;
    fs::path start_;
    FirmwareImage image_;
    std::uint32_t firstFileAddress_ = 0;
    // Set once by Reference() and compared with afterwards by Disturbed, LineRun and Recover.
    Bytes upgraded_;
};

std::vector<Road> Roads(bool sample) {
    const std::vector<std::string> all = {kFull, kPatch, kPartialHead, kMovedSerial};
    const std::vector<std::string> patchesOnly = {kPatch, kPartialHead, kMovedSerial};
    const std::vector<std::string> layoutKinds = {kFull, kPatch, kPartialHead, kMovedSerial,
                                                  kProgrammedSerial};
    // The two flags are `bridge` and then `line`. The bridge road pairs a vx6620 device with files
    // of the vx441x family, which go to the codec's larger EEPROM.
    std::vector<Road> roads = {
        {"VX441x", "vx441x,eeprom=2048", "vx441x", false, false, kSmallEeprom, patchesOnly},
        {"VX441x old", "vx441x,eeprom=2048,revision=2", "vx441x", false, false, kSmallEeprom, all},
        {"VX447x", "vx447x,eeprom=2048", "vx447x", false, false, kSmallEeprom, all},
        {"VX455x", "vx455x,eeprom=2048", "vx455x", false, false, kSmallEeprom, all},
        {"VX446x", "vx446x,eeprom=2048", "vx446x", false, false, kSmallEeprom, layoutKinds},
        {"VX3140", "vx3140,eeprom=2048", "vx3140", false, false, kSmallEeprom, layoutKinds},
        {"VX6620 bridge", "vx6620", "vx441x", true, false, kCodecEeprom, {kFull, kPatch}},
        {"VX447x line",
         "vx447x,eeprom=2048",
         "vx447x",
         false,
         true,
         kSmallEeprom,
         {kPatch, kMovedSerial}},
        {"VX3140 line",
         "vx3140,eeprom=2048",
         "vx3140",
         false,
         true,
         kSmallEeprom,
         {kProgrammedSerial}},
    };
    if (sample) {
        // One file kind a road, so that the sample still sees each kind somewhere.
        const std::array<const char*, 9> kinds = {
            kPatch, kFull,  kMovedSerial,     kPartialHead, kProgrammedSerial, kProgrammedSerial,
            kPatch, kPatch, kProgrammedSerial};
        for (std::size_t i = 0; i < roads.size(); ++i) {
            // Matched by position: roads[2], VX447x, gets kMovedSerial. A road added or moved
            // above needs the same change in `kinds`.
            roads[i].kinds = {kinds[i]};
        }
    }
    return roads;
}

std::vector<Fault> Faults(bool sample) {
    // Cuts() puts the report number in place of {N}. The empty setting of the last entry sends a
    // scenario to Kills() instead.
    std::vector<Fault> faults = {
        {"removed after N reports", "unplug-after={N}"},
        {"answer dropped at report N", "drop-answer=1@{N}"},
        {"write failed at report N", "fail-write=1@{N}"},
        {"answer late at report N", "late-answer=150@{N}"},
        {"program killed", ""},
    };
    if (sample) {
        // Keeps the first two entries, the removal and the dropped answer, so their place in the
        // list matters.
        faults.resize(2);
    }
    return faults;
}

// Every EEPROM scenario of the plan as a job.
std::vector<Job> EepromJobs(const Plan& plan, const Programs& programs) {
    std::vector<Job> jobs;
    for (const Road& road : plan.roads) {
        for (const std::string& kind : road.kinds) {
            for (Start start : plan.starts) {
                for (const Fault& fault : plan.faults) {
                    // A board on the line leaves and comes back; other faults leave it waiting.
                    const bool removal = fault.setting.rfind("unplug-after", 0) == 0;
                    // Kills are left out when the plan has no kill points. A line road with two
                    // kinds, three starts and the one removal fault therefore gives 2 * 3 * 1 = 6
                    // jobs.
                    if ((fault.setting.empty() && plan.killPoints == 0) ||
                        (road.line && !removal)) {
                        continue;
                    }
                    const Scenario scenario{&road, kind, start, &fault};
                    // The job copies the scenario but refers to the plan and the programs, and the
                    // scenario itself points into the plan. Run() joins its threads before it
                    // returns, so the references hold that long.
                    jobs.push_back({road.name, scenario.Name(),
                                    [&plan, &programs, scenario](const fs::path& folder) {
                                        ScenarioRun run(plan, programs, scenario, folder);
                                        run.Run();
                                        return ScenarioResult{run.tally, run.violations};
                                    }});
                }
            }
        }
    }
    return jobs;
}

}  // namespace

Plan FullPlan() {
    Plan plan;
    plan.roads = Roads(false);
    plan.starts = {Start::kProgrammed, Start::kBlank, Start::kOtherProduct};
    plan.faults = Faults(false);
    // The numbers of cut and kill points are not set here and keep the defaults of Plan.
    AddFlashRoads(plan, false);
    return plan;
}

Plan SamplePlan() {
    Plan plan;
    plan.roads = Roads(true);
    plan.starts = {Start::kProgrammed, Start::kBlank};
    plan.faults = Faults(true);
    // Fewer points make the sample short. Its nine EEPROM roads, with one kind and two starts
    // each, give 7 * 2 * 2 = 28 jobs off the line and 2 * 2 * 1 = 4 on it.
    plan.spreadPoints = 6;
    plan.endPoints = 3;
    plan.killPoints = 0;
    AddFlashRoads(plan, true);
    return plan;
}

Outcome Run(const Plan& plan, const Programs& programs, const fs::path& work, unsigned jobs,
            const std::function<void(const std::string&)>& progress) {
    std::vector<Job> all = EepromJobs(plan, programs);
    std::vector<Job> flash = FlashJobs(plan, programs);
    all.insert(all.end(), std::make_move_iterator(flash.begin()),
               std::make_move_iterator(flash.end()));
    Outcome outcome;
    // The rows are made before a thread starts, in the order of the jobs, so the table does not
    // depend on which job ends first. Workers then only add to existing rows.
    for (const Job& job : all) {
        if (std::none_of(outcome.roads.begin(), outcome.roads.end(),
                         [&](const RoadTally& t) { return t.road == job.road; })) {
            outcome.roads.push_back({job.road, 0, 0, 0, {}});
        }
    }
    std::mutex lock;
    std::atomic<std::size_t> next{0};
    const auto begin = std::chrono::steady_clock::now();
    const auto worker = [&] {
        // The atomic increment hands an index to one worker only. The loop ends once the indexes
        // run past the last job.
        for (std::size_t i = next++; i < all.size(); i = next++) {
            // The folder is named after the job's index, so jobs running side by side do not share
            // files. The job runs before the lock is taken; otherwise the threads would wait for
            // each other.
            ScenarioResult result = all[i].run(work / std::to_string(i));
            result.tally.road = all[i].road;
            result.tally.scenarios = 1;
            // Held to the end of the loop body, so it guards `outcome` and also keeps calls of
            // `progress` from overlapping.
            std::lock_guard guard(lock);
            for (RoadTally& tally : outcome.roads) {
                if (tally.road == result.tally.road) {
                    tally.runs += result.tally.runs;
                    tally.scenarios += result.tally.scenarios;
                    tally.notApplicable += result.tally.notApplicable;
                    for (std::size_t p = 0; p < 4; ++p) {
                        tally.violations[p] += result.tally.violations[p];
                    }
                }
            }
            outcome.violations.insert(outcome.violations.end(), result.violations.begin(),
                                      result.violations.end());
            if (progress) {
                progress(all[i].name + ": " + std::to_string(result.tally.runs) + " runs" +
                         (result.violations.empty() ? "" : ", VIOLATIONS"));
            }
        }
    };
    std::vector<std::thread> threads;
    // 0 jobs still gives one worker, without which nothing would run.
    for (unsigned j = 0; j < std::max(jobs, 1U); ++j) {
        threads.emplace_back(worker);
    }
    // The workers use `all`, `next`, `lock` and `outcome` of this function by reference, so they
    // must have ended before it returns.
    for (std::thread& t : threads) {
        t.join();
    }
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return outcome;
}

std::string FormatTable(const Outcome& outcome) {
    std::ostringstream out;
    char line[160];
    // The columns and the spaces between them come to 69 characters. A longer name widens its
    // line, and snprintf cuts a line at 159 characters.
    std::snprintf(line, sizeof line, "%-20s %9s %6s %7s %5s %5s %5s %5s\n", "road", "scenarios",
                  "n/a", "runs", "P1", "P2", "P3", "P4");
    out << line;
    RoadTally total{"total", 0, 0, 0, {}};
    for (const RoadTally& t : outcome.roads) {
        std::snprintf(line, sizeof line, "%-20s %9zu %6zu %7zu %5zu %5zu %5zu %5zu\n",
                      t.road.c_str(), t.scenarios, t.notApplicable, t.runs, t.violations[0],
                      t.violations[1], t.violations[2], t.violations[3]);
        out << line;
        total.scenarios += t.scenarios;
        total.notApplicable += t.notApplicable;
        total.runs += t.runs;
        // Indexes 0 to 3 are the promises 1 to 4, shown as P1 to P4.
        for (std::size_t p = 0; p < 4; ++p) {
            total.violations[p] += t.violations[p];
        }
    }
    std::snprintf(line, sizeof line, "%-20s %9zu %6zu %7zu %5zu %5zu %5zu %5zu\n", "total",
                  total.scenarios, total.notApplicable, total.runs, total.violations[0],
                  total.violations[1], total.violations[2], total.violations[3]);
    out << line;
    return out.str();
}

}  // namespace tools::sweep
