// The grant check runs on every page command; the two tables are built on the
// context thread at every start.

#include <benchmark/benchmark.h>

#include <string>

#include "grants/grant_check.hpp"
#include "grants/grant_table.hpp"
#include "grants/permission_manifest.hpp"

namespace orvane {
namespace {

// The production origin of the test build; every remote caller's URL is built from it, so the
// grants for that origin apply.
constexpr std::string_view kOrigin = ORVANE_TEST_PRODUCTION_ORIGIN;

// Built once on first use, outside the timed loops, so the check benchmarks time check_grant
// alone.
const GrantTable& table() {
    static const GrantTable grants = build_grant_table(build_permission_manifests(), kOrigin);
    return grants;
}

// Each iteration also checks the decision, so a changed table reports an error instead of quietly
// timing another path.
void run_check(benchmark::State& state, std::string_view key, const CommandCaller& caller, bool expected) {
    const GrantTable& grants = table();
    for (auto _ : state) {
        const bool passed = check_grant(grants, key, caller).passed;
        if (passed != expected) state.SkipWithError("unexpected decision");
        // Keeps the result live so the call is not optimised away.
        benchmark::DoNotOptimize(passed);
    }
}

void BM_check_remote_workspace_page(benchmark::State& state) {
    // The fields in order are window label, web-view label, local flag and page URL.
    const CommandCaller caller{"main", "main", false, std::string(kOrigin) + "/dashboard?source=desktop"};
    run_check(state, "notify_desktop", caller, true);
}
BENCHMARK(BM_check_remote_workspace_page);

void BM_check_remote_core_query(benchmark::State& state) {
    const CommandCaller caller{"main", "main", false, std::string(kOrigin) + "/dashboard?source=desktop"};
    // The same remote page, calling a plugin command instead of an app command.
    run_check(state, "plugin:window|inner_size", caller, true);
}
BENCHMARK(BM_check_remote_core_query);

// A URL not in serialised form (explicit default port) takes the parser.
void BM_check_remote_page_needing_a_parse(benchmark::State& state) {
    const CommandCaller caller{"main", "main", false, std::string(kOrigin) + ":443/dashboard?source=desktop"};
    run_check(state, "notify_desktop", caller, true);
}
BENCHMARK(BM_check_remote_page_needing_a_parse);

void BM_check_local_pill_page(benchmark::State& state) {
    // A local page in the update-pill window, the only column whose grants cover
    // get_pending_update.
    const CommandCaller caller{"update-pill", "update-pill", true, "shell://localhost/update-pill.html"};
    run_check(state, "get_pending_update", caller, true);
}
BENCHMARK(BM_check_local_pill_page);

void BM_check_refused_popup(benchmark::State& state) {
    // A page-1 window on the production origin; it is refused even though the origin matches.
    const CommandCaller caller{"page-1", "page-1", false, std::string(kOrigin) + "/export"};
    run_check(state, "plugin:window|title", caller, false);
}
BENCHMARK(BM_check_refused_popup);

void BM_check_unknown_command(benchmark::State& state) {
    const CommandCaller caller{"main", "main", false, std::string(kOrigin) + "/dashboard"};
    // This command passes for no caller, so the check returns a refusal.
    run_check(state, "plugin:window|close", caller, false);
}
BENCHMARK(BM_check_unknown_command);

// Building is what start-up pays; tearing down happens at exit, outside the timing.
void BM_build_permission_manifests(benchmark::State& state) {
    for (auto _ : state) {
        auto manifests = build_permission_manifests();
        // Timing pauses around the destruction, which happens when the inner block ends the
        // moved-to value's lifetime.
        state.PauseTiming();
        { auto done = std::move(manifests); }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_build_permission_manifests)->Unit(benchmark::kMicrosecond);

void BM_build_manifests_and_grants(benchmark::State& state) {
    for (auto _ : state) {
        auto manifests = build_permission_manifests();
        // Built from the manifests just made, so both steps of start-up fall inside the timing.
        auto grants = build_grant_table(manifests, kOrigin);
        state.PauseTiming();
        { auto done_manifests = std::move(manifests); auto done_grants = std::move(grants); }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_build_manifests_and_grants)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
