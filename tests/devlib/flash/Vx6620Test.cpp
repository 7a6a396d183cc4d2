// SPDX-License-Identifier: MIT
// The VX6620 family against its simulated firmware: the command channel on the wire, the
// configuration and identity it gives, chip memory, and the SPI flash tunnel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "devlib/flash/SfsImage.h"
#include "devlib/flash/VxAudioHidDev6620.h"
#include "sim/Vx6620Firmware.h"
#include "tests/devlib/flash/Vx6620Bus.h"
#include "tests/support/LogCapture.h"

namespace {

using trelvane::FwCommand;
using trelvane::MakeCommand;

// Runs the library's VX6620 device class against simulated firmware and compares what the calls
// return with what the simulation saw: the reports it recorded, its flash, its registers and the
// state of its tunnel. Tests attach a device, often with altered options or an injected fault,
// clear the recording where only later traffic matters, make their calls, and then count commands
// or compare bytes. Flash tests follow the order the device needs: open the tunnel where its size
// matters, lift the write protection, erase, write, read back. The layout tests alter the flash
// contents before asking for its description.
constexpr std::uint32_t kBlock = 4096;

// Helpers that turn a recording into command numbers and poll counts. Both cover what was recorded
// since the last clearing, so a test that counts must know what ran before.
class Vx6620 : public Vx6620Bus {
  protected:
    // The command numbers of the frames sent since the recording was cleared.
    static std::vector<std::uint32_t> Sent(const sim::SimDevice& sim) {
        // A recorded report has two bytes ahead of the frame, so the frame's second half-word, the
        // command number, is at bytes 4 and 5, low byte first. The mask drops the top bit: 0x0D
        // and 0x01 give 0x010D. Each output report is taken as the start of a frame, which holds
        // for commands but not for longer raw writes.
        std::vector<std::uint32_t> ids;
        for (const sim::RecordedReport& r : sim.Recording()) {
            if (r.direction == sim::ReportDirection::kOut) {
                const auto low = static_cast<std::uint32_t>(r.bytes[4]);
                const auto high = static_cast<std::uint32_t>(r.bytes[5]);
                ids.push_back(((high << 8U) | low) & 0x7FFFU);
            }
        }
        return ids;
    }

    static std::size_t Count(const std::vector<std::uint32_t>& ids, FwCommand command) {
        return static_cast<std::size_t>(
            std::count(ids.begin(), ids.end(), static_cast<std::uint32_t>(command)));
    }

    // Each look for a reply is one get-report request, so this is the number of tries made.
    static std::size_t Polls(const sim::SimDevice& sim) {
        const auto recording = sim.Recording();
        return static_cast<std::size_t>(
            std::count_if(recording.begin(), recording.end(), [](const sim::RecordedReport& r) {
                return r.direction == sim::ReportDirection::kGetReport;
            }));
    }

