// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/LastError.h"
#include "platform/trace/Trace.h"
#include "platform/trace/TraceWriter.h"

// A small recording with something of everything, for the trace tests and the example file.
namespace tracetest {

using platform::trace::EventKind;
using platform::trace::InterfaceIdentity;
using platform::trace::Trace;
using platform::trace::TraceEvent;
using namespace std::chrono_literals;

inline std::vector<std::uint8_t> Report(std::uint8_t id, std::size_t length, std::uint8_t fill) {
    std::vector<std::uint8_t> report(length, fill);
    report[0] = id;
    return report;
}

// Two devices: one with two interfaces (a consumer-control one and a vendor one, non-ASCII
// strings, a signature), one without serial number or signature. Every kind of event, with
// failures of each mapped error, some with the system's errno behind them.
inline Trace SampleTrace() {
    Trace trace;
    trace.application = "trelvane-tests 0.1.0";
    InterfaceIdentity audio;
    audio.path = "/dev/hidraw3#col1";
    audio.attributes = {0x1209, 0x0002, 0x0105};
    audio.manufacturer = u"Tr\u00e9lvane Ger\u00e4te \u97f3\u97ff";
    audio.product = u"VX441x \U0001F3A7 Audio";
    audio.serialNumber = u"SIM0001";
    audio.signature = u"PELO_4410-TEST";
    audio.reportDescriptor = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x04,
                              0x75, 0x08, 0x95, 0x24, 0x91, 0x02, 0xC0};
    InterfaceIdentity vendor = audio;
    vendor.path = "/dev/hidraw3#col2";
    vendor.reportDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0};
    InterfaceIdentity plain;
    plain.path = "sim:2/0 \"quoted\" \\ \xC3\xA9";
    plain.attributes = {0x1209, 0x0010, 0x0000};
    plain.product = u"Plain";
    plain.reportDescriptor = {};
    trace.interfaces = {audio, vendor, plain};
    const auto t0 = std::chrono::nanoseconds(1'700'000'000'123'456'789);
    auto at = [&](int step) { return t0 + step * 1'000'001ns; };
    trace.events = {
        {at(0), EventKind::kWrite, 0, Report(4, 37, 0x11), true, 0},
        {at(1), EventKind::kRead, 0, Report(4, 33, 0x22), true, 0},
        {at(2), EventKind::kGetReport, 0, Report(5, 33, 0x42), true, 0},
        {at(3), EventKind::kWrite, 1, Report(0, 65, 0x33), false, platform::ERROR_SEM_TIMEOUT},
        {at(4), EventKind::kWrite, 1, Report(0, 65, 0x34), false,
         platform::ERROR_OPERATION_ABORTED},
        {at(5), EventKind::kRead, 1, {}, false, platform::ERROR_GEN_FAILURE, 5},
        {at(6), EventKind::kGetReport, 2, {7}, false, platform::ERROR_DEVICE_NOT_CONNECTED, 19},
        {at(7), EventKind::kRemoval, 2, {}, true, 0},
        {at(8), EventKind::kArrival, 2, {}, true, 0},
        {at(9), EventKind::kRead, 2, Report(1, 9, 0x00), true, 0},
        {at(10), EventKind::kWrite, 0, Report(4, 37, 0x55), false, 87},
    };
    return trace;
}

// Writes a whole trace the way a recording does; false with `error` set when the file cannot be
// made.
inline bool WriteTrace(const Trace& trace, const std::filesystem::path& path, std::string& error) {
    platform::trace::TraceWriter writer;
    if (!writer.Open(path, trace.application, error)) {
        return false;
    }
    for (const InterfaceIdentity& identity : trace.interfaces) {
        writer.AddInterface(identity);
    }
    for (const TraceEvent& event : trace.events) {
        writer.Write(event);
    }
    writer.Close();
    error = writer.Failure();
    return error.empty();
}

}  // namespace tracetest
