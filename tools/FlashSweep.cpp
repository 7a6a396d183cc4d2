// SPDX-License-Identifier: MIT
#include "tools/FlashSweep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

#include "tools/SweepSupport.h"

namespace tools::sweep {

namespace {

namespace fs = std::filesystem;

// Interrupts flash upgrades and single-file actions on a simulated VX6620 at many points and
// checks that what is left can be described, is reported truthfully and can be brought back. A job
// builds one scenario object, which makes its start files, records what undisturbed runs leave,
// and then, for each point, starts from a fresh copy, runs the disturbed command, judges the flash
// and runs the same command again without the fault. The tools run as child processes through
// Runner, which gathers the counts and violations. The undisturbed reference has to succeed first,
// because the later checks compare against its bytes.
constexpr std::size_t kBlock = 4096;
constexpr std::uint32_t kHeaderMagic = 0x45534653;      // "SFSE"
constexpr std::uint32_t kTemporaryTamsin = 0x40534653;  // "SFS@"
// The temporary magics mark a header that is not valid at the moment. ValidHeader does not accept
// them, but Region still reads block 0's partition mode from a header that carries one.
constexpr std::uint32_t kTemporarySable = 0x41534653;   // "SFSA"
constexpr std::uint32_t kUnset = 0xFFFFFFFF;
// Header versions below this one have no partition mode, so Region treats such a flash as one
// whole.
constexpr std::uint32_t kPartitioned = 0x00030000;
// The images differ from the flashes they go into: other contents, another firmware version.
constexpr const char* kImageDifferences = " --seed 7 --firmware-version 4.1.0.0";

std::string StartName(FlashStart start) {
    return start == FlashStart::kMade ? "as made" : "no header";
}

// A word that would run past the end reads as 0, which equals none of the header magics, so an
// empty or cut-off flash file counts as having no valid header. memcpy allows any alignment and
// takes the bytes in the host's order; the magics above spell their text on a little-endian host.
std::uint32_t Word(const Bytes& b, std::size_t at) {
    std::uint32_t w = 0;
    if (at + 4 <= b.size()) {
        std::memcpy(&w, b.data() + at, 4);
    }
    return w;
}

// Puts the low byte first whatever the host's byte order, and like Word gives 0 past the end.
std::uint16_t Half(const Bytes& b, std::size_t at) {
    return at + 2 <= b.size() ? static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8U)) : 0;
}

// A block that is not wholly inside both flashes counts as different. Flashes of unequal length
// therefore never match beyond the shorter one, and FirstDifferingBlock can rely on this to end.
bool SameBlock(const Bytes& a, const Bytes& b, std::size_t block) {
    const std::size_t at = block * kBlock;
    return a.size() >= at + kBlock && b.size() >= at + kBlock &&
           std::equal(a.begin() + static_cast<std::ptrdiff_t>(at),
                      a.begin() + static_cast<std::ptrdiff_t>(at + kBlock),
                      b.begin() + static_cast<std::ptrdiff_t>(at));
}

bool ValidHeader(const Bytes& flash, std::size_t block) {
    return Word(flash, block * kBlock) == kHeaderMagic;
}

bool HeaderMagic(std::uint32_t magic) {
    return magic == kHeaderMagic || magic == kTemporaryTamsin || magic == kTemporarySable;
}