    // The flash is protected at power-up, so this comes before any erase or write that should
    // succeed. A failing ASSERT here returns from this helper only, and the calling test runs on.
    static void Unprotect(Device& d) { ASSERT_EQ(d.vx->SpimemProtect(0), VXSTATUS_OK); }
};

// ---- The command channel ----

TEST_F(Vx6620, FramesGoOutInOutputReportOne) {
    Device d = Attach();
    // One byte more than the 60 a report carries, so the write has to be split. The values start
    // at 1, which keeps data apart from the zero padding.
    std::uint8_t data[61];
    for (std::uint8_t i = 0; i < sizeof data; ++i) {
        data[i] = static_cast<std::uint8_t>(i + 1);
    }
    ASSERT_EQ(d.vx->IoWrite(data, sizeof data), VXSTATUS_OK);
    const auto recording = d.sim->Recording();
    ASSERT_EQ(recording.size(), 2u);
    std::vector<std::uint8_t> first = {1, 0};
    first.insert(first.end(), data, data + 60);
    // The second report has the full 62 bytes too: the report number, a zero, the last data byte
    // 61 and 59 bytes of padding.
    std::vector<std::uint8_t> second(62, 0);
    second[0] = 1;
    second[2] = 61;
    EXPECT_EQ(recording[0].bytes, first);
    EXPECT_EQ(recording[1].bytes, second);

    EXPECT_EQ(d.vx->IoWrite(nullptr, 4), VXSTATUS_NULL_BUFFER);
    EXPECT_EQ(d.vx->IoWrite(data, 0), VXSTATUS_ZERO_BUFFER_SIZE);
    std::uint8_t frame[60];
    // A read needs room for a whole frame of 60 bytes; 59 is refused before the device is asked.
    EXPECT_EQ(d.vx->IoRead(frame, 59), VXSTATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(d.vx->IoRead(frame, 0), VXSTATUS_ZERO_BUFFER_SIZE);
    EXPECT_EQ(d.vx->IoRead(nullptr, 60), VXSTATUS_NULL_BUFFER);
    EXPECT_EQ(d.sim->Recording().size(), 2u);  // none of them reached the device
}

TEST_F(Vx6620, RepliesArePolledUntilTheirFlagIsSet) {
    struct Case {
        unsigned pollsBeforeReply;
        bool warned;
    };
    // The warning starts with the eleventh try. With 9 empty polls the tenth brings the reply
    // silently; with 10 the eleventh does, and the log names 11. A slow reply is still a success.
    for (const Case c : {Case{0, false}, Case{9, false}, Case{10, true}, Case{40, true}}) {
        Device d = Attach();
        d.sim->SetReplyPolls(c.pollsBeforeReply);
        LogCapture log;
        VxCommandFrame reply{};
        const VxCommandFrame command = MakeCommand(FwCommand::kFirmwareVersion, 4, {0, 0, 0, 0});
        ASSERT_EQ(d.vx->SendCommand(&command, &reply, nullptr), VXSTATUS_OK);
        EXPECT_EQ(Polls(*d.sim), c.pollsBeforeReply + 1);
        EXPECT_EQ(reply.words[2], 3u);
        char warning[96];
        std::snprintf(warning, sizeof warning,
                      "WARN: VxAudioHidDev6620::SendCommand(nTries): 0x%X (%u)\r\n",
                      c.pollsBeforeReply + 1, c.pollsBeforeReply + 1);
        EXPECT_EQ(log.Contains(warning), c.warned) << c.pollsBeforeReply;
    }
}

TEST_F(Vx6620, AReplyThatNeverComesEndsAfterAThousandPolls) {
    Device d = Attach();
    // Holds back a single reply, so the second command below shows that the channel works on after
    // the failure.
    d.sim->WithholdReplies(1);
    LogCapture log;
    VxCommandFrame reply{};
    // The reply and the code start with values that must not survive, which shows that both are
    // overwritten even when the call fails.
    reply.words[3] = 0xDEAD;
    std::int32_t code = 7;
    const VxCommandFrame command = MakeCommand(FwCommand::kFirmwareVersion, 4, {0, 0, 0, 0});
    const std::uint64_t start = platform::NowMs();
    EXPECT_EQ(d.vx->SendCommand(&command, &reply, &code), VXSTATUS_DEVICE_READ_ERROR);
    // A thousand polls have 999 gaps between them, so with about a millisecond each the call
    // cannot end sooner.
    EXPECT_GE(platform::NowMs() - start, 999u);
    EXPECT_EQ(Polls(*d.sim), 1000u);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(reply.words[3], 0u);  // the last frame read: no reply in it
    EXPECT_TRUE(log.Mentions("VxAudioHidDev6620::SendCommand(no reply)"));
    // The next command is answered again.
    EXPECT_EQ(d.vx->SendCommand(&command, &reply, &code), VXSTATUS_OK);
}

TEST_F(Vx6620, FirmwareErrorsAndRepliesMatchedByTheirFlag) {
    Device d = Attach();
    LogCapture log;
    VxCommandFrame reply{};
    std::int32_t code = 0;
    // The firmware refuses this tunnel size and puts its error where the reply's word count
    // normally stands. A negative count is therefore an error code: 0xFFFFFBE7 read as signed is
    // -1049.
    const VxCommandFrame tooLarge = MakeCommand(FwCommand::kSpimemTunnel, 5, {0, 1, 8192, 8192, 0});
    EXPECT_EQ(d.vx->SendCommand(&tooLarge, &reply, &code), VXSTATUS_FW_COMMAND_ERROR);
    EXPECT_EQ(code, -1049);
    EXPECT_EQ(trelvane::FrameWordCount(reply), -1049);
    EXPECT_TRUE(log.Mentions("SendCommand(response.command_id): 0xC (12)"));
    EXPECT_TRUE(log.Mentions("SendCommand(response.num_32b_words): 0xFFFFFBE7 (-1049)"));

    // A reply with the wrong command number is accepted all the same, because only its flag is
    // looked at. The code goes back to 0 instead of keeping the earlier -1049.
    d.sim->MismatchReplies(1, sim::ReplyMismatch::kCommandId);
    const VxCommandFrame version = MakeCommand(FwCommand::kFirmwareVersion, 4, {0, 0, 0, 0});
    EXPECT_EQ(d.vx->SendCommand(&version, &reply, &code), VXSTATUS_OK);
    EXPECT_EQ(code, 0);

    d.sim->ClearRecording();
    // A missing command is refused before anything is sent.
    EXPECT_EQ(d.vx->SendCommand(nullptr, &reply, &code), VXSTATUS_INVALID_PARAMETER);
    EXPECT_TRUE(d.sim->Recording().empty());
}

// ---- Configuration, interfaces and identity ----

TEST_F(Vx6620, InterfacesFollowWhatTheFirmwareOffers) {
    struct Case {
        bool spiMemory;
        const char* name;
        bool given;
    };
    // Names match without regard to case. The file system and SPI memory interfaces depend on the
    // firmware offering SPI memory, the command interface does not, and IVxDevRegIO is not given
    // even with it.
    const Case cases[] = {
        {true, "IVxAudioHidDevSpimem", true},   {true, "ivxaudiohiddevsfs", true},
        {true, "IVxAudioHidDevI2C", true},      {true, "IVxDevRegIO", false},
        {true, "IVxAudioHidDevIO", true},       {false, "ivxaudiohiddevsfs", false},
        {false, "IVxAudioHidDevSpimem", false}, {false, "IVxAudioHidDevSendCmd", true},
    };
    for (const Case& c : cases) {
        Device d = Attach(With([&](auto& o) { o.noSpiMemory = !c.spiMemory; }));
        void* answer = d.device->QueryInterface(c.name);
        EXPECT_EQ(answer != nullptr, c.given) << c.name << " " << c.spiMemory;
        // AddRef returns the new count, which shows whether the query took a reference: the test's
        // own plus this one make 2, and a granted interface makes it 3. The releases below give
        // both back, so that the device can still go away at the end.
        EXPECT_EQ(d.device->AddRef(), c.given ? 3 : 2);
        d.device->Release();
        if (answer != nullptr) {
            d.device->Release();
        }
        EXPECT_EQ(d.device->IsMemoryWritable(0), c.spiMemory ? 1 : 0);
        EXPECT_EQ(d.device->IsMemoryWritable(1), 0);
    }
    // Without SPI memory the sizes come back as -1, while reading and opening the tunnel fail with
    // a status.
    Device none = Attach(With([](auto& o) { o.noSpiMemory = true; }));
    std::uint8_t buffer[8];
    EXPECT_EQ(none.device->EepromRead(0, 8, buffer, 8, nullptr), VXSTATUS_INVALID_OPERATION);
    EXPECT_EQ(none.device->EepromGetSize(), -1);
    EXPECT_EQ(none.vx->SpimemSize(), -1);
    EXPECT_EQ(none.vx->SpimemOpen(nullptr, 0), VXSTATUS_FW_COMMAND_ERROR);
}

TEST_F(Vx6620, TheFlashSizeComesFromItsIdentifierOrItsHeader) {
    struct Case {
        sim::PresetOptions options;
        std::int32_t size;
    };
    // With no options the flash has 0x400000 bytes. The last row leaves that size but reports
    // another identifier, and the answer follows the identifier.
    const Case cases[] = {
        {{}, 0x400000},
        {With([](auto& o) { o.flashSize = 0x100000; }), 0x100000},
        // An identifier the library does not know: the size from the header.
        {With([](auto& o) { o.flashSize = 0x1000000; }), 0x1000000},
        {With([](auto& o) { o.jedecId = 0x001720C2; }), 0x800000},  // the identifier is believed
    };
    for (const Case& c : cases) {
        Device d = Attach(c.options);
        EXPECT_EQ(d.device->EepromGetSize(), c.size);
        // Finding the size must not leave the tunnel open.
        EXPECT_FALSE(d.sim->TunnelOpen());
    }
    LogCapture log;
    // The two size calls part here: SpimemSize knows only the identifier and gives -1, while
    // EepromGetSize falls back on the size the flash header gives.
    Device unknown = Attach(With([](auto& o) { o.jedecId = 0x00123456; }));
    EXPECT_EQ(unknown.vx->SpimemSize(), -1);
    EXPECT_TRUE(log.Mentions("VxAudioHidDev6620::SpimemSize: unsupported flash"));
    EXPECT_TRUE(log.Mentions("AutoConfigure(sfssize): 0x400000"));
    EXPECT_EQ(unknown.device->EepromGetSize(), 0x400000);
}

TEST_F(Vx6620, IdentityFromTheFirmwareVersion) {
    struct Case {
        sim::FirmwareVersion version;
        const char* full;
        const char* shortForm;
        std::uint8_t chip;
    };
    const Case cases[] = {
        {{3, 1, 4, 7}, "3.1.4.7", "2.0.0.0", 0xA0},
        {{2, 10, 0, 1}, "2.10.0.1", "2.0.0.0", 0xB0},
        {{1, 0, 0, 0}, "1.0.0.0", "1.0.0.0", 0xA0},
        {{4, 0, 0, 0}, "4.0.0.0", "2.0.0.0", 0x00},
    };
    for (const Case& c : cases) {
        Device d = Attach(With([&](auto& o) { o.firmwareVersion = c.version; }));
        char text[32];
        ASSERT_EQ(d.device->DeviceGetFirmwareVersionString(text, sizeof text), VXSTATUS_OK);
        EXPECT_STREQ(text, c.full);
        ASSERT_EQ(d.device->DeviceGetFirmwareVersionShortString(text, sizeof text), VXSTATUS_OK);
        EXPECT_STREQ(text, c.shortForm);
        // Starts at a value no row expects, so that the 0x00 of the last row is known to have been
        // written.
        std::uint8_t chip = 0xFF;
        EXPECT_EQ(d.device->DeviceGetChipVersion(&chip), VXSTATUS_OK);
        EXPECT_EQ(chip, c.chip);
    }
    Device d = Attach();
    // Filled beforehand for the same reason: the call has to clear all four numbers. The text
    // below starts as "abc" and must come back empty.
    VxVersion patch{{1, 2, 3, 4}};
    EXPECT_EQ(d.device->DeviceGetPatchVersion(&patch), VXSTATUS_OK);
    EXPECT_EQ(patch.number[0] | patch.number[1] | patch.number[2] | patch.number[3], 0);
    char info[4] = "abc";
    EXPECT_EQ(d.device->DeviceGetFirmwareInfoString(info, sizeof info), VXSTATUS_OK);
    EXPECT_STREQ(info, "");
    EXPECT_EQ(d.device->EepromWriteSerialNumber(u"X1", 2, nullptr), VXSTATUS_SERIAL_NOT_SUPPORTED);
    EXPECT_EQ(d.device->DeviceSoftwareReset(), VXSTATUS_NOT_IMPLEMENTED);
}

// ---- Memory and registers ----

TEST_F(Vx6620, ChipMemoryIsReadAWordAtATime) {
    Device d = Attach();
    std::uint32_t value = 0;
    // The address is rounded down to a whole word, 0x3F910. The simulated chip memory holds the
    // word's index in its pattern, here 0x3F910 / 4 = 0xFE44, so a read from a wrong address gives
    // a different value.
    ASSERT_EQ(d.vx->MemoryReadDword(1, 0x3F912 & ~3U, &value), VXSTATUS_OK);
    EXPECT_EQ(value, sim::kChipMemoryPattern | (0x3F910 / 4));
    ASSERT_EQ(d.vx->MemoryReadDword(0, 0, &value), VXSTATUS_OK);
    EXPECT_EQ(value, 0x45534653u);  // the flash's first header
    d.sim->ClearRecording();
    // Memory type 0 is the flash and 1 the chip's memory. Any other type tried here, or a null
    // result pointer, is refused before a command goes out.
    EXPECT_EQ(d.vx->MemoryReadDword(2, 0, &value), VXSTATUS_INVALID_MEMORY_TYPE);
    EXPECT_EQ(d.vx->MemoryReadDword(1, 0, nullptr), VXSTATUS_NULL_BUFFER);
    EXPECT_TRUE(d.sim->Recording().empty());
    // The memory reports of the other families do not exist here.
    std::uint8_t byte = 0;
    EXPECT_EQ(d.device->RegisterReadByte(0x100, &byte), VXSTATUS_INVALID_OPERATION);
    std::uint8_t bytes[4];
    EXPECT_EQ(d.device->MemoryRead(1, 0, 0, 4, bytes, 4, nullptr), VXSTATUS_INVALID_OPERATION);
}

// Keeps a copy of each report handed to the callback, so they can be examined after the transfer.
// The callback is a plain function, so it finds its log through the context pointer. A nonzero
// answer asks the library to stop.
struct CallbackLog {
    std::vector<VxMemoryReport> reports;
    std::int32_t answer = 0;

    static std::int32_t Record(void* context, std::uint32_t bytes, const VxMemoryReport* report) {
        auto* self = static_cast<CallbackLog*>(context);
        EXPECT_EQ(bytes, 1u);
        self->reports.push_back(*report);
        return self->answer;
    }
};

// Every register byte goes through the I2C bridge and is reported to the transfer callback,
// whose request to stop ends a block operation.
TEST_F(Vx6620, RegisterAccessReportsEveryByteToTheCallback) {
    Device d = Attach();
    // A view of the live registers: writes made through the library show up in it below.
    auto registers = d.sim->Codec().Registers();
    registers[0x2FC] = 0x11;
    registers[0x2FD] = 0x22;
    registers[0x2FE] = 0x33;
    CallbackLog log;
    d.device->SetTransferCallback(&log, &CallbackLog::Record);
    std::uint8_t buffer[3] = {};
    ASSERT_EQ(d.vx->RegIoReadBlock(0x2FC, 3, buffer), VXSTATUS_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 3),
              (std::vector<std::uint8_t>{0x11, 0x22, 0x33}));
    ASSERT_EQ(log.reports.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        const VxMemoryReport& r = log.reports[i];
        EXPECT_EQ(r.size, 1316u);
        EXPECT_EQ(r.direction, 0u);
        EXPECT_EQ(r.memoryType, 1u);
        // One byte requested, one done and one in the last transfer: each report describes its own
        // byte, not the progress of the block. The addresses likewise move on with every byte.
        EXPECT_EQ(r.bytesRequested + r.bytesDone + r.lastTransferBytes, 3u);
        EXPECT_EQ(r.firstAddress, 0x2FC + i);
        EXPECT_EQ(r.lastAddress, 0x2FC + i);
        EXPECT_EQ(r.data[0], buffer[i]);
    }
    log.reports.clear();
    log.answer = 1;
    const std::uint8_t data[2] = {0x5A, 0xA5};
    // The request to stop is heard after the byte has moved, so the first register is already
    // changed while the second keeps 0x22.
    EXPECT_EQ(d.vx->RegIoWriteBlock(0x2FC, 2, data), VXSTATUS_ABORTED);
    EXPECT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(registers[0x2FC], 0x5A);
    EXPECT_EQ(registers[0x2FD], 0x22);
    // The count is looked at before the buffer: nothing to write succeeds even without a buffer.
    EXPECT_EQ(d.vx->RegIoWriteBlock(0x2FC, 0, nullptr), VXSTATUS_OK);
    EXPECT_EQ(d.vx->RegIoWriteBlock(0x2FC, 2, nullptr), VXSTATUS_NULL_BUFFER);
    // The log is destroyed before the device, being declared after it, so the callback is taken
    // away first.
    d.device->SetTransferCallback(nullptr, nullptr);
}

// Without I2C tunnelling every register access fails; the callback hears of it anyway (with
// nothing done) and its request to stop outranks the failure.
TEST_F(Vx6620, WithoutI2cRegisterAccessFailsAndIsStillReported) {
    Device d = Attach(With([](auto& o) { o.noI2c = true; }));
    EXPECT_EQ(d.device->QueryInterface("IVxAudioHidDevI2C"), nullptr);
    EXPECT_EQ(d.device->DeviceHasBridgedDevice(), 0);
    std::uint8_t buffer[3] = {};
    EXPECT_EQ(d.vx->RegIoReadBlock(0x2FC, 3, buffer), VXSTATUS_NOT_IMPLEMENTED);
    CallbackLog log;
    d.device->SetTransferCallback(&log, &CallbackLog::Record);
    EXPECT_EQ(d.vx->RegIoWriteByte(0x2FC, 0x5A), VXSTATUS_NOT_IMPLEMENTED);
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0].direction, 1u);
    EXPECT_EQ(log.reports[0].bytesDone, 0u);
    // A failed access leaves the address at 0 in its report, although 0x2FC was asked for.
    EXPECT_EQ(log.reports[0].firstAddress, 0u);
    log.answer = 1;
    // The block ends after its first byte, hence one more report and not three. The status is the
    // callback's stop, not the NOT_IMPLEMENTED the same read gave above.
    EXPECT_EQ(d.vx->RegIoReadBlock(0x2FC, 3, buffer), VXSTATUS_ABORTED);
    EXPECT_EQ(log.reports.size(), 2u);
    d.device->SetTransferCallback(nullptr, nullptr);
}

