// SPDX-License-Identifier: MIT
// Plain records read without their hooks, in turn and on a second thread that shares a large
// file out in segments: whatever the lines hold and wherever the reading stops, the outcome and
// what the handler was told are those of reading them line by line with every hook.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devlib/VxAudioHidDevice.h"
#include "devlib/s37/S37File.h"
#include "devlib/s37/S37Reader.h"
#include "tests/support/TempFile.h"
#include "tools/S37Writer.h"

namespace {

// 70,000 lines of 32 data bytes: about 5.5 MB, above the size from which a file is shared out
// between two threads. With segments of about 512 KiB, one starts at every 7,000th line.
constexpr std::size_t kLines = 70000;
constexpr std::uint32_t kBase = 0x100000;
constexpr std::uint8_t kNotPlain = 0xEE;

std::vector<std::string> PlainLines() {
    std::vector<std::string> lines;
    lines.reserve(kLines);
    for (std::size_t i = 0; i < kLines; ++i) {
        std::vector<std::uint8_t> data(32);
        for (std::size_t b = 0; b < data.size(); ++b) {
            data[b] = static_cast<std::uint8_t>((i * 131 + b * 7) % 0xE0);
        }
        lines.push_back(tools::FormatS3Record(kBase + static_cast<std::uint32_t>(i * 32), data));
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
    }
    return text;
}

// The index of the line at a fraction of the file, and the address of its record.
std::size_t At(double fraction) {
    return static_cast<std::size_t>(fraction * kLines);
}

std::uint32_t AddressOf(std::size_t index) {
    return kBase + static_cast<std::uint32_t>(index * 32);
}

constexpr std::size_t kSegmentLines = 7000;
constexpr std::size_t kLastSegmentStart = kLines - kSegmentLines;

// The line rewritten to hold a record that is not plain.
void MakeNotPlain(std::vector<std::string>& lines, std::size_t index) {
    lines[index] =
        tools::FormatS3Record(AddressOf(index), std::vector<std::uint8_t>(32, kNotPlain));
}

// What a handler can tell from its hooks: every call for a record that is not plain, the last
// two records, and a stop at a chosen address. A record is plain when its first data byte is
// not 0xEE: its hooks then only remember it.
class Recorder final : public trelvane::S37RecordHandler {
  public:
    Recorder(bool readsAhead, std::uint32_t stopAt) : readsAhead_(readsAhead), stopAt_(stopAt) {}

    // Where the helping thread is when the reading in turn calls its first hook. It may be
    // anywhere; or it has read every segment up to the last one; or it waits a while before
    // its first record, so that the reading thread claims most segments itself.
    enum class Helper { kAsItComes, kFirst, kLate };

    VxStatus OnAddress(const S37Record& record) override {
        Note('A', record);
        return VXSTATUS_OK;
    }
    void OnData(const S37Record& record, std::size_t parsed) override { Note('D', record, parsed); }
    VxStatus OnRecord(const S37Record& record) override {
        Note('R', record);
        last[1] = last[0];
        last[0] = record.address;
        ++recordHooks;
        WaitForTheHelper();
        return record.address == stopAt_ ? VxStatus{77} : VXSTATUS_OK;
    }
    const char* FailureMessage() const override { return "Recorder(stop)"; }

