// SPDX-License-Identifier: MIT
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Confirmation.h"
#include "cli/DeviceConnection.h"
#include "cli/FlashAccess.h"
#include "cli/HexDump.h"
#include "devlib/VxStatus.h"

namespace cli {

namespace {

// Reads and writes raw device memory for two commands. Parsed values land in one options object
// per command, kept alive by its callback, and the chosen device is handed to RunRead or RunWrite.
// Both treat the VX6620 apart through helpers of its own; other devices go through MemoryRead and
// MemoryWrite, whose report tells how many bytes were done. A write to memory type 0 passes one
// check before the connection and another after it, both ahead of the first byte sent.
struct MemoryOptions {
    std::int32_t memoryType = 0;
    std::uint32_t address = 0;
    std::uint32_t count = 0;
    std::vector<std::uint32_t> bytes;
    bool verify = false;
    bool yes = false;
    DeviceChoice device;
};

int RunRead(const MemoryOptions& options, IVxAudioHidDev& device) {
    // Only the flash is checked against its size here; a range beyond it is a usage error, and
    // nothing is read.
    if (options.memoryType == 0 && IsVx6620(device)) {
        if (std::optional<std::string> beyond =
                BeyondFlash(device, options.address, options.count)) {
            return ReportUsageError(*beyond);
        }
    }
    std::vector<std::uint8_t> data;
    // An empty result means this helper does not serve the device or type, and the general read
    // below takes over. Otherwise the data it returned is dumped even when the status is a
    // failure.
    if (std::optional<VxStatus> status =
            ReadVx6620Memory(device, options.memoryType, options.address, options.count, data)) {
        PrintHexDump(options.address, data);
        return *status == VXSTATUS_OK ? kExitOk : ReportFailure("read failed", *status);
    }
    // The buffer must have its full size before the call, which fills it through a raw pointer.
    data.resize(options.count);
    VxMemoryReport report{};
    report.size = sizeof report;
    VxStatus status = device.MemoryRead(options.memoryType, 0, options.address, options.count,
                                        data.data(), options.count, &report);
    // After a failure only the bytes that arrived are kept: 256 requested and 100 done dumps 100,
    // not 156 filler zeros as well.
    data.resize(status == VXSTATUS_OK ? options.count : report.bytesDone);
    PrintHexDump(options.address, data);
    return status == VXSTATUS_OK ? kExitOk : ReportFailure("read failed", status);
}

// The VX6620's flash (memory type 0) takes bytes through its SPI memory tunnel; its chip
// memory cannot be written.
int RunVx6620Write(const MemoryOptions& options, IVxAudioHidDev& device,
                   const std::vector<std::uint8_t>& data) {
    // Type 1, or a type 0 that is not writable, is a known memory that refuses the operation; type
    // 2, for example, is reported as an invalid memory type.
    if (options.memoryType != 0 || device.IsMemoryWritable(0) == 0) {
        return ReportFailure("write failed", options.memoryType == 0 || options.memoryType == 1
                                                 ? VXSTATUS_INVALID_OPERATION
                                                 : VXSTATUS_INVALID_MEMORY_TYPE);
    }
    if (std::optional<std::string> beyond = BeyondFlash(device, options.address, data.size())) {
        return ReportUsageError(*beyond);
    }
    VxStatus status = WriteVx6620Flash(device, options.address, data);
    const auto count = static_cast<std::uint32_t>(data.size());
    // The helper returns a status without a byte count, so a failed write shows 0 of the total.
    // The line stays open for the verification result.
    std::printf("Wrote %u of %u bytes at 0x%X", status == VXSTATUS_OK ? count : 0U, count,
                options.address);
    std::size_t differing = 0;
    if (status == VXSTATUS_OK && options.verify) {
        std::vector<std::uint8_t> back;
        // Dereferenced without a test because RunWrite comes here only for a VX6620, and type 0
        // was established above.
        status = *ReadVx6620Memory(device, 0, options.address, count, back);
        for (std::size_t i = 0; i < back.size(); ++i) {
            differing += back[i] != data[i] ? 1U : 0U;
        }
        std::printf(" (verified, %zu mismatching)", differing);
    }
    std::printf("\n");
    if (status != VXSTATUS_OK) {
        return ReportFailure("write failed", status);
    }
    // Flash holding 0x0F that is written with 0xF0 ends as 0x00, since bits can only be cleared.
    // The write itself succeeds and only this comparison shows the mismatch.
    if (differing != 0) {
        return ReportFailure("write verification failed: " + std::to_string(differing) +
                             " bytes differ (a flash write only clears bits: erase the block "
                             "first with 'flash erase')");
    }
    return kExitOk;
}

// Memory type 0 keeps the firmware patch, the USB identity and the serial number (the flash on a
// VX6620): a wrong byte there survives a power cycle and can keep the device from starting.
std::optional<int> RefuseDeclinedWrite(const MemoryOptions& options, IVxAudioHidDev& device) {
    if (options.memoryType != 0) {
        return std::nullopt;
    }
    char where[64];
    // Two bytes at 4096 read as "2 bytes at 0x1000"; the longest possible text fits the buffer.
    std::snprintf(where, sizeof where, "%zu byte%s at 0x%X", options.bytes.size(),
                  options.bytes.size() == 1 ? "" : "s", options.address);
    const std::string memory = IsVx6620(device) ? "flash" : "EEPROM";
    return RefuseIfDeclined(options.yes,
                            std::string("Write ") + where + " into the " + memory + " of " +
                                DeviceLabel(device) +
                                "? A wrong byte there can keep the device from starting.",
                            "write", "the device is unchanged");
}

int RunWrite(const MemoryOptions& options, IVxAudioHidDev& device) {
    // Asked before either write path is chosen, so a declined question leaves both kinds of device
    // untouched.
    if (std::optional<int> declined = RefuseDeclinedWrite(options, device)) {
        return *declined;
    }
    std::vector<std::uint8_t> data;
    for (std::uint32_t byte : options.bytes) {
        // The narrowing loses nothing, as the option accepts only 0 to 255.
        data.push_back(static_cast<std::uint8_t>(byte));
    }
    if (IsVx6620(device)) {
        return RunVx6620Write(options, device, data);
    }
    VxMemoryReport report{};
    report.size = sizeof report;
    auto count = static_cast<std::uint32_t>(data.size());
    VxStatus status = device.MemoryWrite(options.memoryType, options.verify ? VXMEM_VERIFY : 0,
                                         options.address, count, data.data(), count, &report);
    std::printf("Wrote %u of %u bytes at 0x%X", report.bytesDone, count, options.address);
    if (options.verify && status == VXSTATUS_OK) {  // a failed write verified nothing
        std::printf(" (verified, %u mismatching)", report.verificationErrors);
    }
    std::printf("\n");
    if (status != VXSTATUS_OK) {
        return ReportFailure("write failed", status);
    }
    // Mismatches do not show in the status, so a write that returned OK still has to fail here.
    if (options.verify && report.verificationErrors != 0) {
        return ReportFailure("write verification failed: " +
                             std::to_string(report.verificationErrors) + " bytes differ");
    }
    return kExitOk;
}

// The parser keeps references to these fields and fills them later, so the options must outlive
// this call.
void AddCommonOptions(CLI::App* command, MemoryOptions& options) {
    command
        ->add_option(
            "MEMTYPE", options.memoryType,
            "Memory type: 0 EEPROM (VX6620: flash), 1 registers and memory, 2-4 further regions")
        ->required();
    command->add_option("ADDRESS", options.address, "First address (decimal or 0x hex)")
        ->required();
    options.device.AddOption(command);
}

}  // namespace

// `read MEMTYPE ADDRESS COUNT` and `write MEMTYPE ADDRESS BYTES...`: memory access on the
// connected device, for engineers who need to look inside it.
void AddMemoryCommands(CLI::App& app, Commands& commands) {
    auto read = std::make_shared<MemoryOptions>();
    auto* readCommand = app.add_subcommand("read", "Read device memory and print a hex dump");
    AddCommonOptions(readCommand, *read);
    // At least one byte and at most 1,048,576, which also bounds the buffer RunRead allocates.
    readCommand->add_option("COUNT", read->count, "Number of bytes")
        ->required()
        ->check(CLI::Range(1u, 1u << 20));
    commands.push_back({readCommand, [read] {
                            return read->device.Run(
                                [read](IVxAudioHidDev& d) { return RunRead(*read, d); });
                        }});

    auto write = std::make_shared<MemoryOptions>();
    auto* writeCommand = app.add_subcommand("write", "Write bytes into device memory");
    AddCommonOptions(writeCommand, *write);
    writeCommand->add_option("BYTES", write->bytes, "Byte values (decimal or 0x hex)")
        ->required()
        ->check(CLI::Range(0u, 255u));
    writeCommand->add_flag("--verify", write->verify, "Read every report back and compare it");
    writeCommand->add_flag("-y,--yes", write->yes,
                           "Do not ask before writing memory type 0 (the EEPROM, or a VX6620's "
                           "flash)");
    commands.push_back({writeCommand, [write] {
                            // Checked before any device is opened; the question that names the
                            // device can only follow once it is connected.
                            if (write->memoryType == 0) {
                                if (std::optional<int> refused =
                                        RefuseUnconfirmed(write->yes,
                                                          "write to memory type 0 changes what the "
                                                          "device starts from")) {
                                    return *refused;
                                }
                            }
                            return write->device.Run(
                                [write](IVxAudioHidDev& d) { return RunWrite(*write, d); });
                        }});
}

}  // namespace cli