// ---- The SPI flash tunnel ----

TEST_F(Vx6620, TheTunnelNegotiatesItsBufferSize) {
    struct Case {
        std::uint32_t firmwareMaximum;
        std::optional<std::uint32_t> asked;
        std::uint32_t step;
        std::vector<std::uint32_t> tried;
        std::uint32_t result;
    };
    // The first size is tried as asked and each refusal takes one step off: 1000, 700, 400, 100
    // against a limit of 100. Without a size the start is 64, and a step of 0 stands for 16, so a
    // limit of 8 ends the search after 16 without a tunnel.
    const Case cases[] = {
        {2048, 4096, 1024, {4096, 3072, 2048}, 2048},
        {8, std::nullopt, 0, {64, 48, 32, 16}, 0},
        {4096, std::nullopt, 0, {64}, 64},
        {100, 1000, 300, {1000, 700, 400, 100}, 100},
        {4096, 3, 0, {3}, 3},  // a start below 4: tried once
    };
    for (const Case& c : cases) {
        Device d = Attach(With([&](auto& o) { o.maxTunnelBuffer = c.firmwareMaximum; }));
        LogCapture log;
        std::uint32_t size = c.asked.value_or(0);
        const VxStatus status = d.vx->SpimemOpen(c.asked ? &size : nullptr, c.step);
        EXPECT_EQ(status, c.result != 0 ? VXSTATUS_OK : VXSTATUS_FW_COMMAND_ERROR);
        // Counting the tunnel commands also shows that no sizes were tried beyond the expected
        // ones.
        EXPECT_EQ(Count(Sent(*d.sim), FwCommand::kSpimemTunnel), c.tried.size());
        for (std::uint32_t tried : c.tried) {
            char line[96];
            std::snprintf(line, sizeof line,
                          "CON:  VxAudioHidDev6620::SpimemOpen(bufferSize): 0x%X (%u)\r\n", tried,
                          tried);
            EXPECT_TRUE(log.Contains(line)) << line;
        }
        // The size agreed on is handed back through the caller's variable, so it can be smaller
        // than what was asked for.
        if (c.asked) {
            EXPECT_EQ(size, c.result);
        }
        EXPECT_EQ(d.sim->TunnelOpen(), c.result != 0);
        EXPECT_EQ(d.sim->TunnelBufferSize(), c.result);
    }
}

