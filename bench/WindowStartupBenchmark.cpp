// SPDX-License-Identifier: MIT
// Start-up of the Trelvane window on a simulated VX441x: from the moment the process is started
// to the window's first painted frame, beside a bare Qt "hello" window on the same X server. The
// target is at most 1.5 times the bare window. Run it on an X display, e.g.
//   xvfb-run -a build/release/bench/trelvane-bench-window-startup

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/ChildProcess.h"

namespace {

std::int64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Seconds from starting the program to its first painted frame; none when it did not report one.
std::optional<double> StartupSeconds(const std::vector<std::string>& arguments) {
    const std::int64_t start = Now();
    const tools::ChildRun run = tools::RunChild(arguments);
    const auto mark = run.out.find("first-paint ");
    if (!run.started || run.exitCode != 0 || mark == std::string::npos) {
        return std::nullopt;
    }
    const std::int64_t painted = std::stoll(run.out.substr(mark + 12));
    return static_cast<double>(painted - start) / 1e9;
}

// Both programs in turn each iteration, so that both see the same machine; the iteration's time
// is the Trelvane window's, and the counters give both means and their ratio.
void BM_WindowStartup(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    ::setenv("TRELVANE_STARTUP_PROBE", "1", 1);
    // The window's log file goes to a folder of the benchmark's own.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "trelvane-bench";
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    double trelvane = 0;
    double hello = 0;
    for (auto _ : state) {
        const auto window = StartupSeconds({TRELVANE_GUI, "--simulate", "vx441x"});
        const auto bare = StartupSeconds({QT_HELLO});
        if (!window || !bare) {
            state.SkipWithError("a program did not paint its window");
            return;
        }
        trelvane += *window;
        hello += *bare;
        state.SetIterationTime(*window);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["trelvane_ms"] = trelvane / n * 1e3;
    state.counters["bare_qt_ms"] = hello / n * 1e3;
    state.counters["ratio"] = trelvane / hello;
}
BENCHMARK(BM_WindowStartup)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
