/*
 * Times the context's hot paths with Google Benchmark: serving the start page, serving the update
 * pill with a query, decompressing the start page alone, and building the whole application
 * context.
 */
#include <benchmark/benchmark.h>

#include "context/build_app_context.hpp"
#include "context/embedded_pages.hpp"
#include "context/local_page_server.hpp"

namespace orvane {
namespace {

// One response of the local-page protocol: decompression, nonces, policy.
void BM_ServeStartPage(benchmark::State& state) {
    // Built once before the loop, so each iteration times only serve().
    const AppContext context = build_app_context(embedded_page_table());
    const LocalPageServer server(context.page_store, context.config.csp);
    for (auto _ : state) {
        auto response = server.serve("/index.html");
        // Keeps the response live so the call is not optimised away.
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_ServeStartPage);

void BM_ServeUpdatePillWithQuery(benchmark::State& state) {
    const AppContext context = build_app_context(embedded_page_table());
    const LocalPageServer server(context.page_store, context.config.csp);
    for (auto _ : state) {
        // The query is cut when the request path becomes a key, so this benchmark also times that
        // step.
        auto response = server.serve("update-pill.html?version=2.0.0&notes=Correctifs");
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_ServeUpdatePillWithQuery);

void BM_DecompressStartPage(benchmark::State& state) {
    const PageStore store(embedded_page_table());
    for (auto _ : state) {
        auto page = store.get("/index.html");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_DecompressStartPage);

void BM_BuildAppContext(benchmark::State& state) {
    for (auto _ : state) {
        auto context = build_app_context(embedded_page_table());
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(BM_BuildAppContext);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