TEST_F(Vx6620, ReadsAndWritesMoveWholeFramesOfWords) {
    Device d = Attach();
    std::uint32_t size = 64;
    ASSERT_EQ(d.vx->SpimemOpen(&size, 0), VXSTATUS_OK);
    d.sim->ClearRecording();
    std::uint8_t buffer[64];
    ASSERT_EQ(d.vx->SpimemRead(0, 64, buffer, 64, nullptr), VXSTATUS_OK);
    // One request and then the data in two frames: 64 bytes are 16 words, more than one frame
    // carries.
    EXPECT_EQ(Sent(*d.sim), (std::vector<std::uint32_t>{0x010E, 0x010D, 0x010D}));
    EXPECT_EQ(std::memcmp(buffer, d.sim->Memory(0).data(), 64), 0);

    // Opening again while the tunnel is open replaces its size. At 4096 a whole block fits in one
    // go.
    size = 4096;
    ASSERT_EQ(d.vx->SpimemOpen(&size, 0), VXSTATUS_OK);
    Unprotect(d);
    ASSERT_EQ(d.vx->SpimemEraseBlock(100), VXSTATUS_OK);
    d.sim->ClearRecording();
    std::vector<std::uint8_t> data(4096);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    ASSERT_EQ(d.vx->SpimemWrite(100 * kBlock, 4096, data.data(), 4096, nullptr), VXSTATUS_OK);
    const auto sent = Sent(*d.sim);
    // A data frame carries 12 words. The block's 1024 words fill 85 frames with 1020, and an 86th
    // takes the last 4. One commit covers them all and is sent last.
    EXPECT_EQ(Count(sent, FwCommand::kSpimemWriteData), 86u);
    EXPECT_EQ(Count(sent, FwCommand::kSpimemWriteCommit), 1u);
    EXPECT_EQ(sent.back(), 0x000Eu);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), d.sim->Memory(0).begin() + 100 * kBlock));
}

