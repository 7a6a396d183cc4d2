// SPDX-License-Identifier: MIT
// The library's own cost per HID report: MemoryAccess over a simulated VX441x that answers at
// once, so everything measured is host time spent in the library (and the simulator's share).

#include <benchmark/benchmark.h>

#include <vector>

#include "devlib/Discovery.h"
#include "platform/Clock.h"
#include "platform/HidBackend.h"
#include "sim/DevicePresets.h"
#include "sim/SimHidSystem.h"
#include "sim/VirtualClock.h"

namespace {

// One simulated VX441x on a virtual clock, connected for the whole benchmark.
class Bench441x {
  public:
    Bench441x() {
        platform::SetClock(&clock_);
        platform::SetHidBackend(&hid_);
        device_ = sim::MakePresetDevice(sim::Family::kVx441x);
        device_->SetRecording(false);
        hid_.Plug(device_);
        VxStatus status = VXSTATUS_OK;
        connected_ = Connect(VXDEV_441X, 0, 0, &status);
    }
    ~Bench441x() {
        if (connected_ != nullptr) {
            connected_->Release();
            connected_->Release();
        }
        platform::SetHidBackend(nullptr);
        platform::SetClock(nullptr);
    }
    Bench441x(const Bench441x&) = delete;
    Bench441x& operator=(const Bench441x&) = delete;

    IVxAudioHidDev* Device() const { return connected_; }

  private:
    sim::VirtualClock clock_;
    sim::SimHidSystem hid_;
    std::shared_ptr<sim::SimDevice> device_;
    IVxAudioHidDev* connected_ = nullptr;
};

// Host time per report, shown in seconds with an SI prefix (154n = 0.154 microseconds).
benchmark::Counter PerReport(double reportsPerIteration) {
    return benchmark::Counter(reportsPerIteration, benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// Reads of whole 32-byte payloads: one output and one input report per request.
void BM_ReadPerReport(benchmark::State& state) {
    Bench441x bench;
    std::vector<std::uint8_t> buffer(32 * 64);
    auto size = static_cast<std::uint32_t>(buffer.size());
    for (auto _ : state) {
        VxStatus status = bench.Device()->MemoryRead(1, 0, 0, size, buffer.data(), size, nullptr);
        benchmark::DoNotOptimize(status);
    }
    const double reports = 2.0 * 64;
    state.counters["per_report"] = PerReport(reports);
}
BENCHMARK(BM_ReadPerReport);

// Verified writes: the write, the read-back request and its answer per chunk.
void BM_VerifiedWritePerReport(benchmark::State& state) {
    Bench441x bench;
    std::vector<std::uint8_t> buffer(32 * 64, 0x5A);
    auto size = static_cast<std::uint32_t>(buffer.size());
    for (auto _ : state) {
        VxStatus status =
            bench.Device()->MemoryWrite(1, VXMEM_VERIFY, 0, size, buffer.data(), size, nullptr);
        benchmark::DoNotOptimize(status);
    }
    const double reports = 3.0 * 64;
    state.counters["per_report"] = PerReport(reports);
}
BENCHMARK(BM_VerifiedWritePerReport);

}  // namespace
