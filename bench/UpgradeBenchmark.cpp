// SPDX-License-Identifier: MIT
// Upgrade (write and verify) of a 128 KiB full firmware on a simulated VX441x with bus timing:
// every report takes 1 ms, as on a full-speed interrupt endpoint. The figure of merit is the
// wall time divided by the protocol's own minimum: the reports the upgrade needs for this file
// times 1 ms, plus the pauses the upgrade prescribes. The reports are counted from the framing
// (records, payload per report, reports per verified transfer), not from a recording.

#include <sys/prctl.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "devlib/Discovery.h"
#include "platform/Clock.h"
#include "platform/HidBackend.h"
#include "sim/DevicePresets.h"
#include "sim/SimHidSystem.h"
#include "tools/FirmwareImage.h"

namespace {

constexpr auto kReportTime = std::chrono::milliseconds(1);
constexpr std::uint32_t kPayload = 32;        // EEPROM bytes per report on the VX441x
constexpr std::uint32_t kRecordSize = 32;     // data bytes per record of the file
constexpr double kReportsPerTransfer = 3;     // write, read-back request, its answer
constexpr double kReportsPerRead = 2;         // request and answer
constexpr double kReportsPerRegisterBit = 3;  // read request, answer, write
constexpr double kPrepareMs = 10;             // after setting the patch bit

// The file: a VX441x full firmware that fills a 128 KiB EEPROM up to its storage area.
tools::FirmwareSpec Spec() {
    tools::FirmwareSpec spec;
    spec.family = tools::FindImageFamily("vx441x");
    spec.kind = tools::FirmwareKind::kFull;
    spec.recordSize = kRecordSize;
    return spec;
}

// The addresses the upgrade leaves for later or alone: byte 0, written last, and, since the
// board's serial number is kept, its application status, the serial number's pointer and its
// string descriptor (address and length as the file's layout gives them).
std::vector<std::pair<std::uint32_t, std::uint32_t>> HeldRanges(const tools::FirmwareImage& f) {
    const auto serial = static_cast<std::uint32_t>(f.bytes[56] | (f.bytes[57] << 8U));
    return {{0, 0}, {43, 43}, {56, 57}, {serial, serial + f.bytes[serial] - 1U}};
}

// The reports the upgrade of this file needs. Before the file: the patch bit (read and write),
// the EEPROM header read, the valid-contents byte read and then written as 0xFF (verified).
// For the file: one verified transfer per payload of each record; a record that touches a
// held range goes byte by byte, skipping the held bytes. After it: the check for an older
// patch's marker, byte 0 written last (verified) and the patch bit cleared.
double MinimumReports(const tools::FirmwareImage& image) {
    const auto held = HeldRanges(image);
    const auto isHeld = [&](std::uint32_t a) {
        return std::any_of(held.begin(), held.end(),
                           [a](const auto& r) { return a >= r.first && a <= r.second; });
    };
    double reports =
        kReportsPerRegisterBit + kReportsPerRead + kReportsPerRead + kReportsPerTransfer;
    const auto size = static_cast<std::uint32_t>(image.bytes.size());
    for (std::uint32_t at = 0; at < size; at += kRecordSize) {
        const std::uint32_t end = std::min(at + kRecordSize, size);
        std::uint32_t heldBytes = 0;
        for (std::uint32_t a = at; a < end; ++a) {
            heldBytes += isHeld(a) ? 1U : 0U;
        }
        const std::uint32_t transfers =
            heldBytes != 0 ? end - at - heldBytes : (end - at + kPayload - 1) / kPayload;
        reports += kReportsPerTransfer * transfers;
    }
    reports += kReportsPerRead + kReportsPerTransfer + kReportsPerRegisterBit;
    return reports;
}

void BM_UpgradeFullFirmware128KiB(benchmark::State& state) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);  // sleeps as exact as the kernel can make them
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "trelvane-bench-upgrade.s37";
    const tools::FirmwareSpec spec = Spec();
    {
        std::ofstream out(path, std::ios::binary);
        tools::WriteFirmwareFile(out, spec);
    }
    const tools::FirmwareImage image = tools::BuildFirmwareImage(spec);
    const std::size_t dataBytes = image.bytes.size();
    const std::u16string widePath = path.u16string();

    double wallSeconds = 0;
    for (auto _ : state) {
        sim::SimHidSystem hid;
        platform::SetHidBackend(&hid);
        sim::PresetOptions options;
        options.revision = 2;  // an old VX441x: it takes full firmware
        auto board = sim::MakePresetDevice(sim::Family::kVx441x, options);
        board->SetRecording(false);
        hid.Plug(board);
        VxStatus status = VXSTATUS_OK;
        IVxAudioHidDev* device = VxConnectByType(VXDEV_441X, &status);
        if (device == nullptr) {
            state.SkipWithError("no device");
            break;
        }
        board->SetLatency(kReportTime);
        VxMemoryReport report{};
        report.size = sizeof report;
        const auto start = std::chrono::steady_clock::now();
        status = device->EepromPatch(0x03, widePath.c_str(), &report);
        wallSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        device->Release();
        VxDisconnect();
        platform::SetHidBackend(nullptr);
        if (status != VXSTATUS_OK || report.verificationErrors != 0) {
            state.SkipWithError("the upgrade failed");
            break;
        }
        state.SetIterationTime(wallSeconds);
    }
    std::filesystem::remove(path);

    const double reports = MinimumReports(image);
    const double minimumSeconds =
        reports * std::chrono::duration<double>(kReportTime).count() + kPrepareMs / 1000.0;
    state.counters["data_bytes"] = static_cast<double>(dataBytes);
    state.counters["reports"] = reports;
    state.counters["pauses_ms"] = kPrepareMs;
    state.counters["minimum_s"] = minimumSeconds;
    state.counters["wall_s"] = wallSeconds;
    state.counters["ratio"] = wallSeconds / minimumSeconds;
    std::printf(
        "upgrade of %zu bytes: %.0f reports x 1 ms + %.0f ms of pauses = %.3f s minimum; "
        "%.3f s wall time; ratio %.3f (target: at most 1.05)\n",
        dataBytes, reports, kPrepareMs, minimumSeconds, wallSeconds, wallSeconds / minimumSeconds);
}
BENCHMARK(BM_UpgradeFullFirmware128KiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
