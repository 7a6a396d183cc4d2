// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "sim/MemoryFirmware.h"
#include "tests/sim/SimTestSupport.h"
#include "tests/support/TempFile.h"

namespace {

using namespace simtest;
using platform::HidAccess;
using platform::IoWait;
using sim::Family;

using SimMemoryFirmware = SimFixture;

// Reads in binary mode, so the result matches the file byte for byte and its size can be compared
// with a memory's size.
Bytes FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Appends the framing-0 checksum: the sum, modulo 256, of 255 - b over bytes 1 to the end.
Bytes WithChecksum(Bytes report) {
    // Byte 0, the report ID, stays out of the sum. For 0x08 0x16 0x71 0x00 0x00 the terms are 233
    // + 142 + 255 + 255 = 885, and 885 modulo 256 is 117, the 0x75 written out by hand in the
    // first row of kExchanges.
    unsigned sum = 0;
    for (std::size_t i = 1; i < report.size(); ++i) {
        sum += 255U - report[i];
    }
    // The checksum lands right behind the bytes given, so its position follows from the request's
    // length: byte 5 after five bytes, byte 4 for the one-byte write of memory type 3. Any zero
    // padding has to come after this call.
    report.push_back(static_cast<std::uint8_t>(sum % 256U));
    return report;
}

// A run of bytes at one address of one memory. Apply stores it as a precondition, Peek reads the
// same range back for comparison. Type 0 is the EEPROM and type 1 the register space; the rows
// also use types 3 and 4.
struct Poke {
    unsigned memoryType;
    std::uint32_t address;
    Bytes bytes;
};

// One request and its full effect, run on a newly plugged device, so no row depends on what an
// earlier one left in memory.
struct Exchange {
    const char* name;
    Family family;
    std::vector<Poke> before;     // memory contents set up first
    Bytes request;                // the report's first bytes; zeros follow
    // Having no value is an expectation too: the test then requires the input queue to be empty
    // after the request.
    std::optional<Bytes> answer;  // the answer's first bytes; none: no answer at all
    // Also serves to show that nothing changed: the write with a wrong checksum expects register
    // 0x1671 to be still 0.
    std::vector<Poke> after;      // memory contents expected afterwards
    std::size_t eepromSize = 0;   // 0: the family's default
};

// Framing 0 (ID 0x08): byte 1 holds 0x80 for write, 0x20 for EEPROM, 0x40 for type 3, and the high
// address bits, so 0xA1 0x23 writes EEPROM 0x0123. Framing 1 (ID 0x04): byte 1 holds 0x40 for
// write, 0x20 for EEPROM, 0x10 for address bit 16; length and address follow, so 0x30 0x02 0x00
// 0x10 reads two bytes at 0x10010. With length 0, byte 1 holds the sub-function times 8 and the
// address is twice the sub-function: 0x90 is 0x80 + 2 * 8, a type 3 read at address 4.
const Exchange kExchanges[] = {
    {"framing 0 register read as the library frames it",
     Family::kVx3140,
     {{1, 0x1671, {0xA5}}},
     {0x08, 0x16, 0x71, 0x00, 0x00, 0x75},
     Bytes{0x09, 0x00, 0xA5},
     {}},
    {"framing 0 register write is answered with the new byte",
     Family::kVx3140,
     {},
     WithChecksum({0x08, 0x96, 0x71, 0x00, 0x3C}),
     Bytes{0x09, 0x00, 0x3C},
     {{1, 0x1671, {0x3C}}}},
    {"framing 0 EEPROM read",
     Family::kVx446x,
     {{0, 0x1FFF, {0x77}}},
     WithChecksum({0x08, 0x3F, 0xFF, 0x00, 0x00}),
     Bytes{0x09, 0x00, 0x77},
     {}},
    {"framing 0 EEPROM write",
     Family::kVx446x,
     {},
     WithChecksum({0x08, 0xA1, 0x23, 0x00, 0x5A}),
     Bytes{0x09, 0x00, 0x5A},
     {{0, 0x0123, {0x5A}}}},
    {"framing 0 memory type 3 two-byte write",
     Family::kVx3140,
     {},
     WithChecksum({0x08, 0xC1, 0x10, 0xAB, 0xCD}),
     Bytes{0x09, 0xAB, 0xCD},
     {{3, 0x0110, {0xAB, 0xCD}}}},
    {"framing 0 memory type 3 one-byte write: checksum at byte 4",
     Family::kVx3140,
     {{3, 0x0111, {0x42}}},
     WithChecksum({0x08, 0xC1, 0x10, 0xEF}),
     Bytes{0x09, 0xEF, 0x42},
     {{3, 0x0110, {0xEF, 0x42}}}},
    {"framing 0 wrong checksum: no answer",
     Family::kVx3140,
     {},
     {0x08, 0x16, 0x71, 0x00, 0x00, 0x76},
     std::nullopt,
     {}},
    {"framing 0 write with a wrong checksum changes nothing",
     Family::kVx3140,
     {},
     {0x08, 0x96, 0x71, 0x00, 0x3C, 0x00},
     std::nullopt,
     {{1, 0x1671, {0x00}}}},
    {"framing 0 EEPROM and type-3 bits together name no memory",
     Family::kVx3140,
     {},
     WithChecksum({0x08, 0x60, 0x00, 0x00, 0x00}),
     std::nullopt,
     {}},
    {"framing 1 register read as the library frames it",
     Family::kVx441x,
     {{1, 0x1001, {1, 2, 3, 4}}},
     {0x04, 0x00, 0x04, 0x10, 0x01},
     Bytes{0x05, 1, 2, 3, 4, 0},
     {}},
    {"framing 1 EEPROM write as the library frames it: not answered",
     Family::kVx441x,
     {},
     {0x04, 0x60, 0x01, 0x12, 0x34, 0x5A},
     std::nullopt,
     {{0, 0x1234, {0x5A}}}},
    {"framing 1 register write of several bytes",
     Family::kVx447x,
     {},
     {0x04, 0x40, 0x03, 0x02, 0x00, 0xA, 0xB, 0xC},
     std::nullopt,
     {{1, 0x0200, {0xA, 0xB, 0xC}}}},
    {"framing 1 EEPROM read at 0x10000 and above",
     Family::kVx455x,
     {{0, 0x10010, {9, 8}}},
     {0x04, 0x30, 0x02, 0x00, 0x10},
     Bytes{0x05, 9, 8, 0},
     {}},
    {"framing 1 EEPROM addresses wrap at the EEPROM's size",
     Family::kVx441x,
     {{0, 0x0010, {0x33}}},
     {0x04, 0x30, 0x01, 0x00, 0x10},
     Bytes{0x05, 0x33},
     {},
     0x10000},
    {"framing 1 register space reaches 0x10000 and above",
     Family::kVx441x,
     {{1, 0x10005, {0x44}}},
     {0x04, 0x10, 0x01, 0x00, 0x05},
     Bytes{0x05, 0x44},
     {}},
    {"framing 1 memory type 3 register write (sub-function 2)",
     Family::kVx447x,
     {},
     {0x04, 0xD0, 0x00, 0x00, 0xAB, 0xCD},
     std::nullopt,
     {{3, 4, {0xAB, 0xCD}}}},
    {"framing 1 memory type 3 register read",
     Family::kVx447x,
     {{3, 4, {0xAB, 0xCD}}},
     {0x04, 0x90},
     Bytes{0x05, 0xAB, 0xCD, 0x00},
     {}},
    {"framing 1 memory type 4, sub-function 0: length 0 marks register framing",
     Family::kVx455x,
     {{4, 0, {0x12, 0x34}}},
     {0x04, 0x00},
     Bytes{0x05, 0x12, 0x34},
     {}},
    {"framing 1 memory type 4, sub-function 4 is no EEPROM request",
     Family::kVx455x,
     {{4, 8, {0x56, 0x78}}},
     {0x04, 0x20},
     Bytes{0x05, 0x56, 0x78},
     {}},
    {"framing 1 unused command bits: ignored",
     Family::kVx441x,
     {},
     {0x04, 0x01, 0x01, 0x00, 0x00},
     std::nullopt,
     {}},
    {"framing 1 length above 32: ignored",
     Family::kVx441x,
     {},
     {0x04, 0x00, 0x21, 0x00, 0x00},
     std::nullopt,
     {}},
    {"another report ID is left to the family's own firmware",
     Family::kVx441x,
     {},
     {0x06, 0x00, 0x01},
     std::nullopt,
     {}},
};

// Stores straight into the device's memory, past the firmware and its framing, so setting up a row
// leaves no reports behind. The bytes must fit between the address and the memory's end, as
// nothing here checks the range.
void Apply(sim::SimDevice& device, const Poke& poke) {
    auto memory = device.Memory(poke.memoryType);
    std::copy(poke.bytes.begin(), poke.bytes.end(), memory.begin() + poke.address);
}

// Takes just the length from the expected bytes and returns a copy, so that a mismatch prints both
// byte strings. The range must lie inside the memory.
Bytes Peek(sim::SimDevice& device, const Poke& poke) {
    auto memory = device.Memory(poke.memoryType).subspan(poke.address, poke.bytes.size());
    return Bytes(memory.begin(), memory.end());
}

TEST_F(SimMemoryFirmware, AnswersMemoryRequestsFromTheDevicesSide) {
    for (const Exchange& exchange : kExchanges) {
        SCOPED_TRACE(exchange.name);
        sim::PresetOptions options;
        // Size 0 must not reach the options, where it would replace the family's default.
        if (exchange.eepromSize != 0) {
            options.eepromSize = exchange.eepromSize;
        }
        // Plugging a preset also points the fixture's device at the new board, which the lines
        // below then set up and inspect.
        const auto id = PlugPreset(exchange.family, options);
        const auto caps = device->Interface(0).caps;
        for (const Poke& poke : exchange.before) {
            Apply(*device, poke);
        }

        Bytes request = exchange.request;
        // The report is filled up to the length the interface declares. The zeros go behind a
        // checksum already in place, and for a framing 1 row as short as 0x04 0x90 they supply the
        // length 0 that selects register framing.
        request.resize(caps.outputReportLength, 0);
        // The write has to complete even in rows without an answer: the firmware ignores a bad
        // request silently, it does not fail the transfer.
        ASSERT_EQ(Write(Open(id, HidAccess::kWrite), request), IoWait::kCompleted);

        if (exchange.answer.has_value()) {
            Bytes expected = *exchange.answer;
            // The padding makes the comparison cover the whole report, so stray bytes behind the
            // data fail the row.
            expected.resize(caps.inputReportLength, 0);
            EXPECT_EQ(Read(Open(id, HidAccess::kRead), caps.inputReportLength), expected);
        }
        // Checked after the read, this covers both kinds of row: no answer at all where none is
        // expected, and no second one where the first has been taken.
        EXPECT_EQ(device->QueuedInputReports(0), 0u);
        for (const Poke& poke : exchange.after) {
            EXPECT_EQ(Peek(*device, poke), poke.bytes) << "at " << poke.address;
        }
    }
}

TEST_F(SimMemoryFirmware, AWriteReadsBackWithoutTheWriteBitAndTheWireShowsEveryByte) {
    const auto id = PlugPreset(Family::kVx455x);
    const auto writer = Open(id, HidAccess::kWrite);
    const auto reader = Open(id, HidAccess::kRead);
    // 0x60 is the write bit 0x40 plus the EEPROM bit 0x20; the read back keeps 0x20, the length 2
    // and the address 0x0040, and drops only 0x40.
    const Bytes write = Padded({0x04, 0x60, 0x02, 0x00, 0x40, 0xDE, 0xAD}, 37);
    const Bytes readBack = Padded({0x04, 0x20, 0x02, 0x00, 0x40}, 37);

    ASSERT_EQ(Write(writer, write), IoWait::kCompleted);
    ASSERT_EQ(Write(writer, readBack), IoWait::kCompleted);
    // A framing 1 write is not answered, so the first report in the queue already belongs to the
    // read back.
    EXPECT_EQ(Read(reader, 33), Padded({0x05, 0xDE, 0xAD}, 33));

    using sim::ReportDirection;
    // The recording holds whole reports, padding included, in the order they crossed the wire:
    // both requests, then the single answer.
    EXPECT_EQ(device->Recording(),
              (std::vector<sim::RecordedReport>{
                  {ReportDirection::kOut, 0, write, true},
                  {ReportDirection::kOut, 0, readBack, true},
                  {ReportDirection::kIn, 0, Padded({0x05, 0xDE, 0xAD}, 33), true}}));
    device->ClearRecording();
    EXPECT_TRUE(device->Recording().empty());
}

TEST_F(SimMemoryFirmware, PresetsHoldAValidEepromHeaderAndTheFirmwaresRecords) {
    PlugPreset(Family::kVx441x);
    EXPECT_EQ(device->Memory(0).size(), 0x20000u);
    EXPECT_EQ(device->Memory(0)[0], 0x4C);
    EXPECT_EQ(device->Memory(0)[1], 9);  // 2^(9 + 8) bytes
    EXPECT_EQ(device->Memory(0)[2], 0xFF);
    EXPECT_EQ(device->Memory(0)[41], 'S');
    EXPECT_EQ(device->Memory(0)[42], 3);
    EXPECT_EQ(device->Memory(0)[0x20], 0x60);  // the firmware information pointer
    EXPECT_EQ(device->Memory(0)[56], 0xA0);    // the serial number's descriptor
    // The descriptor's length byte: two header bytes plus seven characters of two bytes, 16 in
    // all. The characters therefore start at 0xA2.
    EXPECT_EQ(device->Memory(0)[0xA0], 2 + 2 * 7);
    EXPECT_EQ(device->Memory(0)[0xA2], 'S');
    EXPECT_EQ(device->Memory(1)[0x1293], 9);
    EXPECT_EQ(device->Memory(1)[0x1001], 0x15);

    sim::PresetOptions options;
    options.eepromSize = 0x400;
    PlugPreset(Family::kVx3140, options);
    EXPECT_EQ(device->Memory(0).size(), 0x400u);
    // The size code follows the chosen size, not the family: 2^(2 + 8) is 0x400.
    EXPECT_EQ(device->Memory(0)[1], 2);
}

// The firmware copies the serial number from the EEPROM's descriptor when it starts: a new
// descriptor written into the EEPROM changes string 3 only once the device starts again, after
// its software reset or when it is plugged in again.
TEST_F(SimMemoryFirmware, TheSerialNumberIsTheOneTheEepromHeldAtTheStart) {
    // "XY" over the first two characters of the preset's "SIM0001" at 0xA2.
    const Bytes kFirstChars{'X', 0, 'Y', 0};
    // One family with its way of writing the EEPROM and its way of starting again.
    struct Case {
        const char* name;
        Family family;
        std::vector<Bytes> writes;   // the new characters, as the family frames the writes
        std::optional<Bytes> reset;  // the request that resets the chip; none: plugged again
    };
    // A framing 0 EEPROM write carries one data byte, so the four bytes need four requests, to
    // 0xA2 up to 0xA5, each with its own checksum.
    std::vector<Bytes> framing0;
    for (std::size_t i = 0; i < kFirstChars.size(); ++i) {
        framing0.push_back(
            WithChecksum({0x08, 0xA0, static_cast<std::uint8_t>(0xA2 + i), 0x00, kFirstChars[i]}));
    }
    const Case cases[] = {
        {"VX441x, reset",
         Family::kVx441x,
         {Padded({0x04, 0x60, 0x04, 0x00, 0xA2, 'X', 0, 'Y', 0}, 37)},
         Padded({0x04, 0x40, 0x01, 0x04, 0x00, 0x42}, 37)},
        {"VX455x, plugged again",
         Family::kVx455x,
         {Padded({0x04, 0x60, 0x04, 0x00, 0xA2, 'X', 0, 'Y', 0}, 37)},
         std::nullopt},
        {"VX446x, plugged again", Family::kVx446x, framing0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimHidSystem::DeviceId id = PlugPreset(c.family);
        // Opens a new handle on every call, so the same lambda still works after the device was
        // unplugged and plugged in again. The zeroed buffer ends the string for the conversion.
        const auto serial = [&] {
            std::array<char16_t, 64> text{};
            EXPECT_TRUE(Hid().GetString(Open(id, HidAccess::kQuery),
                                        platform::HidString::kSerialNumber, 0, text));
            return std::u16string(text.data());
        };
        EXPECT_EQ(serial(), u"SIM0001");
        const auto writer = Open(id, HidAccess::kWrite);
        for (const Bytes& write : c.writes) {
            ASSERT_EQ(Write(writer, write), IoWait::kCompleted);
        }
        // The EEPROM already holds the new characters while the string read next is still the old
        // one; the two checks together show that the device serves a copy.
        EXPECT_EQ(Bytes(device->Memory(0).begin() + 0xA2, device->Memory(0).begin() + 0xA6),
                  kFirstChars);
        EXPECT_EQ(serial(), u"SIM0001");
        if (c.reset.has_value()) {
            ASSERT_EQ(Write(writer, *c.reset), IoWait::kCompleted);
        } else {
            ASSERT_TRUE(system.Unplug(id));
            ASSERT_TRUE(system.Replug(id));
        }
        // A software reset must leave the device on the bus, or return it there, without the test
        // plugging it in.
        EXPECT_TRUE(system.IsPlugged(id));
        EXPECT_EQ(serial(), u"XYM0001");
    }

    // The VX3140 (whose own firmware cannot write its EEPROM) starts from it alike.
    const sim::SimHidSystem::DeviceId id = PlugPreset(Family::kVx3140);
    // Written directly into the memory, since no request of this family could do it.
    std::copy(kFirstChars.begin(), kFirstChars.end(), device->Memory(0).begin() + 0xA2);
    EXPECT_EQ(device->IndexedString(3), u"SIM0001");
    ASSERT_TRUE(system.Unplug(id));
    ASSERT_TRUE(system.Replug(id));
    EXPECT_EQ(device->IndexedString(3), u"XYM0001");
}

// The file is the memory: a write through the transport is in the file at once, while the
// device is still on the bus (a program killed now leaves it there), and the next device that
// takes the file starts from it.
TEST_F(SimMemoryFirmware, AnAttachedFileTakesEveryWriteAtOnce) {
    TempFile file("", ".eeprom");
    // The temporary file exists at first; with it removed, attaching has to create the file and
    // fill it from the board.
    std::filesystem::remove(file.Path());
    auto first = sim::MakePresetDevice(Family::kVx446x);
    const auto attached = first->AttachMemoryFile(0, file.Path());
    ASSERT_TRUE(attached.Ok()) << attached.ErrorMessage();
    const Bytes made = FileBytes(file.Path());
    ASSERT_EQ(made.size(), 0x2000u);
    EXPECT_EQ(made[0], 0x4C);  // made from the board's contents

    const auto id = system.Plug(first);
    // 0xA0 is write plus EEPROM with high address bits 0, so this stores 0x99 at EEPROM address 7.
    ASSERT_EQ(Write(Open(id, HidAccess::kWrite), WithChecksum({0x08, 0xA0, 0x07, 0x00, 0x99})),
              IoWait::kCompleted);
    Bytes expected = made;
    expected[7] = 0x99;
    // Comparing the whole file shows that the one byte changed and its neighbours did not.
    EXPECT_EQ(FileBytes(file.Path()), expected);

    auto second = sim::MakePresetDevice(Family::kVx446x);
    ASSERT_TRUE(second->AttachMemoryFile(0, file.Path()).Ok());
    // An existing file of the right size wins over the preset's contents, the reverse of the first
    // attach.
    EXPECT_EQ(second->Memory(0)[7], 0x99);
    // The first device was never unplugged, so the byte cannot have reached the file through a
    // flush on removal.
    EXPECT_TRUE(system.IsPlugged(id));
}

#ifndef _WIN32  // named pipes and symbolic links are POSIX files
// A path that cannot hold the memory is refused at once (a FIFO without waiting for a writer),
// and what stands there is left as it was.
TEST_F(SimMemoryFirmware, AMemoryFileMustBeARegularFileOfTheMemorysSize) {
    TempFile file("", ".eeprom");
    const std::filesystem::path path = file.Path();
    const std::string quoted = "\"" + path.string() + "\"";
    // Opening for output truncates, so the file ends up with exactly the given size. The filler
    // 'A' differs from the EEPROM's first byte 0x4C, which makes an overwritten file visible.
    const auto writeFile = [&](std::size_t size) {
        std::ofstream(path, std::ios::binary) << std::string(size, 'A');
    };
    // What to put at the path, and the exact refusal expected. The 8192 in the messages is the
    // 0x2000 bytes of the VX446x EEPROM.
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string message;
    };
    const Case cases[] = {
        {"a shorter file", [&] { writeFile(100); }, quoted + " holds 100 bytes, the EEPROM 8192"},
        {"an empty file", [&] { writeFile(0); }, quoted + " holds 0 bytes, the EEPROM 8192"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         quoted + " is a named pipe, not a regular file"},
        {"a directory", [&] { std::filesystem::create_directory(path); },
         quoted + " is a directory, not a regular file"},
        {"a symbolic link", [&] { std::filesystem::create_symlink("/dev/null", path); },
         quoted + " is a symbolic link, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The path must be free first: making a FIFO, directory or link fails where the temporary
        // file still stands.
        std::filesystem::remove(path);
        c.make();
        // symlink_status does not follow the link, so the link itself is compared afterwards and
        // not its target.
        const auto type = std::filesystem::symlink_status(path).type();
        // Only a regular file is read: opening the FIFO here would block for want of a writer.
        const Bytes before =
            type == std::filesystem::file_type::regular ? FileBytes(path) : Bytes{};
        auto board = sim::MakePresetDevice(Family::kVx446x);
        EXPECT_EQ(board->AttachMemoryFile(0, path).ErrorMessage(), c.message);
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), type);
        if (type == std::filesystem::file_type::regular) {
            EXPECT_EQ(FileBytes(path), before);
        }
        // A refused file leaves the board with its own contents, not with part of the file's.
        EXPECT_EQ(board->Memory(0)[0], 0x4C);
        // After the last case the path is empty again, which the final check relies on.
        std::filesystem::remove(path);
    }

    sim::SimDevice bare(sim::UsbStrings{}, {});
    EXPECT_EQ(bare.AttachMemoryFile(0, path).ErrorMessage(), "the device has no EEPROM");
    auto board = sim::MakePresetDevice(Family::kVx446x);
    EXPECT_EQ(board->AttachMemoryFile(1, path).ErrorMessage(),
              "the device's register space cannot be kept in a file");
    // A missing file is normally created on attaching, so this shows that both refusals come
    // before anything is made at the path.
    EXPECT_FALSE(std::filesystem::exists(path));
}
#endif

}  // namespace
