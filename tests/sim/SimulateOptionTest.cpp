// SPDX-License-Identifier: MIT
#include <filesystem>
#include <functional>
#include <string>

#include "sim/SimulateOption.h"
#include "sim/Vx6620Firmware.h"
#include "tests/sim/SimTestSupport.h"
#include "tests/support/TempFile.h"

namespace {

using namespace simtest;
using sim::Family;

// Checks how the --simulate text becomes devices, in two stages. ParseSimulateOption splits the
// text at plus signs into devices and at commas into settings, and rejects what the text alone
// shows to be wrong. PlugSimulatedDevices then builds the devices and rejects what appears only at
// that point, such as a memory file of the wrong size. Two tables cover the parser; the tests
// after them plug the result. The memory-file tests create one system after another in separate
// blocks, each block standing for one program run, so that a file is released before the next run
// opens it.
struct GoodText {
    const char* text;
    std::function<void(const std::vector<sim::DeviceSetup>&)> check;
};

// An assertion that fails inside a check leaves only that check, so the size test at its start
// protects the indexing after it.
const GoodText kGoodTexts[] = {
    {"vx441x",
     [](const auto& devices) {
         ASSERT_EQ(devices.size(), 1u);
         EXPECT_EQ(devices[0].family, Family::kVx441x);
         // A setting that was not given stays unset instead of taking a default value here, so
         // later code can tell the two apart.
         EXPECT_FALSE(devices[0].options.productId.has_value());
     }},
    {"vx441x,pid=0x0010,serial=ABC,nosignature+vx3140",
     [](const auto& devices) {
         ASSERT_EQ(devices.size(), 2u);
         // Settings belong to the device they follow: the plus sign ends the first list, and the
         // vx3140 after it starts with none.
         EXPECT_EQ(devices[0].options.productId, 0x0010);
         EXPECT_EQ(devices[0].options.serialNumber, u"ABC");
         EXPECT_TRUE(devices[0].options.noSignature);
         EXPECT_EQ(devices[1].family, Family::kVx3140);
     }},
    {"vx447x,signature=MORQ_X1,eeprom=65536,extra=vendor,extra=unmatched",
     [](const auto& devices) {
         EXPECT_EQ(devices[0].options.signature, u"MORQ_X1");
         EXPECT_EQ(devices[0].options.eepromSize, 65536u);
         // Unlike pid, extra may be repeated, and the order is kept because it decides the
         // interface indices.
         EXPECT_EQ(devices[0].options.extraInterfaces,
                   (std::vector{sim::ExtraInterface::kVendor, sim::ExtraInterface::kUnmatched}));
     }},
    {" VX455X , vid=4617 , version=0x0203, foreign=3, latency=250 ",
     [](const auto& devices) {
         // Family names ignore case, and blanks around names, values and separators are dropped.
         EXPECT_EQ(devices[0].family, Family::kVx455x);
         // Numbers may be decimal or hexadecimal: 4617 is 0x1209.
         EXPECT_EQ(devices[0].options.vendorId, 0x1209);
         EXPECT_EQ(devices[0].options.version, 0x0203);
         EXPECT_EQ(devices[0].options.foreignReportsBeforeAnswer, 3u);
         // The bare number counts microseconds here, while late-answer below counts milliseconds.
         EXPECT_EQ(devices[0].options.latency, 250us);
     }},
    {"vx446x,product=Désk Ünit \xF0\x9F\x8E\xA7,manufacturer=ACME,eeprom-file=/tmp/a b.bin",
     [](const auto& devices) {
         // The text is read as UTF-8 and stored as UTF-16, so the last character turns from four
         // bytes into two units. Blanks inside a value are kept, also in the file path.
         EXPECT_EQ(devices[0].options.product, u"Désk Ünit \U0001F3A7");
         EXPECT_EQ(devices[0].options.manufacturer, u"ACME");
         EXPECT_EQ(devices[0].eepromFile, std::filesystem::path("/tmp/a b.bin"));
     }},
    {"vx455x,eeprom=absent,eeprom=4096,size-code=9,serial-langid",
     [](const auto& devices) {
         // The eeprom setting takes either a state or a size. The two are stored separately, so
         // giving one of each is not a repetition.
         EXPECT_EQ(devices[0].options.eepromState, sim::EepromState::kAbsent);
         EXPECT_EQ(devices[0].options.eepromSize, 4096u);
         EXPECT_EQ(devices[0].options.firmwareSizeCode, 9);
         EXPECT_TRUE(devices[0].options.serialLangId);
         // The setting does not fill in a serial number; it stays unset and the flag alone marks
         // the board.
         EXPECT_FALSE(devices[0].options.serialNumber.has_value());
     }},
    {"vx447x,firmware=00.07+vx441x,revision=2,unplug-after=40,drop-answer=2,fail-write=1",
     [](const auto& devices) {
         EXPECT_EQ(devices[0].options.firmware, "00.07");
         EXPECT_EQ(devices[1].options.revision, 2);
         EXPECT_EQ(devices[1].faults.unplugAfter, 40u);
         // A count without @K gets 0 as its second number, so drop-answer=2 gives {2, 0}.
         EXPECT_EQ(devices[1].faults.dropAnswers, (sim::CountedFault{2, 0}));
         EXPECT_EQ(devices[1].faults.failWrites, (sim::CountedFault{1, 0}));
         // Faults are kept per device: those given after the plus sign must not reach the first
         // one.
         EXPECT_FALSE(devices[0].faults.unplugAfter.has_value());
         EXPECT_FALSE(devices[1].faults.noAccess);
         EXPECT_FALSE(devices[1].faults.lateAnswer.has_value());
         EXPECT_FALSE(devices[1].faults.noise.has_value());
     }},
    {"vx441x,drop-answer=3@120,fail-write=1 @ 0,late-answer=150@40",
     [](const auto& devices) {
         const sim::DeviceFaults& f = devices[0].faults;
         EXPECT_EQ(f.dropAnswers, (sim::CountedFault{3, 120}));
         // Blanks around the @ are accepted, and writing @ 0 gives the same result as leaving it
         // out.
         EXPECT_EQ(f.failWrites, (sim::CountedFault{1, 0}));
         // With @K the delay becomes a fault of its own and the general answer delay stays 0; the
         // next entry shows the opposite case.
         EXPECT_EQ(f.lateAnswer, (sim::LateAnswer{150ms, 40}));
         EXPECT_EQ(devices[0].options.answerDelay, 0ms);
     }},
    {"vx441x,late-answer=250,noise=0.001,seed=0xFFFFFFFFFFFFFFFF",
     [](const auto& devices) {
         const sim::DeviceFaults& f = devices[0].faults;
         // Without @K the same setting fills the general answer delay and leaves the fault unset.
         EXPECT_EQ(devices[0].options.answerDelay, 250ms);
         EXPECT_FALSE(f.lateAnswer.has_value());
         // Compared exactly, so the parser must arrive at the same double as the compiler does for
         // this literal.
         EXPECT_EQ(f.noise, 0.001);
         // The largest 64-bit value, which a parser going through a signed or narrower type would
         // refuse or change.
         EXPECT_EQ(f.seed, 0xFFFFFFFFFFFFFFFFu);
     }},
    {"vx6620,noise=1+vx3140,noise=0+vx455x,noise=.25,seed=9",
     [](const auto& devices) {
         EXPECT_EQ(devices[0].faults.noise, 1.0);
         EXPECT_FALSE(devices[0].faults.seed.has_value());
         // Both ends of the range are allowed, and noise=0 is stored as 0.0, which is not the same
         // as no noise setting.
         EXPECT_EQ(devices[1].faults.noise, 0.0);
         EXPECT_EQ(devices[2].faults.noise, 0.25);
         EXPECT_EQ(devices[2].faults.seed, 9u);
     }},
    {"vx441x,no-access", [](const auto& devices) { EXPECT_TRUE(devices[0].faults.noAccess); }},
    {"vx3140,loader=no-size,scratch=stuck+vx3140,loader=stuck",
     [](const auto& devices) {
         EXPECT_EQ(devices[0].options.loaderFault, sim::LoaderFault::kNoSize);
         EXPECT_TRUE(devices[0].options.scratchStuck);
         // The word stuck means a loader that never starts; no-size is the other fault this
         // setting knows.
         EXPECT_EQ(devices[1].options.loaderFault, sim::LoaderFault::kNeverStarts);
     }},
    {"vx6620+vx6620",
     [](const auto& devices) {
         ASSERT_EQ(devices.size(), 2u);
         EXPECT_EQ(devices[1].family, Family::kVx6620);
         EXPECT_FALSE(devices[1].flashFile.has_value());
     }},
    {"vx6620,flash=/tmp/f.bin,flash-size=0x100000,reply-polls=3,tunnel-max=1024,erase-fail=7,"
     "jedec=0x1440C8,spimem=absent,firmware=3.4.0.12",
     [](const auto& devices) {
         const sim::PresetOptions& o = devices[0].options;
         // Parsing only stores the path. The file is neither opened nor required to exist until
         // the device is plugged.
         EXPECT_EQ(devices[0].flashFile, std::filesystem::path("/tmp/f.bin"));
         EXPECT_EQ(o.flashSize, 0x100000u);
         EXPECT_EQ(o.replyPolls, 3u);
         EXPECT_EQ(o.maxTunnelBuffer, 1024u);
         EXPECT_EQ(o.failingEraseBlock, 7u);
         EXPECT_EQ(o.jedecId, 0x1440C8u);
         EXPECT_TRUE(o.noSpiMemory);
         // For this family the firmware setting is read as four numbers, not kept as text as for
         // vx447x, so the text field below stays unset.
         EXPECT_EQ(o.firmwareVersion, (sim::FirmwareVersion{3, 4, 0, 12}));
         EXPECT_FALSE(o.firmware.has_value());
     }},
    {"vx6620",
     [](const auto& devices) {
         const sim::PresetOptions& o = devices[0].options;
         // The baseline for the next two entries: without codec settings all flags are off and all
         // optional values unset.
         EXPECT_FALSE(o.noI2c);
         EXPECT_FALSE(o.codecAddress.has_value());
         EXPECT_FALSE(o.noCodec);
         EXPECT_FALSE(o.codecWrongId);
         EXPECT_FALSE(o.codecBusyPolls.has_value());
         EXPECT_FALSE(o.codecStuckBusy);
         EXPECT_FALSE(o.protectAfterCommits.has_value());
         EXPECT_FALSE(devices[0].codecEepromFile.has_value());
     }},
    {"vx6620,i2c=absent,codec=0x54,codec-id=wrong,codec-busy=stuck,protect-after=3,"
     "codec-eeprom-file=/tmp/c.bin",
     [](const auto& devices) {
         const sim::PresetOptions& o = devices[0].options;
         EXPECT_TRUE(o.noI2c);
         EXPECT_EQ(o.codecAddress, 0x54);
         EXPECT_FALSE(o.noCodec);
         // The word wrong sets a flag only; there is no setting for a particular ID.
         EXPECT_TRUE(o.codecWrongId);
         EXPECT_TRUE(o.codecStuckBusy);
         EXPECT_EQ(o.protectAfterCommits, 3u);
         EXPECT_EQ(devices[0].codecEepromFile, std::filesystem::path("/tmp/c.bin"));
     }},
    {"vx6620,codec=none,codec-busy=5,protect-after=0+vx6620,codec=0x14",
     [](const auto& devices) {
         // The word none takes the place of an address, so it sets a flag and does not end up as
         // address 0, which is out of range.
         EXPECT_TRUE(devices[0].options.noCodec);
         // A number sets the count of busy polls, the word stuck sets the flag instead; only one
         // of the two is filled.
         EXPECT_EQ(devices[0].options.codecBusyPolls, 5u);
         EXPECT_FALSE(devices[0].options.codecStuckBusy);
         // Zero is a real setting here and must not be taken for an unset one.
         EXPECT_EQ(devices[0].options.protectAfterCommits, 0u);
         EXPECT_EQ(devices[1].options.codecAddress, 0x14);
     }},
};

TEST(SimSimulateOption, ReadsGoodDeviceLists) {
    for (const GoodText& setup : kGoodTexts) {
        SCOPED_TRACE(setup.text);
        const auto parsed = sim::ParseSimulateOption(setup.text);
        // Stops the whole test, because Value may be used only after a successful parse.
        ASSERT_TRUE(parsed.Ok()) << parsed.ErrorMessage();
        setup.check(parsed.Value());
    }
}

TEST(SimSimulateOption, RejectsBadTextsWithAClearMessage) {
    // The messages are compared in full, so rewording one in the parser means changing it here.
    // Limits are probed just outside: 127 characters against 126, and pid 0x10000 against 65535.
    // The text with \xC3 ends after the first byte of a two-byte UTF-8 character. An empty message
    // marks a text that parses and is refused only when plugged.
    const std::pair<std::string, std::string> kBadTexts[] = {
        {"", "no simulated device given"},
        {"vx9999",
         "unknown device family \"vx9999\" (known: vx3140, vx441x, vx447x, vx446x, vx455x, "
         "vx6620)"},
        {"vx441x++vx3140", "a device is missing (empty text between '+' signs)"},
        {",pid=1", "a device is missing (empty text between '+' signs)"},
        {"vx441x,colour=red", "unknown setting \"colour\" for vx441x"},
        {"vx441x,pid", "missing value for pid"},
        {"vx441x,serial=", "missing value for serial"},
        {"vx441x,pid=0xZZ", "bad number \"0xZZ\" for pid"},
        {"vx441x,pid=-1", "bad number \"-1\" for pid"},
        {"vx441x,pid=0x10000", "pid 0x10000 is out of range (0 to 65535)"},
        {"vx441x,pid=1,pid=2", "pid is given twice"},
        {"vx441x,nosignature=yes", "nosignature takes no value"},
        {"vx441x,nosignature,signature=PELO_1", "signature and nosignature exclude each other"},
        {"vx441x,serial-langid,serial=AB", "serial and serial-langid exclude each other"},
        {"vx441x,serial-langid=1", "serial-langid takes no value"},
        {"vx441x,eeprom=1000", "eeprom must be a power of two, not 1000"},
        {"vx441x,eeprom=128", "eeprom 128 is out of range (256 to 1048576)"},
        {"vx6620,eeprom=8192", "vx6620 has no EEPROM"},
        {"vx6620,eeprom-file=x.bin", "vx6620 has no EEPROM"},
        {"vx441x,extra=mouse", "extra must be vendor or unmatched, not \"mouse\""},
        {"vx441x,latency=20000000", "latency 20000000 is out of range (0 to 10000000)"},
        {"vx441x,product=\xC3", "the text for product is not valid UTF-8"},
        {"vx441x,serial=" + std::string(127, 'A'), "serial is longer than 126 characters"},
        {"vx447x,firmware=00.08",
         "vx447x firmware must be one of 00.16, 00.15, 00.07, 00.06, not \"00.08\""},
        {"vx3140,firmware=00.15", "vx3140 has no firmware setting"},
        {"vx447x,revision=2", "vx447x has no revision setting"},
        {"vx441x,unplug-after=x", "bad number \"x\" for unplug-after"},
        {"vx441x,drop-answer=2@", "drop-answer must read N or N@K, not \"2@\""},
        {"vx441x,drop-answer=@5", "drop-answer must read N or N@K, not \"@5\""},
        {"vx441x,drop-answer=2@x", "bad number \"x\" for drop-answer"},
        {"vx441x,fail-write=1@2@3", "bad number \"2@3\" for fail-write"},
        {"vx441x,fail-write=1@2000000000",
         "fail-write 2000000000 is out of range (0 to 1000000000)"},
        {"vx441x,late-answer=100@", "late-answer must read N or N@K, not \"100@\""},
        {"vx441x,late-answer=70000@1", "late-answer 70000 is out of range (0 to 60000)"},
        {"vx441x,late-answer=10,late-answer=20@5", "late-answer is given twice"},
        {"vx441x,noise=2", "noise 2 is out of range (0 to 1)"},
        {"vx441x,noise=-0.1", "bad probability \"-0.1\" for noise (a number from 0 to 1)"},
        {"vx441x,noise=1%", "bad probability \"1%\" for noise (a number from 0 to 1)"},
        {"vx441x,noise=nan", "bad probability \"nan\" for noise (a number from 0 to 1)"},
        {"vx441x,noise=0x1", "bad probability \"0x1\" for noise (a number from 0 to 1)"},
        {"vx441x,seed=5", "seed goes with noise"},
        {"vx441x,noise=0.1,seed=-1", "bad number \"-1\" for seed"},
        {"vx441x,loader=stuck", "vx441x has no loader setting"},
        {"vx3140,loader=late", "loader must be stuck or no-size, not \"late\""},
        {"vx3140,scratch=clear", "scratch must be stuck, not \"clear\""},
        {"vx441x,flash=f.bin", "vx441x has no flash setting"},
        {"vx3140,reply-polls=1", "vx3140 has no reply-polls setting"},
        {"vx447x,spimem=absent", "vx447x has no spimem setting"},
        {"vx6620,flash-size=1000", "flash-size 1000 is out of range (65536 to 16777216)"},
        {"vx6620,flash-size=0x30000", "flash-size must be a power of two, not 0x30000"},
        {"vx6620,spimem=present", "spimem must be absent, not \"present\""},
        {"vx6620,firmware=3.2", "vx6620 firmware must read like 3.2.0.1, not \"3.2\""},
        {"vx6620,firmware=3.2.0.1.5", "vx6620 firmware must read like 3.2.0.1, not \"3.2.0.1.5\""},
        {"vx6620,jedec=0x1000000", "jedec 0x1000000 is out of range (0 to 16777215)"},
        {"vx6620,erase-fail=4096", "erase-fail 4096 is out of range (0 to 4095)"},
        {"vx6620,tunnel-max=x", "bad number \"x\" for tunnel-max"},
        {"vx6620,revision=2", "vx6620 has no EEPROM"},
        {"vx441x,codec=0x54", "vx441x has no codec setting"},
        {"vx3140,protect-after=1", "vx3140 has no protect-after setting"},
        {"vx455x,i2c=absent", "vx455x has no i2c setting"},
        {"vx6620,codec=0x80", "codec 0x80 is out of range (1 to 127)"},
        {"vx6620,codec=0", "codec 0 is out of range (1 to 127)"},
        {"vx6620,codec=somewhere", "codec must be an I2C address or none, not \"somewhere\""},
        {"vx6620,codec=none,codec=0x14", "codec is given twice"},
        {"vx6620,codec-id=right", "codec-id must be wrong, not \"right\""},
        {"vx6620,codec-busy=slow", "codec-busy must be a number of polls or stuck, not \"slow\""},
        {"vx6620,codec-busy=2000000", "codec-busy 2000000 is out of range (0 to 1000000)"},
        {"vx6620,i2c=present", "i2c must be absent, not \"present\""},
        {"vx6620,protect-after=x", "bad number \"x\" for protect-after"},
        {"vx6620,codec-eeprom-file=", "missing value for codec-eeprom-file"},
        {"vx441x,arrive=-5", "bad number \"-5\" for arrive"},
        {"vx441x,leave=86400001", "leave 86400001 is out of range (0 to 86400000)"},
        {"vx441x,repeat=0", "repeat 0 is out of range (1 to 10000)"},
        {"vx441x,repeat=2,eeprom-file=e.bin",
         "repeat cannot be combined with a memory file (the copies would share it)"},
        {"vx441x,serial=" + std::string(120, 'A') + "999999,repeat=2",
         ""},  // parsed; refused when the copies are built (below)
    };
    for (const auto& [text, message] : kBadTexts) {
        SCOPED_TRACE(text);
        const auto parsed = sim::ParseSimulateOption(text);
        // 120 letters and six digits make exactly 126 characters, so the parser accepts the text.
        // The second copy counts 999999 up to 1000000, which gives 127 and is one too many.
        if (message.empty()) {
            ASSERT_TRUE(parsed.Ok()) << parsed.ErrorMessage();
            sim::SimHidSystem system;
            sim::PlugSchedule schedule(system);
            // A schedule is passed because timed settings such as arrive are refused without one,
            // with a different message.
            EXPECT_EQ(sim::PlugSimulatedDevices(system, parsed.Value(), &schedule).ErrorMessage(),
                      "the copies' serial numbers grow longer than 126 characters");
            continue;
        }
        EXPECT_FALSE(parsed.Ok());
        EXPECT_EQ(parsed.ErrorMessage(), message);
    }
}

TEST(SimSimulateOption, PlugsTheDevicesWithNumberedSerialsAndTheirEepromFiles) {
    TempFile file("", ".eeprom");
    // Only the unique name is wanted: the file must be absent so that plugging has to create it.
    std::filesystem::remove(file.Path());
    const auto parsed = sim::ParseSimulateOption(
        "vx441x,eeprom=4096,eeprom-file=" + file.Path().string() + "+vx3140,serial=XY");
    ASSERT_TRUE(parsed.Ok()) << parsed.ErrorMessage();

    {
        sim::SimHidSystem system;
        const auto outcome = sim::PlugSimulatedDevices(system, parsed.Value());
        ASSERT_TRUE(outcome.Ok()) << outcome.ErrorMessage();
        const auto& ids = outcome.Value();
        ASSERT_EQ(ids.size(), 2u);
        // The first device has no serial setting and gets one from its place in the list; the
        // second keeps the one it was given.
        EXPECT_EQ(system.Device(ids[0])->Strings().serialNumber, u"SIM0001");
        EXPECT_EQ(system.Device(ids[1])->Strings().serialNumber, u"XY");
        // The new file gets the size from the eeprom setting, 4096 bytes.
        EXPECT_EQ(std::filesystem::file_size(file.Path()), 4096u);
    }

    // Shortened once no device holds it (Windows refuses to shorten a mapped file).
    std::filesystem::resize_file(file.Path(), 100);
    sim::SimHidSystem other;
    // The parsed list is used a second time. The file now exists, so its size is compared with the
    // setting, and a difference is an error instead of a reason to resize it.
    const auto refused = sim::PlugSimulatedDevices(other, parsed.Value());
    EXPECT_EQ(refused.ErrorMessage(),
              "eeprom-file: \"" + file.Path().string() + "\" holds 100 bytes, the EEPROM 4096");
    std::vector<std::string> paths;
    other.EnumerateInterfaces(paths);
    // The unfit file of the first device keeps the entire list off the bus, including the vx3140,
    // which has no file.
    EXPECT_TRUE(paths.empty());
}

// The flash file is made from the preset when it is missing, sets the flash size when it
// exists, and takes the flash back when the device leaves the bus and when the program ends.
TEST(SimSimulateOption, AFlashFileKeepsTheFlashAcrossRuns) {
    TempFile file("", ".flash");
    std::filesystem::remove(file.Path());
    const std::string path = file.Path().string();
    const auto plug = [](sim::SimHidSystem& system, const std::string& text) {
        const auto parsed = sim::ParseSimulateOption(text);
        // The lambda returns a value, so the fatal ASSERT form, which needs a void function,
        // cannot be used here.
        EXPECT_TRUE(parsed.Ok()) << parsed.ErrorMessage();
        return sim::PlugSimulatedDevices(system, parsed.Value());
    };
    {
        sim::SimHidSystem system;
        const auto ids = plug(system, "vx6620,flash-size=0x100000,flash=" + path);
        ASSERT_TRUE(ids.Ok()) << ids.ErrorMessage();
        // With no file present, flash-size decides how large the new one becomes.
        EXPECT_EQ(std::filesystem::file_size(file.Path()), 0x100000u);
        system.Device(ids.Value()[0])->Memory(0)[0x5000] = 0x12;
        // The first of two ways to save: the byte written above must reach the file when the
        // device leaves the bus.
        system.Unplug(ids.Value()[0]);
    }
    {
        sim::SimHidSystem system;
        // No flash-size this time, so the 0x100000 expected below can only come from the file.
        const auto ids = plug(system, "vx6620,flash=" + path);
        ASSERT_TRUE(ids.Ok()) << ids.ErrorMessage();
        // This is a view of the device's memory and not a copy; the assignment at the end of the
        // block changes the flash itself.
        const auto flash = system.Device(ids.Value()[0])->Memory(0);
        EXPECT_EQ(flash.size(), 0x100000u);
        EXPECT_EQ(flash[0x5000], 0x12);
        // The second way to save: nothing is unplugged, so the byte has to be written back when
        // the system is destroyed at the end of the block.
        flash[0x5001] = 0x34;
    }
    {
        sim::SimHidSystem system;
        const auto ids = plug(system, "vx6620,flash=" + path);
        ASSERT_TRUE(ids.Ok()) << ids.ErrorMessage();
        EXPECT_EQ(system.Device(ids.Value()[0])->Memory(0)[0x5001], 0x34);
    }
    sim::SimHidSystem system;
    // The file holds 0x100000 = 1048576 bytes and the setting asks for 0x400000 = 4194304. A given
    // size must match an existing file exactly.
    EXPECT_EQ(plug(system, "vx6620,flash-size=0x400000,flash=" + path).ErrorMessage(),
              "flash: \"" + path + "\" holds 1048576 bytes, flash-size says 4194304");
    // Without flash-size the size of the file has to be valid by itself, which 100 bytes are not.
    std::filesystem::resize_file(file.Path(), 100);
    EXPECT_EQ(plug(system, "vx6620,flash=" + path).ErrorMessage(),
              "flash: \"" + path + "\" holds 100 bytes, not a power of two from 65536 to 16777216");
    std::vector<std::string> paths;
    system.EnumerateInterfaces(paths);
    // Both refusals used this system, and neither may leave a device behind.
    EXPECT_TRUE(paths.empty());
}

// The codec's EEPROM file works as the flash file does; without a codec there is none to keep.
TEST(SimSimulateOption, ACodecEepromFileKeepsTheCodecsEepromAcrossRuns) {
    TempFile file("", ".codec");
    std::filesystem::remove(file.Path());
    const std::string path = file.Path().string();
    const auto plug = [](sim::SimHidSystem& system, const std::string& text) {
        const auto parsed = sim::ParseSimulateOption(text);
        EXPECT_TRUE(parsed.Ok()) << parsed.ErrorMessage();
        return sim::PlugSimulatedDevices(system, parsed.Value());
    };
    {
        sim::SimHidSystem system;
        const auto ids = plug(system, "vx6620,codec-eeprom-file=" + path);
        ASSERT_TRUE(ids.Ok()) << ids.ErrorMessage();
        // The codec's EEPROM has a fixed size here, 0x20000 = 131072 bytes, the number in the last
        // message of this test.
        EXPECT_EQ(std::filesystem::file_size(file.Path()), 0x20000u);
        // The system hands out the general device type. The codec is reached only through the
        // firmware class, so the cast also proves which class was plugged.
        const auto codec =
            std::dynamic_pointer_cast<sim::Vx6620Firmware>(system.Device(ids.Value()[0]));
        ASSERT_NE(codec, nullptr);
        // A new file is filled from the preset's EEPROM content and not left blank.
        EXPECT_EQ(codec->Codec().Memory(0)[0], 0x4C);
        // Saved without an unplug, by the end of the block, as in the second run of the flash
        // test.
        codec->Codec().Memory(0)[0x1234] = 0x56;
    }
    {
        sim::SimHidSystem system;
        // Stating the codec's address does not change which content is loaded; the byte from the
        // first run must still be there.
        const auto ids = plug(system, "vx6620,codec=0x54,codec-eeprom-file=" + path);
        ASSERT_TRUE(ids.Ok()) << ids.ErrorMessage();
        const auto codec =
            std::dynamic_pointer_cast<sim::Vx6620Firmware>(system.Device(ids.Value()[0]));
        ASSERT_NE(codec, nullptr);
        EXPECT_EQ(codec->Codec().Memory(0)[0x1234], 0x56);
    }
    sim::SimHidSystem system;
    // The parser accepts this combination, as the check inside plug requires; the refusal comes
    // from plugging.
    EXPECT_EQ(plug(system, "vx6620,codec=none,codec-eeprom-file=" + path).ErrorMessage(),
              "codec-eeprom-file: the device has no codec EEPROM");
    std::filesystem::resize_file(file.Path(), 100);
    EXPECT_EQ(plug(system, "vx6620,codec-eeprom-file=" + path).ErrorMessage(),
              "codec-eeprom-file: \"" + path + "\" holds 100 bytes, the codec EEPROM 131072");
}

// serial-langid: a board without a serial number. Its serial-number string answers with the
// language identifier (no numbered serial number takes its place) and its EEPROM, valid
// otherwise, holds no serial-number descriptor; the same for the codec behind a VX6620.
TEST(SimSimulateOption, ABoardWithoutASerialNumber) {
    // The last device has no serial-langid and serves as the control: the same checks must find a
    // serial number there.
    const auto parsed = sim::ParseSimulateOption(
        "vx441x,serial-langid+vx3140,serial-langid+vx446x,serial-langid+vx6620,serial-langid+"
        "vx455x");
    ASSERT_TRUE(parsed.Ok()) << parsed.ErrorMessage();
    sim::SimHidSystem system;
    const auto ids = sim::PlugSimulatedDevices(system, parsed.Value());
    ASSERT_TRUE(ids.Ok()) << ids.ErrorMessage();
    for (std::size_t i = 0; i < ids.Value().size(); ++i) {
        SCOPED_TRACE(i);
        const auto device = system.Device(ids.Value()[i]);
        std::span<std::uint8_t> eeprom = device->Memory(0);
        // Memory 0 of a VX6620 is its flash, so for that family the EEPROM to look at is the
        // codec's.
        if (const auto vx6620 = std::dynamic_pointer_cast<sim::Vx6620Firmware>(device)) {
            eeprom = vx6620->Codec().Memory(0);
        }
        const bool withSerial = i == 4;
        // String index 3 is the serial number. The control is fifth in the list and therefore
        // SIM0005; the others answer with a single character, the language identifier 0x0409.
        EXPECT_EQ(device->IndexedString(3), withSerial ? u"SIM0005" : std::u16string(1, u'\u0409'));
        EXPECT_EQ(eeprom[0], 0x4C);
        // The two bytes point to the serial-number descriptor at 0xA0, or are both 0 without one.
        // Combining them with OR makes the check independent of which byte holds the 0xA0.
        EXPECT_EQ(eeprom[56] | eeprom[57], withSerial ? 0xA0 : 0x00);
        // A descriptor starts with its length, so the type is at 0xA0 + 1. Type 3 is a string, and
        // 0xFF is what the place holds when no descriptor was written.
        EXPECT_EQ(eeprom[0xA1], withSerial ? 3 : 0xFF);  // a string descriptor's type
    }
}

TEST(SimSimulateOption, HelpNamesEveryFamilyAndKey) {
    const std::string help = sim::SimulateHelp();
    // Plain substrings of the help text, punctuation included: nosignature has no equals sign
    // because it takes no value, and late-answer is looked for in both of its forms. The list is
    // kept by hand, so a renamed setting has to be changed here too.
    for (const char* word : {"vx3140",
                             "vx441x",
                             "vx447x",
                             "vx446x",
                             "vx455x",
                             "vx6620",
                             "vid=",
                             "pid=",
                             "version=",
                             "manufacturer=",
                             "product=",
                             "serial=",
                             "signature=",
                             "nosignature",
                             "serial-langid",
                             "eeprom=",
                             "eeprom-file=",
                             "extra=",
                             "foreign=",
                             "latency=",
                             "late-answer=",
                             "firmware=",
                             "revision=",
                             "unplug-after=",
                             "drop-answer=N[@K]",
                             "fail-write=N[@K]",
                             "late-answer=MS[@K]",
                             "noise=P",
                             "seed=S",
                             "no-access",
                             "flash=",
                             "flash-size=",
                             "reply-polls=",
                             "tunnel-max=",
                             "erase-fail=",
                             "jedec=",
                             "spimem=absent",
                             "i2c=absent",
                             "codec=0x14|0x54|none",
                             "codec-id=wrong",
                             "codec-busy=K|stuck",
                             "codec-eeprom-file=",
                             "protect-after=",
                             "A.B.C.D",
                             "TRELVANE_SIMULATE"}) {
        // Does not stop at the first miss, so one run names all the words the help lacks.
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
}

}  // namespace