// Round trips across block boundaries at several tunnel sizes, checked against the flash's own
// bytes; the count's odd bytes and the bytes outside the range stay as they were.
TEST_F(Vx6620, RoundTripsAcrossBlocks) {
    struct Case {
        std::uint32_t tunnel;
        std::uint32_t address;
        std::uint32_t count;
    };
    // The first row takes 0x100 bytes of block 1, all of block 2 and 0x100 of block 3. The last
    // row starts on a word but asks for 0x1003 bytes, of which 0x1000 are moved.
    const Case cases[] = {
        {4096, 0x1F00, 0x1200},  // three blocks
        {64, 0x2FFC, 8},         // one word each side of a boundary
        {1024, 0x1000, 0x2000},  // two whole blocks
        {102, 0x1234, 0x1003},   // a tunnel and a count that are no multiple of 4
    };
    for (const Case& c : cases) {
        Device d = Attach(With([&](auto& o) { o.maxTunnelBuffer = c.tunnel; }));
        std::uint32_t size = c.tunnel;
        ASSERT_EQ(d.vx->SpimemOpen(&size, 4), VXSTATUS_OK);
        Unprotect(d);
        // Blocks 1 to 3 cover every range in the table. They are erased first because a write
        // cannot turn a 0 bit back into a 1.
        for (std::uint32_t block = 1; block <= 3; ++block) {
            ASSERT_EQ(d.vx->SpimemEraseBlock(block), VXSTATUS_OK);
        }
        // Taken after the erase, so the comparison with the whole flash shows changes made by the
        // write alone.
        std::vector<std::uint8_t> before(d.sim->Memory(0).begin(), d.sim->Memory(0).end());
        std::vector<std::uint8_t> data(c.count);
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<std::uint8_t>(i * 13 + c.tunnel);
        }
        ASSERT_EQ(d.vx->SpimemWrite(c.address, c.count, data.data(), c.count, nullptr),
                  VXSTATUS_OK);
        // Only whole words are moved: 0x1003 becomes 0x1000, and the last three bytes are left out
        // without an error.
        const std::uint32_t moved = c.count & ~3U;
        std::vector<std::uint8_t> expected = before;
        std::copy_n(data.begin(), moved, expected.begin() + c.address);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), d.sim->Memory(0).begin()))
            << c.tunnel;
        // The filling 0xEE marks bytes the read has not touched, here the odd ones at the end.
        std::vector<std::uint8_t> back(c.count, 0xEE);
        ASSERT_EQ(d.vx->SpimemRead(c.address, c.count, back.data(), c.count, nullptr), VXSTATUS_OK);
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + moved, data.begin()));
        EXPECT_TRUE(std::all_of(back.begin() + moved, back.end(),
                                [](std::uint8_t b) { return b == 0xEE; }));
    }
}