// The blocks a valid header in `block` of `flash` describes: all of them, but on a flash of two
// partitions not the other partition's header block and contents. The partition mode is block
// 0's while it holds a header (valid or given up), else the header's own; header 0's partition
// area holds both partitions, header 1's its own.
std::vector<bool> Region(const Bytes& flash, std::size_t block) {
    const std::size_t blocks = flash.size() / kBlock;
    std::vector<bool> region(blocks, true);
    const std::size_t h = block * kBlock;
    // The two header layouts keep their version at different offsets. When the words at 28 and 32
    // are both programmed the version is taken from 28, otherwise from 16.
    const bool sable = Word(flash, h + 28) != kUnset && Word(flash, h + 32) != kUnset;
    const std::uint32_t version = Word(flash, h + (sable ? 28 : 16));
    // Offset 8 in block 0 or in the header itself. Both headers of a partitioned flash must be
    // judged by the same mode, so block 0 decides as long as its magic is one of the three known
    // ones.
    const std::size_t modeAt = HeaderMagic(Word(flash, 0)) ? 8 : h + 8;
    if (version < kPartitioned || Half(flash, modeAt) != 1) {
        return region;
    }
    const std::size_t first = Half(flash, h + 44);
    // A last block below the first would make the unsigned size wrap round to a huge number;
    // raising it to the first gives an area of one block instead.
    const std::size_t last = std::max<std::size_t>(Half(flash, h + 46), first);
    std::size_t otherFirst = 0;
    std::size_t size = 0;
    if (block == 0) {
        // Header 0's area is split in half, the other partition being the upper half. First 2 and
        // last 201 make 200 blocks, so size is 100 and blocks 102 to 201 are left out. With an odd
        // count the division rounds down and the final block stays in the region.
        size = (last - first + 1) / 2;
        otherFirst = first + size;
    } else {
        size = last - first + 1;
        // Header 1's area is only its own partition, and the other one is taken to be equally long
        // and to lie directly below. First 102 and last 201 give size 100 and otherFirst 2, so
        // blocks 2 to 101 are left out. The test keeps the subtraction from wrapping below zero.
        otherFirst = first >= size ? first - size : 0;
    }
    // This index needs block to be 0 or 1, the two places where a header can lie.
    region[1 - block] = false;
    for (std::size_t k = otherFirst; k < otherFirst + size && k < blocks; ++k) {
        region[k] = false;
    }
    return region;
}

// Promise 2 for a flash: every valid header, with every block it describes, is that of one of
// the reference states.
bool HeadersDescribeOneState(const Bytes& left, const std::vector<const Bytes*>& states) {
    // The two headers are matched separately, so one may belong to the old state and the other to
    // the new. A flash without a valid header passes, since nothing on it claims to describe
    // contents; callers that need a header have to check for one themselves.
    for (std::size_t b = 0; b < 2; ++b) {
        if (!ValidHeader(left, b)) {
            continue;
        }
        const bool matched = std::any_of(states.begin(), states.end(), [&](const Bytes* state) {
            // The header block has to match first: only then does the region computed from the
            // reference state also hold for the flash under test.
            if (!SameBlock(left, *state, b)) {
                return false;
            }
            // Blocks outside the region may hold anything, such as a half-written other partition.
            // The loop runs over the reference's blocks, so a flash that is shorter than the
            // reference fails at the first described block it lacks.
            const std::vector<bool> region = Region(*state, b);
            for (std::size_t k = 0; k < region.size(); ++k) {
                if (region[k] && !SameBlock(left, *state, k)) {
                    return false;
                }
            }
            return true;
        });
        if (!matched) {
            return false;
        }
    }
    return true;
}

// Stops at the end of the shorter flash at the latest, because SameBlock is false there. For two
// equal flashes the result is their number of blocks, one past the last index.
std::size_t FirstDifferingBlock(const Bytes& a, const Bytes& b) {
    std::size_t k = 0;
    while (SameBlock(a, b, k)) {
        ++k;
    }
    return k;
}

