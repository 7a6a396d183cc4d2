// SPDX-License-Identifier: MIT
#include <cstdio>
#include <string>
#include <vector>

#include "platform/HidBackend.h"
#include "platform/trace/Recording.h"
#include "sim/DevicePresets.h"
#include "sim/SimHidSystem.h"

// trelvane-trace-example OUT: records a short session with two simulated devices into OUT (a
// register write and read-back, a GET_REPORT that succeeds and one that fails, an unplug and a
// replug), for checking recordings with other programs' readers.
namespace {

using namespace platform;
using Bytes = std::vector<std::uint8_t>;

// Puts the given bytes first and fills up to length with zeros: Report({0x01}, 62) is 0x01
// followed by 61 zeros. The resize would also cut a start longer than length.
Bytes Report(std::initializer_list<std::uint8_t> start, std::size_t length) {
    Bytes report(start);
    report.resize(length, 0);
    return report;
}

// Runs one transfer to its end on a handle. A read fills report in place, so the caller looks
// there for the answer; how the transfer ended is not passed back.
void Transfer(HidBackend& hid, HidHandle handle, bool write, Bytes& report) {
    const IoStart start = write ? hid.StartWrite(handle, report) : hid.StartRead(handle, report);
    std::size_t transferred = 0;
    // A start that did not become pending leaves nothing to wait for. Of the waits, only a
    // timed-out one is cancelled, so that no transfer is left running into report after the
    // return.
    if (start == IoStart::kPending &&
        hid.WaitIo(handle, std::chrono::milliseconds(100), transferred) == IoWait::kTimedOut) {
        hid.CancelIo(handle);
    }
}

void Session(sim::SimHidSystem& system) {
    sim::PresetOptions options;
    // Gives the audio device its interface 1, which the vendor handle opens below.
    options.extraInterfaces.push_back(sim::ExtraInterface::kVendor);
    const auto audio = system.Plug(sim::MakePresetDevice(sim::Family::kVx441x, options));
    const auto bridge = system.Plug(sim::MakePresetDevice(sim::Family::kVx6620));
    HidBackend& hid = CurrentHidBackend();
    const HidHandle writer =
        hid.Open(sim::SimHidSystem::InterfacePath(audio, 0), HidAccess::kWrite, true);
    const HidHandle reader =
        hid.Open(sim::SimHidSystem::InterfacePath(audio, 0), HidAccess::kRead, true);
    const HidHandle vendor =
        hid.Open(sim::SimHidSystem::InterfacePath(audio, 1), HidAccess::kQuery, true);
    const HidHandle query =
        hid.Open(sim::SimHidSystem::InterfacePath(bridge, 0), HidAccess::kQuery, true);
    Bytes write = Report({0x04, 0x40, 0x01, 0x00, 0x10, 0x5A}, 37);
    Transfer(hid, writer, true, write);
    // The request for the read-back is itself a write, so it has to go out before the reader waits
    // for the answer.
    Bytes ask = Report({0x04, 0x00, 0x01, 0x00, 0x10}, 37);
    Transfer(hid, writer, true, ask);
    Bytes answer(33);
    Transfer(hid, reader, false, answer);
    Bytes fetched = Report({0x01}, 62);
    hid.GetInputReport(query, fetched);
    Bytes refused = Report({0x09}, 33);
    hid.GetInputReport(writer, refused);
    // All four handles are closed before the unplug, so the unplug and replug come with none of
    // this session's handles open.
    for (const HidHandle handle : {writer, reader, vendor, query}) {
        hid.Close(handle);
    }
    system.Unplug(audio);
    system.Replug(audio);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trelvane-trace-example OUT\n");
        return 2;
    }
    sim::SimHidSystem system;
    SetHidBackend(&system);
    {
        // The inner block ends the recording while the simulated system is still alive and still
        // set as the backend.
        platform::trace::Recording recording;
        std::string error;
        if (!recording.Start(argv[1], "trelvane-trace-example", error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        Session(system);
    }
    SetHidBackend(nullptr);
    return 0;
}
