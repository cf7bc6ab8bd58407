// The command bridge's round trip in the real engine: a local page calls a
// native command that answers at once, in batches of sequential calls; each
// batch's time per call (as the page measures it: its clock is coarse, so one
// call alone cannot be timed) becomes one benchmark iteration.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "../platform/gtk/desktop_test_support.hpp"

namespace {

using namespace orvane;
using namespace orvane::desktop_test;

constexpr int kBatches = 40;
constexpr int kBatchCalls = 100;

std::vector<double> measure_round_trips() {
    const std::string script = R"JS(
window.addEventListener('load', async () => {
  const ipc = window.__ORVANE_IPC__;
  for (let i = 0; i < 200; i++) await ipc.invoke('ping', { i: i });
  const times = [];
  for (let b = 0; b < )JS" + std::to_string(kBatches) + R"JS(; b++) {
    const t0 = performance.now();
    for (let i = 0; i < )JS" + std::to_string(kBatchCalls) + R"JS(; i++) await ipc.invoke('ping', { i: i });
    times.push((performance.now() - t0) / )JS" + std::to_string(kBatchCalls) + R"JS();
  }
  ipc.invoke('report', { ms: times });
});)JS";
    DesktopRun run;
    run.pages->add("/bench.html", script, script);
    run.commands["ping"] = [](CommandInvocation& inv) { inv.resolve(nullptr); };
    run.setup = [](AppHandle& app) -> Status {
        ShellWindowSpec description("main", PageAddress::app("bench.html"));
        description.inner_size = LogicalSize{400, 300};
        auto w = app.build_window(std::move(description));
        return w ? Status{} : std::unexpected(w.error());
    };
    run.on_report = [](DesktopRun&, AppHandle& app, const Report&) { app.exit(0); };
    if (run.run() != 0 || run.reports.empty()) return {};
    return run.reports[0].args["ms"].get<std::vector<double>>();
}

void BM_BridgeRoundTrip(benchmark::State& state) {
    static const std::vector<double> samples = measure_round_trips();
    if (samples.empty()) {
        state.SkipWithError("the page did not report");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        state.SetIterationTime(samples[i++ % samples.size()] / 1000.0);
    }
}
BENCHMARK(BM_BridgeRoundTrip)->UseManualTime()->Iterations(kBatches)->Repetitions(1)->Unit(benchmark::kMicrosecond);

// Median and 90th percentile of the same samples, which the mean above hides.
void BM_BridgeRoundTripMedian(benchmark::State& state) {
    static std::vector<double> samples = measure_round_trips();
    if (samples.empty()) {
        state.SkipWithError("the page did not report");
        return;
    }
    std::sort(samples.begin(), samples.end());
    for (auto _ : state) {
        state.SetIterationTime(samples[samples.size() / 2] / 1000.0);
    }
    // The nearest-rank p90, as run-benchmarks.sh takes it from the bare engine's samples.
    state.counters["p90_us"] = samples[(samples.size() * 9 + 9) / 10 - 1] * 1000.0;
}
BENCHMARK(BM_BridgeRoundTripMedian)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