// What a run's output says when it blames the image.
bool BlamesTheImage(const std::string& output) {
    // These texts have to stay word for word what trelvane-cli prints. If a message changes there
    // and not here, promise 4 is no longer checked for it.
    for (const char* text : {"The image cannot be used", "Invalid VESK Firmware image file",
                             "Invalid size of VESK file", "Invalid VESK Firmware upgrade type"}) {
        if (output.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Runs trelvane-cli and trelvane-mkimage for one scenario, counting the runs and keeping its
// violations.
class Runner {
  public:
    Runner(const Programs& programs, std::string scenario)
        : programs_(programs), scenario_(std::move(scenario)) {}

    // Grows over the whole scenario; the scenario's Run returns it at the end, including when it
    // stops early.
    ScenarioResult result;

    // Builds the arguments without running anything, so that the reproduction lines show the same
    // command the run used. The fault is one more comma-separated simulator setting: flash
    // "a.flash" with "erase-fail=3" gives "vx6620,flash=a.flash,erase-fail=3". An empty fault adds
    // nothing.
    std::vector<std::string> CliArguments(const fs::path& flash, const std::string& fault,
                                          const std::vector<std::string>& command,
                                          bool realTime = false) const {
        std::string settings = "vx6620,flash=" + flash.string();
        if (!fault.empty()) {
            settings += "," + fault;
        }
        std::vector<std::string> arguments{programs_.cli.string(), "--simulate", settings};
        if (realTime) {
            arguments.push_back("--real-time");
        }
        arguments.insert(arguments.end(), command.begin(), command.end());
        return arguments;
    }

    ChildRun Cli(const fs::path& flash, const std::string& fault,
                 const std::vector<std::string>& command) {
        ++result.tally.runs;
        return RunChild(CliArguments(flash, fault, command));
    }

    // The command stopped with `signal` after `seconds`, on bus time.
    ChildRun Stopped(const fs::path& flash, const std::string& fault,
                     const std::vector<std::string>& command, int signal, double seconds) {
        // Wraps the command in the timeout program, which hands on the command's own exit code if
        // it ends within the limit. An exit code of 0 therefore still means a finished upgrade,
        // and Disturbed can judge these runs like the others.
        char limit[32];
        std::snprintf(limit, sizeof limit, "%.3f", seconds);
        std::vector<std::string> arguments{programs_.timeout.string(), "-s",
                                           signal == 2 ? "INT" : "KILL", limit};
        const std::vector<std::string> cli = CliArguments(flash, fault, command, true);
        arguments.insert(arguments.end(), cli.begin(), cli.end());
        ++result.tally.runs;
        return RunChild(arguments);
    }

    bool MakeImage(const std::string& what, const std::string& options, const fs::path& out) {
        std::vector<std::string> arguments{programs_.mkimage.string(), what};
        // Options are split at white space with no regard to quotes, so a single option value
        // cannot contain a space. Empty options add no arguments. These runs are not counted in
        // the tally.
        std::istringstream words(options);
        for (std::string word; words >> word;) {
            arguments.push_back(word);
        }
        arguments.insert(arguments.end(), {"-o", out.string()});
        return RunChild(arguments).exitCode == 0;
    }

    void Violate(int promise, const std::string& detail, const std::string& reproduce) {
        // Promise 0 stands for a scenario that could not be set up. It is listed as a violation
        // but has no tally slot, and the range test keeps the index promise - 1 from wrapping.
        if (promise >= 1 && promise <= 4) {
            ++result.tally.violations[static_cast<std::size_t>(promise - 1)];
        }
        // The cap limits only the list of details; the tally above goes on counting every
        // violation of promises 1 to 4.
        if (result.violations.size() < kMaxViolationsPerScenario) {
            result.violations.push_back({promise, scenario_, detail, reproduce});
        }
    }

  private:
    const Programs& programs_;
    std::string scenario_;
};

// ---- Flash upgrades ----

class FlashScenarioRun {
  public:
    // Keeps references to the plan, the programs, the road and the fault, so these must outlive
    // the scenario. Only the start and the folder are its own.
    FlashScenarioRun(const Plan& plan, const Programs& programs, const FlashRoad& road,
                     FlashStart start, const Fault& fault, fs::path folder)
        : plan_(plan),
          road_(road),
          start_(start),
          fault_(fault),
          folder_(std::move(folder)),
          run_(programs, road.name + ", " + StartName(start) + ", " + fault.name) {}

    ScenarioResult Run() {
        fs::create_directories(folder_);
        if (!Make()) {
            run_.Violate(0, "the scenario could not be set up", {});
        } else if (Reference()) {
            // A fault without a simulator setting is one that acts on the program instead of the
            // device, by a signal.
            if (fault_.setting.empty()) {
                Stops();
            } else {
                Cuts();
            }
        }
        return run_.result;
    }

  private:
    bool Make() {
        image_ = folder_ / "image.sfs";
        startFile_ = folder_ / "start.flash";
        if (!run_.MakeImage("flash", road_.flash, startFile_) ||
            !run_.MakeImage("sfs", road_.image + kImageDifferences, image_)) {
            return false;
        }
        startBytes_ = ReadAll(startFile_);
        if (start_ == FlashStart::kNoHeader) {
            // Erases both header blocks, 8192 bytes, in memory and then in the start file, leaving
            // the contents behind them in place. startBytes_ has to be changed along with the
            // file, since Disturbed accepts it as one of the allowed states.
            std::fill_n(startBytes_.begin(), std::min(startBytes_.size(), 2 * kBlock), 0xFF);
            return WriteAll(startFile_, startBytes_);
        }
        return !startBytes_.empty();
    }

    std::vector<std::string> UpgradeCommand() const {
        return {"upgrade", image_.string(), "--yes", "--quiet"};
    }

    ChildRun Upgrade(const fs::path& flash, const std::string& fault = {}) {
        return run_.Cli(flash, fault, UpgradeCommand());
    }

    // Gives a shell line that copies the start flash and then runs the upgrade once per entry, in
    // order, over the same copy. An empty entry is a run without a fault, so {"unplug-after=5",
    // ""} shows a cut followed by the recovery.
    std::string Reproduce(const std::vector<std::string>& faults) const {
        std::string text = "cp " + Quote(startFile_.string()) + " board.flash";
        for (const std::string& fault : faults) {
            text += "; " + CommandLine(run_.CliArguments("board.flash", fault, UpgradeCommand()));
        }
        return text;
    }

    // The uninterrupted upgrade (promise 1: it succeeds, verify agrees and the flash has a valid
    // header), and a second one over it, where a flash of two partitions turns to the other.
    bool Reference() {
        const fs::path flash = folder_ / "reference.flash";
        fs::copy_file(startFile_, flash, fs::copy_options::overwrite_existing);
        ChildRun run = Upgrade(flash);
        if (run.exitCode != 0) {
            run_.Violate(1, "the upgrade without a fault failed: " + LastLine(run),
                         Reproduce({""}));
            return false;
        }
        // Has to be read before the second upgrade, which works on the same file and may change
        // it.
        upgraded_ = ReadAll(flash);
        run = run_.Cli(flash, "", {"verify", image_.string(), "--quiet"});
        if (run.exitCode != 0 || !(ValidHeader(upgraded_, 0) || ValidHeader(upgraded_, 1))) {
            run_.Violate(1, "after the upgrade: " + LastLine(run), Reproduce({""}));
            return false;
        }
        if (Upgrade(flash).exitCode != 0) {
            run_.Violate(1, "a second upgrade over the upgraded flash failed", Reproduce({"", ""}));
            return false;
        }
        // On a flash of two partitions this state can differ from upgraded_ although both are
        // right, which is why Disturbed and Recover accept either.
        twice_ = ReadAll(flash);
        return true;
    }

    std::size_t Reports() {
        const fs::path flash = folder_ / "count.flash";
        // The callback says whether the upgrade still succeeds when the device goes away after n
        // reports. Each try needs a fresh copy, as an earlier try would have left a partly
        // upgraded flash that may take a different number of reports.
        return CountReports([&](std::size_t n) {
            fs::copy_file(startFile_, flash, fs::copy_options::overwrite_existing);
            return Upgrade(flash, "unplug-after=" + std::to_string(n)).exitCode == 0;
        });
    }

    void Cuts() {
        // A fault with a fixed list of points uses it as it stands. Otherwise the points come from
        // the number of reports this very upgrade needs, which costs extra runs for the counting.
        const std::vector<std::size_t> points =
            !fault_.points.empty()
                ? fault_.points
                : CutPoints(Reports(), plan_.densePoints, plan_.flashEndPoints, plan_.spreadPoints);
        const fs::path flash = folder_ / "board.flash";
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::string fault = Replace(fault_.setting, "{N}", std::to_string(points[i]));
            fs::copy_file(startFile_, flash, fs::copy_options::overwrite_existing);
            std::vector<std::string> faults{fault};
            // A point the upgrade never reaches, such as a failing erase of a block it does not
            // erase, ends in success. Disturbed then checks the result, and there is nothing to
            // recover.
            if (!Disturbed(flash, Upgrade(flash, fault), startBytes_, faults)) {
                continue;
            }
            // Takes the second, sixth, tenth and so on of the computed points. Fixed lists are
            // left out because their numbers are blocks or writes, while the second cut counts
            // reports.
            if (plan_.repeatCuts && i % 4 == 1 && fault_.points.empty()) {
                // A second cut over what the first left, earlier in the upgrade.
                const Bytes before = ReadAll(flash);
                // A first cut after 100 reports is followed by one after 100 / 2 + 3 = 53; the 3
                // lets at least a few reports through.
                const std::string again = "unplug-after=" + std::to_string(points[i] / 2 + 3);
                faults.push_back(again);
                if (!Disturbed(flash, Upgrade(flash, again), before, faults)) {
                    continue;
                }
            }
            Recover(flash, faults);
        }
    }

    // The program killed or stopped with Ctrl-C part-way on bus time, at shares of the time a
    // whole such upgrade takes.
    void Stops() {
        const fs::path flash = folder_ / "board.flash";
        const std::string latency = "latency=100";
        fs::copy_file(startFile_, flash, fs::copy_options::overwrite_existing);
        // Measures the undisturbed upgrade under the same latency, with 600 seconds as the limit.
        // The stops below are shares of this time, so without a finished run there is no scale for
        // them.
        const ChildRun whole = run_.Stopped(flash, latency, UpgradeCommand(), fault_.signal, 600);
        if (whole.exitCode != 0) {
            run_.Violate(1, "the upgrade on bus time failed: " + LastLine(whole),
                         Reproduce({latency}));
            return;
        }
        for (std::size_t i = 0; i < plan_.killPoints; ++i) {
            // Takes the middle of each equal slice of the time, so no stop falls on the very start
            // or the very end. Four kill points give 0.125, 0.375, 0.625 and 0.875.
            const double share =
                (static_cast<double>(i) + 0.5) / static_cast<double>(plan_.killPoints);
            fs::copy_file(startFile_, flash, fs::copy_options::overwrite_existing);
            const ChildRun run = run_.Stopped(flash, latency, UpgradeCommand(), fault_.signal,
                                              whole.seconds * share);
            char what[64];
            std::snprintf(what, sizeof what, "%s stopped after %.3f s", latency.c_str(),
                          whole.seconds * share);
            const std::vector<std::string> faults{what};
            if (Disturbed(flash, run, startBytes_, faults)) {
                Recover(flash, faults);
            }
        }
    }

    // Promises 2 and 4 for a disturbed upgrade; false when it ended as a success.
    bool Disturbed(const fs::path& flash, const ChildRun& run, const Bytes& before,
                   const std::vector<std::string>& faults) {
        const Bytes left = ReadAll(flash);
        if (run.exitCode == 0) {
            // Reported success demands the whole flash byte for byte, including blocks that no
            // header describes. This is stricter than the check for a failed run.
            if (left != upgraded_) {
                run_.Violate(4, "reported success, but the flash is not the upgraded one",
                             Reproduce(faults));
            }
            return false;
        }
        if (BlamesTheImage(run.out + run.err)) {
            run_.Violate(4, "a device fault blamed on the image: " + LastLine(run),
                         Reproduce(faults));
        }
        // A failed run may leave the flash as it was before this run, as at the start, or as one
        // or two complete upgrades leave it. Valid headers have to match one of these together
        // with their contents.
        if (!HeadersDescribeOneState(left, {&before, &startBytes_, &upgraded_, &twice_})) {
            run_.Violate(2, "a valid header in front of mixed contents", Reproduce(faults));
        }
        return true;
    }

    // Promise 3: the same image, run again, succeeds and brings the flash back byte for byte in
    // the blocks its valid headers describe: every valid header is the image's, in front of the
    // image's contents, as an uninterrupted upgrade, or a second one, leaves them (on a flash of
    // two partitions the run again may take the other partition); and verify agrees.
    void Recover(const fs::path& flash, std::vector<std::string> faults) {
        // Adds the run without a fault to the reproduction line; the list is taken by value so
        // that the caller's copy stays as it was.
        faults.emplace_back();
        const ChildRun run = Upgrade(flash);
        if (run.exitCode != 0) {
            run_.Violate(3, "the same image did not bring it back: " + LastLine(run),
                         Reproduce(faults));
            return;
        }
        const Bytes back = ReadAll(flash);
        // At least one valid header has to be a new one. Without this, a flash with no valid
        // header at all would pass HeadersDescribeOneState.
        bool anyNew = false;
        for (std::size_t b = 0; b < 2; ++b) {
            if (ValidHeader(back, b)) {
                anyNew = anyNew || (SameBlock(back, upgraded_, b) || SameBlock(back, twice_, b));
            }
        }
        if (!anyNew || !HeadersDescribeOneState(back, {&upgraded_, &twice_})) {
            run_.Violate(3,
                         "the run again ends elsewhere (first block differing from an "
                         "uninterrupted upgrade: " +
                             std::to_string(FirstDifferingBlock(back, upgraded_)) + ")",
                         Reproduce(faults));
            return;
        }
        const ChildRun verify = run_.Cli(flash, "", {"verify", image_.string(), "--quiet"});
        if (verify.exitCode != 0) {
            run_.Violate(3, "verify after the run again failed: " + LastLine(verify),
                         Reproduce(faults));
        }
    }

    const Plan& plan_;
    const FlashRoad& road_;
    FlashStart start_;
    const Fault& fault_;
    fs::path folder_;
    Runner run_;
    fs::path image_;
    fs::path startFile_;
    Bytes startBytes_;
    Bytes upgraded_;
    Bytes twice_;
};

// ---- SFS files ----

enum class FileAction { kReplace, kPutIntoFreedChunk, kRemove };

std::string ActionName(FileAction action) {
    switch (action) {
        case FileAction::kReplace:
            return "CFG0 replaced";
        case FileAction::kPutIntoFreedChunk:
            return "NEW1 put into a freed chunk";
        default:
            return "CFG0 removed";
    }
}

// A file action stopped at every step: the file reads as the old or the new one (or, new or
// removed, as absent), never neither and never with bytes of another file; the other files
// keep theirs; and the same action run again ends as an uninterrupted one does.
class FileScenarioRun {
  public:
    FileScenarioRun(const Plan& plan, const Programs& programs, FileAction action,
                    const Fault& fault, fs::path folder)
        : plan_(plan),
          action_(action),
          fault_(fault),
          folder_(std::move(folder)),
          run_(programs, std::string(kFilesRoad) + ", " + ActionName(action) + ", " + fault.name) {}

    ScenarioResult Run() {
        fs::create_directories(folder_);
        if (!Make()) {
            run_.Violate(0, "the scenario could not be set up", {});
            return run_.result;
        }
        if (!Reference()) {
            return run_.result;
        }
        const std::vector<std::size_t> points =
            !fault_.points.empty()
                ? fault_.points
                : CutPoints(Reports(), plan_.densePoints * 4, 0, plan_.spreadPoints);
        const fs::path flash = folder_ / "board.flash";
        for (std::size_t n : points) {
            const std::string fault = Replace(fault_.setting, "{N}", std::to_string(n));
            fs::copy_file(startFile_, flash, fs::copy_options::overwrite_existing);
            const ChildRun run = run_.Cli(flash, fault, Command());
            // The files must be read before Recover runs the action again on the same flash.
            // Reading takes three runs of the program, one listing and two gets, and these count
            // in the tally too.
            const Files left = Read(flash);
            if (run.exitCode == 0) {
                if (left != done_) {
                    run_.Violate(4, "reported success, but the files are not the new ones",
                                 Reproduce(fault));
                }
                continue;
            }
            CheckStopped(left, fault);
            Recover(flash, fault);
        }
        return run_.result;
    }

  private:
    // The files as the flash lists them, with what each reads up to its trailing erased bytes (a
    // file keeps no length: where it lies decides how many of those follow).
    struct Files {
        std::vector<std::string> listing;  // the IDs, in the order of the flash
        // Empty when the program could not get the file, which is how an absent file shows. Two
        // absent files compare as equal, so absence is allowed exactly where the old or the new
        // state has it.
        std::optional<Bytes> target;       // the file the action works on
        std::optional<Bytes> other;        // EQ01, which no action touches
        bool operator!=(const Files& o) const {
            return listing != o.listing || target != o.target || other != o.other;
        }
    };

    // Has to name the same file as Command does, or the checks would watch a file the action
    // leaves alone.
    std::string TargetId() const {
        return action_ == FileAction::kPutIntoFreedChunk ? "NEW1" : "CFG0";
    }

    std::vector<std::string> Command() const {
        switch (action_) {
            case FileAction::kReplace:
                return {"sfs", "put", "--yes", "CFG0", (folder_ / "new.bin").string()};
            case FileAction::kPutIntoFreedChunk:
                return {"sfs", "put", "--yes", "NEW1", (folder_ / "small.bin").string()};
            default:
                return {"sfs", "rm", "CFG0", "--yes"};
        }
    }

    std::string Reproduce(const std::string& fault) const {
        return "cp " + Quote(startFile_.string()) + " board.flash; " +
               CommandLine(run_.CliArguments("board.flash", fault, Command())) + "; " +
               CommandLine(run_.CliArguments("board.flash", "", Command()));
    }

    // A flash as made, with a deleted 3-block file whose chunk a new file may take.
    bool Make() {
        startFile_ = folder_ / "start.flash";
        // Each file is filled with a letter of its own, so bytes of one turning up in another show
        // in the comparison. In blocks of 4096 bytes, 10000 bytes take three, 5000 take two and
        // 100 take one.
        if (!run_.MakeImage("flash", "", startFile_) ||
            !WriteAll(folder_ / "big.bin", Bytes(10000, 'B')) ||
            !WriteAll(folder_ / "new.bin", Bytes(5000, 'N')) ||
            !WriteAll(folder_ / "small.bin", Bytes(100, 's'))) {
            return false;
        }
        // The put has to come before the removal: the two together leave the freed chunk. The &&
        // also stops the setup at the first command that fails.
        return run_.Cli(startFile_, "",
                        {"sfs", "put", "--yes", "BIG1", (folder_ / "big.bin").string()})
                       .exitCode == 0 &&
               run_.Cli(startFile_, "", {"sfs", "rm", "BIG1", "--yes"}).exitCode == 0;
    }

    std::optional<Bytes> Get(const fs::path& flash, const std::string& id) {
        const fs::path out = folder_ / "got.bin";
        // got.bin is used for every get, so the last one is removed first; otherwise its bytes
        // could be taken for this file's.
        fs::remove(out);
        if (run_.Cli(flash, "", {"sfs", "get", id, out.string()}).exitCode != 0) {
            return std::nullopt;
        }
        Bytes bytes = ReadAll(out);
        // The padding differs with the place of a file, so it is cut off before comparing. A file
        // of nothing but 0xFF becomes empty, which still differs from an absent one.
        while (!bytes.empty() && bytes.back() == 0xFF) {
            bytes.pop_back();
        }
        return bytes;
    }

    Files Read(const fs::path& flash) {
        Files files;
        const ChildRun ls = run_.Cli(flash, "", {"sfs", "ls"});
        std::istringstream lines(ls.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string id;
            words >> id;
            // The first word of a line is the ID; the line that starts with "ID" is the table's
            // heading.
            if (id != "ID") {
                files.listing.push_back(id);
            }
        }
        files.target = Get(flash, TargetId());
        files.other = Get(flash, "EQ01");
        return files;
    }

    bool Reference() {
        before_ = Read(startFile_);
        const fs::path flash = folder_ / "reference.flash";
        fs::copy_file(startFile_, flash, fs::copy_options::overwrite_existing);
        const ChildRun run = run_.Cli(flash, "", Command());
        done_ = Read(flash);
        // EQ01 has to exist beforehand as well as stay the same. If it were absent both times, the
        // two reads would be equal and CheckStopped could never notice damage to it.
        if (run.exitCode != 0 || !before_.other || done_.other != before_.other) {
            run_.Violate(1, "the action without a fault failed: " + LastLine(run), Reproduce(""));
            return false;
        }
        const bool removed = action_ == FileAction::kRemove;
        if (removed ? done_.target.has_value() : !done_.target.has_value()) {
            run_.Violate(1, "the action did not do what it said", Reproduce(""));
            return false;
        }
        return true;
    }

    std::size_t Reports() {
        const fs::path flash = folder_ / "count.flash";
        // As for upgrades, each try starts from a fresh copy and tells whether the action still
        // succeeds with the device gone after n reports.
        return CountReports(
            [&](std::size_t n) {
                fs::copy_file(startFile_, flash, fs::copy_options::overwrite_existing);
                return run_.Cli(flash, "unplug-after=" + std::to_string(n), Command()).exitCode ==
                       0;
            },
            std::size_t{1} << 20U);
    }

    // Promise 2 for files.
    void CheckStopped(const Files& left, const std::string& fault) {
        if (left.other != before_.other) {
            run_.Violate(2, "another file (EQ01) changed", Reproduce(fault));
        }
        // For a replaced file both states hold contents, so an absent file is a violation. For
        // NEW1 the old state is absent and for a removal the new one is, so there absence passes.
        // The listing is not compared until Recover.
        if (left.target != before_.target && left.target != done_.target) {
            run_.Violate(2,
                         left.target ? "the file reads neither as the old one nor as the new one"
                                     : "neither the old file nor the new one is left",
                         Reproduce(fault));
        }
    }

    // Promise 3 for files: the action run again ends with the files an uninterrupted one leaves.
    void Recover(const fs::path& flash, const std::string& fault) {
        const ChildRun run = run_.Cli(flash, "", Command());
        const Files back = Read(flash);
        // A removal may have taken effect before the cut although the program reported failure.
        // Running it again then finds no file, which is accepted as long as the files equal those
        // of an undisturbed removal.
        const bool alreadyRemoved =
            action_ == FileAction::kRemove && run.exitCode != 0 &&
            (run.out + run.err).find("VESK file not found") != std::string::npos;
        if ((run.exitCode != 0 && !alreadyRemoved) || back != done_) {
            run_.Violate(3, "the same action run again ends elsewhere: " + LastLine(run),
                         Reproduce(fault));
        }
    }

    const Plan& plan_;
    FileAction action_;
    const Fault& fault_;
    fs::path folder_;
    Runner run_;
    fs::path startFile_;
    Files before_;
    Files done_;
};

std::vector<FlashRoad> Roads(bool sample) {
    // Each road pairs the options for the flash on the board with those for the image put onto it.
    // An empty string leaves trelvane-mkimage at its defaults.
    const std::string old = "--sfs-version 0x20000 --headers 1";
    const std::string oldImage = old + " --kind complete";
    std::vector<FlashRoad> roads = {
        {"VX6620 type 1", old, oldImage},
        {"VX6620 type 2", old, "--headers 1"},
        {"VX6620 type 3", old, ""},
        {"VX6620 type 4", "--headers 1", oldImage},
        {"VX6620 type 5", "--headers 1", "--headers 1"},
        {"VX6620 type 6", "--headers 1", ""},
        {"VX6620 type 7", "", oldImage},
        {"VX6620 type 8", "", "--headers 1"},
        {"VX6620 type 9", "", ""},
        {"VX6620 type 10", "--partition-blocks 100", ""},
        {"VX6620 type 5 Sable", "--headers 1 --layout sable", "--headers 1 --layout sable"},
        {"VX6620 type 9 Sable", "--layout sable", "--layout sable"},
    };
    if (sample) {
        // Picks types 6 and 9 by position, so adding or moving an entry above them changes the
        // sample. The list on the right copies both roads before the assignment replaces the
        // vector.
        roads = {roads[5], roads[8]};
    }
    return roads;
}

std::vector<Fault> Faults(bool sample) {
    // The fields are the name, the simulator setting in which {N} is replaced by each point, the
    // fixed points and the signal. Without fixed points they are computed from the upgrade's
    // reports; without a setting the signal is used instead.
    std::vector<Fault> faults = {
        {"removed after N reports", "unplug-after={N}"},
        {"erase of block N failed", "erase-fail={N}", {0, 1, 2, 3, 64, 129, 130, 200, 257}},
        {"protection back after N writes",
         "protect-after={N}",
         {0, 1, 2, 3, 4, 5, 8, 16, 32, 64, 100, 127, 128, 129, 130, 131, 132, 133, 140, 200}},
        {"program killed", "", {}, 9},
        {"stopped with Ctrl-C", "", {}, 2},
    };
    if (sample) {
        // Keeps the first two entries, so their order matters: the removal, whose points are
        // computed, and the failing erase, whose list is shortened on the next line.
        faults.resize(2);
        faults[1].points = {0, 1, 130};
    }
    return faults;
}

}  // namespace

// Has to run before FlashJobs, which makes its jobs from these lists and keeps references into
// them.
void AddFlashRoads(Plan& plan, bool sample) {
    plan.flashRoads = Roads(sample);
    plan.flashStarts = {FlashStart::kMade, FlashStart::kNoHeader};
    plan.flashFaults = Faults(sample);
    plan.fileFaults = {{"removed after N reports", "unplug-after={N}"}};
    if (sample) {
        plan.flashEndPoints = 6;
    }
}

std::vector<Job> FlashJobs(const Plan& plan, const Programs& programs) {
    std::vector<Job> jobs;
    for (const FlashRoad& road : plan.flashRoads) {
        for (FlashStart start : plan.flashStarts) {
            for (const Fault& fault : plan.flashFaults) {
                // Without kill points a signal scenario would only time a whole upgrade and check
                // nothing, so it gets no job. With the full lists and kill points there are 12
                // roads x 2 starts x 5 faults = 120 flash jobs, and without them 72.
                if (fault.setting.empty() && plan.killPoints == 0) {
                    continue;
                }
                jobs.push_back(
                    {road.name, road.name + ", " + StartName(start) + ", " + fault.name,
                     [&plan, &programs, &road, start, &fault](const fs::path& folder) {
                         return FlashScenarioRun(plan, programs, road, start, fault, folder).Run();
                     }});
            }
        }
    }
    for (const Fault& fault : plan.fileFaults) {
        for (FileAction action :
             {FileAction::kReplace, FileAction::kPutIntoFreedChunk, FileAction::kRemove}) {
            jobs.push_back({kFilesRoad, std::string(kFilesRoad) + ", " + ActionName(action),
                            [&plan, &programs, action, &fault](const fs::path& folder) {
                                return FileScenarioRun(plan, programs, action, fault, folder).Run();
                            }});
        }
    }
    return jobs;
}

}  // namespace tools::sweep