// A flash write only clears bits: writing without an erase shows up on read-back, not as a
// failed command. Write protection refuses the write and the erase.
TEST_F(Vx6620, FlashSemanticsAndWriteProtection) {
    Device d = Attach();
    const std::uint32_t at = 200 * kBlock;
    std::vector<std::uint8_t> ones(8, 0xF0), other(8, 0x0F), back(8);
    EXPECT_EQ(d.vx->SpimemEraseBlock(200), VXSTATUS_FW_COMMAND_ERROR);  // protected at power-up
    EXPECT_EQ(d.vx->SpimemWrite(at, 8, ones.data(), 8, nullptr), VXSTATUS_FW_COMMAND_ERROR);
    // The block was erased to begin with, so a refused write that got through after all would
    // show.
    EXPECT_TRUE(std::all_of(d.sim->Memory(0).begin() + at, d.sim->Memory(0).begin() + at + 8,
                            [](std::uint8_t b) { return b == 0xFF; }));
    Unprotect(d);
    ASSERT_EQ(d.vx->SpimemWrite(at, 8, ones.data(), 8, nullptr), VXSTATUS_OK);
    // No erase in between: 0xF0 and 0x0F have no bit in common, so 0x00 is left, though both
    // writes report success.
    ASSERT_EQ(d.vx->SpimemWrite(at, 8, other.data(), 8, nullptr), VXSTATUS_OK);
    ASSERT_EQ(d.vx->SpimemRead(at, 8, back.data(), 8, nullptr), VXSTATUS_OK);
    EXPECT_EQ(back, std::vector<std::uint8_t>(8, 0x00));
    // Unlike SpimemWrite, the block write erases first, so the new value arrives whole on top of
    // the zeros.
    ASSERT_EQ(
        d.vx->SpimemWriteBlock(200, std::vector<std::uint8_t>(4096, 0x0F).data(), 4096, nullptr),
        VXSTATUS_OK);
    ASSERT_EQ(d.vx->SpimemRead(at, 8, back.data(), 8, nullptr), VXSTATUS_OK);
    EXPECT_EQ(back, other);
    ASSERT_EQ(d.vx->SpimemProtect(1), VXSTATUS_OK);
    EXPECT_TRUE(d.sim->WriteProtected());
}

