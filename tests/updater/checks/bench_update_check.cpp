// Whole update checks against a loopback server: the CPU time of a check
// that finds nothing, and the peak memory of one that downloads, verifies and
// stores a 256 MiB package (measured in a process of its own).

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "loopback_server.hpp"
#include "minisign_tool.hpp"
#include "platform/testing/test_backend.hpp"
#include "probe_process.hpp"
#include "updater/checks/run_update_check.hpp"
#include "updater/component/curl_http_transport.hpp"
#include "updater/pending/pending_update_state.hpp"
#include "updater/update_service.hpp"

namespace {

using namespace orvane;
using namespace orvane::testing;

// The public key in the settings of the up-to-date check; that server answers 204, so no package
// or signature reaches the check.
constexpr const char* kPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDczN0Q1MjA5N0M5QUQ4N0MKUldSODJKcDhDVko5YzRQcVFmOGVvM0JKOS90ZnBDVkRMSW9CZ1NWVzdGR2ZXSmdiQ3djQ1lmdXEK";

// One request answered 204, through the real transport, the blocking pool
// of the manual runtime (which runs in place, so this thread's CPU time is
// the whole client side) and the check's feedback.
void BM_UpToDateCheck(benchmark::State& state) {
    LoopbackServer server;
    server.routes().Get("/updater.json", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // The route must be in place before start(), as the server requires.
    server.start();

    auto backend = std::make_shared<TestBackend>();
    auto tasks = TaskRuntime::create_manual();
    AppBuilder builder(backend, tasks);
    builder.add_service<UpdateService>(std::make_shared<UpdateService>(std::make_shared<CurlHttpTransport>()));
    ShellContext context;
    context.package_info.version = *parse_semver("1.2.3");
    context.settings.updater = UpdaterSettings{{server.url("/updater.json")}, kPubkey};
    auto app = builder.build(std::move(context));
    if (!app) throw std::runtime_error(app.error().message);
    // Managed once, before any iteration, so every check finds the update state through the
    // handle.
    app->handle().manage(std::make_shared<PendingUpdateState>());

    for (auto _ : state) {
        // Each iteration spawns one check and pumps the backend, so what the check posts to the
        // loop also runs inside the timed iteration.
        tasks->spawn(run_update_check(app->handle(), false));
        backend->pump();
    }
    // Shut down only after the benchmark loop, while the application and server still live.
    tasks->shutdown();
}
BENCHMARK(BM_UpToDateCheck)->Unit(benchmark::kMicrosecond);

void BM_ReadyCheckPeakMemory(benchmark::State& state) {
    // libsodium must be initialised before randombytes_buf and the signing below.
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    TempDir dir;
    MinisignKey key = make_minisign_key(dir.path(), "release");
    // 256 << 20 = 268,435,456 bytes, filled with random data.
    std::vector<std::uint8_t> package(std::size_t{256} << 20);
    randombytes_buf(package.data(), package.size());
    write_file(dir.path() / "orvane.deb", package);
    // Base64 text, as the manifest's "signature" field carries it.
    const std::string signature = base64(minisign_sign(key, dir.path() / "orvane.deb", MinisignFormat::prehashed));

    LoopbackServer server;
    // Captures the server to put its bound port into the package URL; requests arrive only after
    // start(), when the port is known.
    server.routes().Get("/updater.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"version": "9.9.9", "url": ")" + server.url("/orvane.deb") + R"(", "signature": ")" +
                            signature + R"("})",
                        "application/json");
    });
    server.routes().Get("/orvane.deb", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(package.size(), "application/octet-stream",
                                 [&package](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // At most 1 MiB per call, fewer at the end: at offset 256 MiB
                                     // − 512 KiB, n = min(1 MiB, 512 KiB) = 512 KiB.
                                     const std::size_t n = std::min<std::size_t>(std::size_t{1} << 20, package.size() - offset);
                                     sink.write(reinterpret_cast<const char*>(package.data()) + offset, n);
                                     return true;
                                 });
    });
    server.start();

    long bytes = 0, baseline = 0, peak = 0;
    for (auto _ : state) {
        // The probe runs as a separate process so that its peak memory is its own; the path and
        // both arguments are single-quoted for the shell.
        const std::string out = capture(std::string("'") + ORVANE_CHECK_PROBE + "' '" + server.url("/updater.json") +
                                        "' '" + key.pubkey_setting() + "'");
        // Anything other than all three numbers marks the run as failed instead of reporting stale
        // zeros.
        if (std::sscanf(out.c_str(), "package_bytes=%ld baseline_kib=%ld peak_kib=%ld", &bytes, &baseline, &peak) != 3) {
            state.SkipWithError("the check probe failed");
            return;
        }
    }
    state.counters["package_MiB"] = static_cast<double>(bytes) / (1 << 20);
    // The probe reports KiB: a baseline of 10,240 and a peak of 296,960 give 280 MiB, and an
    // overhead of 280 − 256 = 24 MiB.
    state.counters["peak_MiB"] = static_cast<double>(peak - baseline) / 1024.0;
    state.counters["overhead_MiB"] = static_cast<double>(peak - baseline) / 1024.0 - static_cast<double>(bytes) / (1 << 20);
}
// A single iteration: each one runs a process that downloads and verifies 256 MiB.
BENCHMARK(BM_ReadyCheckPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