    bool SkipsPlainRecords() const override { return readsAhead_; }
    bool Plain(const S37Record& record) const override {
        if (helper == Helper::kLate && std::this_thread::get_id() != reader_ && !helperWaited_) {
            helperWaited_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (helper == Helper::kFirst && record.address == AddressOf(kLastSegmentStart)) {
            std::lock_guard lock(mutex_);
            reached_ = true;
            reachedChanged_.notify_all();
        }
        // A record whose hook stops the reading is not one whose hooks only remember it.
        return IsPlain(record) && record.address != stopAt_;
    }

    Helper helper = Helper::kAsItComes;
    std::vector<std::string> events;
    std::uint32_t last[2] = {0, 0};
    std::size_t recordHooks = 0;

  private:
    static bool IsPlain(const S37Record& record) {
        return record.length == 0 || record.data[0] != kNotPlain;
    }

    void Note(char hook, const S37Record& record, std::size_t parsed = 0) {
        if (!IsPlain(record)) {
            events.push_back(std::string(1, hook) + " " + std::to_string(record.address) + " " +
                             std::to_string(parsed));
        }
    }

    // The first record's hook waits (ten seconds at most) for the helping thread.
    void WaitForTheHelper() {
        if (helper != Helper::kFirst || recordHooks != 1) {
            return;
        }
        std::unique_lock lock(mutex_);
        reachedChanged_.wait_for(lock, std::chrono::seconds(10), [this] { return reached_; });
    }

    bool readsAhead_;
    std::uint32_t stopAt_;
    std::thread::id reader_ = std::this_thread::get_id();
    mutable bool helperWaited_ = false;  // only ever touched by the helping thread
    mutable std::mutex mutex_;
    mutable std::condition_variable reachedChanged_;
    mutable bool reached_ = false;
};

struct Reading {
    trelvane::S37ReadResult result;
    std::vector<std::string> events;
    std::uint32_t last[2];
    std::size_t recordHooks;
};

using Helper = Recorder::Helper;

Reading ReadFile(const TempFile& file, bool readsAhead, std::uint32_t stopAt = 0,
                 Helper helper = Helper::kAsItComes) {
    Recorder recorder(readsAhead, stopAt);
    recorder.helper = helper;
    trelvane::S37Reader reader("Test", recorder);
    trelvane::S37FileLineSource source(file.Path());
    Reading reading{reader.Read(source), recorder.events, {}, recorder.recordHooks};
    std::memcpy(reading.last, recorder.last, sizeof reading.last);
    return reading;
}

void ExpectSameReading(const Reading& ahead, const Reading& inTurn) {
    EXPECT_EQ(ahead.result.status, inTurn.result.status);
    EXPECT_EQ(ahead.result.message, inTurn.result.message);
    EXPECT_EQ(ahead.result.failedLine, inTurn.result.failedLine);
    EXPECT_EQ(ahead.result.failedLineText, inTurn.result.failedLineText);
    EXPECT_EQ(ahead.result.counts.s3Records, inTurn.result.counts.s3Records);
    EXPECT_EQ(ahead.result.counts.s7Records, inTurn.result.counts.s7Records);
    EXPECT_EQ(ahead.result.counts.dataBytes, inTurn.result.counts.dataBytes);
    EXPECT_EQ(ahead.result.counts.highestAddress, inTurn.result.counts.highestAddress);
    EXPECT_EQ(ahead.events, inTurn.events);
    EXPECT_EQ(ahead.last[0], inTurn.last[0]);
    EXPECT_EQ(ahead.last[1], inTurn.last[1]);
}

struct AheadCase {
    const char* name;
    std::string text;
    std::uint32_t stopAt;  // a hook stops the reading at this address; 0 for none
};

std::vector<AheadCase> Cases() {
    const std::vector<std::string> plain = PlainLines();
    const std::size_t last = kLines - 1;
    std::vector<AheadCase> cases;
    const auto add = [&](const char* name, const std::vector<std::string>& lines,
                         std::uint32_t stopAt = 0) {
        cases.push_back({name, Join(lines), stopAt});
    };
    add("AllPlain", plain);
    // In the first segment, at its last line and the next segment's first, at the first line
    // of a segment and just after it, inside segments, and on the last line.
    for (std::size_t index : {At(0.02), kSegmentLines - 1, kSegmentLines, At(0.3), kLines / 2,
                              kLines / 2 + 1, At(0.75), last}) {
        std::vector<std::string> lines = plain;
        MakeNotPlain(lines, index);
        add("NotPlain", lines);
    }
    {
        std::vector<std::string> lines = plain;
        for (std::size_t index : {At(0.6), At(0.6) + 1, At(0.9)}) {
            MakeNotPlain(lines, index);
        }
        add("SeveralNotPlain", lines);
    }
    {
        // Every segment's reading without hooks stops early, at a different place in each.
        std::vector<std::string> lines = plain;
        for (std::size_t index = 1234; index < kLines; index += 2345) {
            MakeNotPlain(lines, index);
        }
        add("NotPlainInEverySegment", lines);
    }
    for (std::size_t index : {At(0.05), At(0.2), kLines / 2, At(0.8)}) {
        std::vector<std::string> lines = plain;
        char& digit = lines[index][lines[index].size() - 2];
        digit = digit == '0' ? '1' : '0';
        add("BadChecksum", lines);
    }
    {
        std::vector<std::string> lines = plain;
        lines[At(0.7)] = std::string(1200, 'S') + "\n";
        lines[At(0.7) + 1] = "S70500000000FA\n";
        add("LongLine", lines);
    }
    {
        std::vector<std::string> lines = plain;
        lines[At(0.65)] = "S70500000000FA\n";
        lines.back().pop_back();  // the last line has no line end
        add("S7AndNoFinalLineEnd", lines);
    }
    {
        std::vector<std::string> lines = plain;
        for (std::size_t i = kLines / 2 - 50; i < kLines / 2 + 50; ++i) {
            lines[i].insert(lines[i].size() - 1, "\r");
        }
        lines[At(0.95)].insert(0, "\r");
        add("CrLfAroundASegmentStart", lines);
    }
    add("HookStopsInTheFirstSegment", plain, AddressOf(At(0.03)));
    add("HookStopsInALaterSegment", plain, AddressOf(At(0.25)));
    {
        std::vector<std::string> lines = plain;
        MakeNotPlain(lines, At(0.85));
        add("HookStopsAtANotPlainRecord", lines, AddressOf(At(0.85)));
    }
    return cases;
}

// Plain records skipped and the file shared out as it comes, with the helping thread ahead of
// the reading in turn, and with it starting late.
TEST(ReadAhead, EndsAsTheReadingInTurn) {
    for (const AheadCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        TempFile file(c.text);
        const Reading inTurn = ReadFile(file, false, c.stopAt);
        for (Helper helper : {Helper::kAsItComes, Helper::kFirst, Helper::kLate}) {
            SCOPED_TRACE(static_cast<int>(helper));
            ExpectSameReading(ReadFile(file, true, c.stopAt, helper), inTurn);
        }
    }
}

// A file too small to share out is read by one thread, which skips the hooks of plain records
// all the same and calls those of the last two before every other line.
TEST(ReadAheadSkips, TheHooksOfPlainRecordsInASmallFile) {
    const std::vector<std::string> plain = PlainLines();
    const std::vector<std::string> some(plain.begin(), plain.begin() + 40);
    const auto with = [&](std::size_t index, const std::string& line) {
        std::vector<std::string> lines = some;
        lines[index] = line;
        return lines;
    };
    std::vector<std::string> notPlain = some;
    MakeNotPlain(notPlain, 20);
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::uint32_t stopAt;
    } cases[] = {
        {"OneLine", {some[0]}, 0},
        {"TwoLines", {some[0], some[1]}, 0},
        {"AllPlain", some, 0},
        {"NotPlainAfterPlain", notPlain, 0},
        {"NotPlainFirst", with(0, notPlain[20]), 0},
        {"S7AfterPlain", with(10, "S70500000000FA\n"), 0},
        {"BadLineAfterPlain", with(10, "S3zz\n"), 0},
        {"LongLineAfterPlain", with(10, std::string(600, '0') + "\n"), 0},
        {"HookStopsAfterPlain", notPlain, AddressOf(20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(Join(c.lines));
        const Reading inTurn = ReadFile(file, false, c.stopAt);
        const Reading skipping = ReadFile(file, true, c.stopAt);
        ExpectSameReading(skipping, inTurn);
        // At most: the two before the record that is not plain, that record, and the last two.
        EXPECT_LE(skipping.recordHooks, 5U);
    }
}

// The plain records of a large file are read without their hooks: only the last two before
// each segment's end are told to the handler.
TEST(ReadAheadSkips, TheHooksOfThePlainRecordsReadAhead) {
    TempFile file(Join(PlainLines()));
    const Reading inTurn = ReadFile(file, false);
    const Reading ahead = ReadFile(file, true, 0, Helper::kFirst);
    ExpectSameReading(ahead, inTurn);
    EXPECT_EQ(inTurn.recordHooks, kLines);
    EXPECT_LE(ahead.recordHooks, 2 * kLines / kSegmentLines);
}

// The check of a firmware file skips plain records and shares the file out: its summary
// (counts, type, magic bytes) is the one a check of the same lines given one by one makes, where
// every record goes through every hook.
TEST(ReadAheadCheck, SummaryIsTheOneOfTheLinesOneByOne) {
    std::vector<std::string> lines = PlainLines();
    // A magic byte where the check counts them (address 32n + 1) in a later segment, and the
    // VX3140's device code in the last record.
    const std::size_t magicLine = kLines * 3 / 4;
    std::vector<std::uint8_t> data(32, 0x11);
    data[1] = 0x4C;
    lines[magicLine] =
        tools::FormatS3Record(kBase + static_cast<std::uint32_t>(magicLine * 32), data);
    lines.back() = tools::FormatS3Record(0x00FFFF00, std::vector<std::uint8_t>{'V', 'X', '1', 0});
    // The plain lines hold magic bytes of their own all through the file: each of their
    // records is one whose hooks are called.
    std::uint32_t magicBytes[2] = {0, 0};
    for (bool withMagic : {false, true}) {
        std::vector<std::string> text = lines;
        if (!withMagic) {
            text[magicLine] = PlainLines()[magicLine];
        }
        TempFile file(Join(text));
        std::vector<const char*> pointers;
        for (const std::string& line : text) {
            pointers.push_back(line.c_str());
        }
        auto* checker = new VxAudioHidDevice();
        S37File fromFile{};
        fromFile.size = sizeof fromFile;
        S37File fromLines = fromFile;
        const std::u16string path = file.Path().u16string();
        const VxStatus fileStatus = checker->CheckPatchFile(path.c_str(), &fromFile);
        const VxStatus linesStatus =
            checker->ApplyPatch(0, 0, nullptr, pointers.data(),
                                static_cast<std::uint32_t>(pointers.size()), &fromLines);
        checker->Release();
        EXPECT_EQ(fileStatus, linesStatus);
        EXPECT_EQ(std::memcmp(&fromFile, &fromLines, sizeof fromFile), 0);
        EXPECT_EQ(fromFile.s3Records, kLines);
        // A VX3140 file with magic bytes is refused, and the summary counts them.
        EXPECT_EQ(fromFile.FileType, VXFILE_3140);
        EXPECT_EQ(fileStatus, VXSTATUS_PATCH_UNSAFE_CONTENTS);
        magicBytes[withMagic ? 1 : 0] = fromFile.magicBytes;
    }
    EXPECT_GT(magicBytes[0], 100U);
    EXPECT_EQ(magicBytes[1], magicBytes[0] + 1);
}

}  // namespace