TEST_F(Vx6620, AFailedEraseIsCheckedByReadingTheBlock) {
    struct Case {
        bool erasesAnyway;
        VxStatus status;
    };
    // In both rows the erase command reports an error. What decides is the block itself: still
    // holding its old contents, the write is given up with the error; found erased, it goes ahead
    // and succeeds.
    for (const Case c : {Case{false, VXSTATUS_FW_COMMAND_ERROR}, Case{true, VXSTATUS_OK}}) {
        Device d = Attach();
        d.sim->SetEraseFault(sim::EraseFault{.block = 3, .erasesAnyway = c.erasesAnyway});
        Unprotect(d);
        LogCapture log;
        // A copy, because the simulated flash is changed in place.
        const std::vector<std::uint8_t> before(d.sim->Memory(0).begin() + 3 * kBlock,
                                               d.sim->Memory(0).begin() + 4 * kBlock);
        d.sim->ClearRecording();
        const std::vector<std::uint8_t> data(4096, 0x11);
        EXPECT_EQ(d.vx->SpimemWriteBlock(3, data.data(), 4096, nullptr), c.status);
        EXPECT_TRUE(log.Mentions("SpimemEraseBlock() failed, trying to recover: 0xFFFFFFC2 (-62)"));
        const auto sent = Sent(*d.sim);
        // Data frames may go out only after the block was found erased.
        EXPECT_EQ(Count(sent, FwCommand::kSpimemWriteData) > 0, c.erasesAnyway);
        if (!c.erasesAnyway) {  // nothing written after the failed erase
            EXPECT_TRUE(
                std::equal(before.begin(), before.end(), d.sim->Memory(0).begin() + 3 * kBlock));
        }
    }
}

TEST_F(Vx6620, FlashLayoutForEachArrangement) {
    struct Case {
        const char* name;
        std::function<void(std::span<std::uint8_t>)> change;
        VxStatus status;
        SfsFlashInfo expected;
    };
    // Replaces just the four magic bytes and leaves the rest of the header readable, unlike the
    // case that wipes all of block 0.
    auto setMagic = [](std::span<std::uint8_t> flash, std::uint32_t block, const char* magic) {
        std::memcpy(flash.data() + block * kBlock, magic, 4);
    };
    // With header 1 in charge, the partition's positions move on by its size of 128 blocks: 2
    // becomes 130 and 61 becomes 189. The storage values, 257 and 766, stay the same, as both
    // partitions share that area.
    const Case cases[] = {
        {"two partitions, 0 active",
         [](std::span<std::uint8_t>) {},
         VXSTATUS_OK,
         {0x00030000, 2, 2, 128, 1024, 0, 2, 0xFFFF, 61, 0xFFFF, 257, 766}},
        // Header 1 describes its own partition, from its first block on.
        {"only block 1 valid",
         [&](auto f) { setMagic(f, 0, "SFS@"); },
         VXSTATUS_OK,
         {0x00030000, 2, 2, 128, 1024, 1, 130, 0xFFFF, 189, 0xFFFF, 257, 766}},
        // An upgrade stopped between the erase of block 0 and its write: block 1's header
        // alone says there are two partitions.
        {"only block 1 valid, block 0 erased",
         [](std::span<std::uint8_t> f) { std::fill_n(f.begin(), kBlock, std::uint8_t{0xFF}); },
         VXSTATUS_OK,
         {0x00030000, 2, 2, 128, 1024, 1, 130, 0xFFFF, 189, 0xFFFF, 257, 766}},
        {"no header",
         [&](auto f) {
             setMagic(f, 0, "SFS@");
             setMagic(f, 1, "SFSA");
         },
         VXSTATUS_CORRUPTED_FILE_SYSTEM,
         {}},
        {"invalid layout",
         [](std::span<std::uint8_t> f) {
             // The magic in front stays valid, so this header is still the one chosen; it is its
             // contents that are refused.
             std::fill_n(f.begin() + 16, 24, std::uint8_t{0xFF});  // no identification pairs
         },
         VXSTATUS_INVALID_FW_IMAGE,
         {}},
    };
    for (const Case& c : cases) {
        Device d = Attach();
        // Changed after attaching but before the first request for the layout, which is when the
        // headers are read for it.
        c.change(d.sim->Memory(0));
        SfsFlashInfo info{};
        EXPECT_EQ(d.vx->SpimemInfo(&info), c.status) << c.name;
        if (c.status == VXSTATUS_OK) {
            // Compares the whole record at once. The two single fields after it give readable
            // numbers when something differs.
            EXPECT_EQ(std::memcmp(&info, &c.expected, sizeof info), 0) << c.name;
            EXPECT_EQ(info.filesStart, c.expected.filesStart) << c.name;
            EXPECT_EQ(info.partitionSize, c.expected.partitionSize) << c.name;
        }
    }
}

TEST_F(Vx6620, FlashLayoutOfAnOldVersionAndItsCache) {
    sim::SfsSpec spec = sim::DefaultFlashSpec();
    spec.version = 0x00020000;
    spec.headers = 1;
    auto contents = sim::BuildFlashContents(spec, 0x400000);
    ASSERT_TRUE(contents.Ok()) << contents.ErrorMessage();
    auto device = sim::MakePresetDevice(sim::Family::kVx6620);
    // The contents go in before the device is attached, so the library never sees the preset's own
    // flash.
    std::copy(contents.Value().begin(), contents.Value().end(), device->Memory(0).begin());
    Attached attached = AttachOnly(device);
    auto* vx = dynamic_cast<VxAudioHidDev6620*>(attached.device.get());
    LogCapture log;
    SfsFlashInfo info{};
    ASSERT_EQ(vx->SpimemInfo(&info), VXSTATUS_OK);
    EXPECT_EQ(info.version, 0x00020000u);
    // An old version has no partitions, but it still counts as one that spans all 1024 blocks.
    // Having no storage area shows as a start of 0xFFFF and a size of 0.
    EXPECT_EQ(info.partitionsIfPartitioned, 0u);
    EXPECT_EQ(info.partitionCount, 1u);
    EXPECT_EQ(info.partitionSize, 1024);
    EXPECT_EQ(info.populatedStart, 2);
    EXPECT_EQ(info.storageStart, 0xFFFF);
    EXPECT_EQ(info.storageSize, 0);
    EXPECT_TRUE(log.Contains("SFS:  SpimemInfo: Storage start: 0xFFFF (65535)\r\n"));
    // Computed once: the second call sends nothing, and gives the same record even after the
    // flash changed.
    device->ClearRecording();
    // Falls in the header's block count, so a layout computed anew would have different numbers to
    // work from.
    device->Memory(0)[6] = 0x10;
    SfsFlashInfo again{};
    ASSERT_EQ(vx->SpimemInfo(&again), VXSTATUS_OK);
    EXPECT_TRUE(device->Recording().empty());
    EXPECT_EQ(std::memcmp(&info, &again, sizeof info), 0);
    // The tunnel is open again after a layout was computed.
    EXPECT_TRUE(std::dynamic_pointer_cast<sim::Vx6620Firmware>(device)->TunnelOpen());
}

}  // namespace
