// Signature verification of a 256 MiB package, ours against `minisign -V` on
// the same file and signature in the same run; and the peak memory of a
// download, measured in a separate process.

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "loopback_server.hpp"
#include "minisign_tool.hpp"
#include "probe_process.hpp"
#include "updater/component/update_signature.hpp"

namespace {

using namespace orvane::testing;
using Clock = std::chrono::steady_clock;

// 256 << 20 = 268,435,456 bytes. This is the size of the package that is signed, verified and
// downloaded, and the per-iteration count behind SetBytesProcessed.
constexpr std::size_t kPackageBytes = std::size_t{256} << 20;

// Holds one random package, both in memory and on disk, and its signature in two formats. Each
// signature is kept as a file for `minisign -V` and as base64 text for our verifier. Index 0 is
// prehashed and 1 is legacy, the same indices as the benchmark argument.
struct Fixture {
    TempDir dir;
    MinisignKey key;
    std::filesystem::path package_file;
    std::vector<std::uint8_t> package;
    std::filesystem::path signature_file[2];  // prehashed, legacy
    std::string signature_setting[2];

    Fixture() {
        // A negative result means libsodium could not start, and randombytes_buf below needs it
        // started.
        if (sodium_init() < 0) throw std::runtime_error("libsodium");
        key = make_minisign_key(dir.path(), "release");
        package.resize(kPackageBytes);
        randombytes_buf(package.data(), package.size());
        package_file = dir.path() / "orvane-setup.exe";
        write_file(package_file, package);
        const MinisignFormat formats[] = {MinisignFormat::prehashed, MinisignFormat::legacy};
        for (int i = 0; i < 2; ++i) {
            // Both formats sign with the same comment text, so the two runs differ only in format.
            const std::string text = minisign_sign(key, package_file, formats[i], "timestamp:1700000000\tversion:1.4.0");
            signature_file[i] = dir.path() / (i == 0 ? "prehashed.minisig" : "legacy.minisig");
            write_file(signature_file[i], text);
            // The setting is the base64 of the whole signature file's text. The download manifest
            // also carries it in this form.
            signature_setting[i] = base64(text);
        }
    }
};

// A function-local static, so the 256 MiB fixture is built once, on the first call, and both
// benchmarks with every argument share it.
Fixture& fixture() {
    static Fixture f;
    return f;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Argument 0: "ED" (BLAKE2b-512 prehashed, minisign's default); 1: legacy "Ed".
void BM_VerifyVsMinisign(benchmark::State& state) {
    Fixture& f = fixture();
    // Used as an index into the two-element arrays, so only arguments 0 and 1 are valid, the two
    // registered below.
    const int which = static_cast<int>(state.range(0));
    const std::string pubkey = f.key.pubkey_setting();
    double ours_total = 0, tool_total = 0;
    // A sentinel of 1e9 seconds, so the first iteration's time replaces it.
    double ours_best = 1e9, tool_best = 1e9;
    for (auto _ : state) {
        auto start = Clock::now();
        // Only our time reaches SetIterationTime, so under UseManualTime the reported time is ours
        // alone. minisign's time goes only into the counters.
        auto result = orvane::verify_update_signature(f.package, f.signature_setting[which], pubkey, "1.4.0");
        const double ours = seconds_since(start);
        if (!result) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
        start = Clock::now();
        const bool tool_ok = minisign_verify(f.key, f.package_file, f.signature_file[which]);
        const double tool = seconds_since(start);
        if (!tool_ok) {
            state.SkipWithError("minisign -V refused the signature");
            return;
        }
        // Each iteration is recorded only after both checks pass. A failure returns above, so the
        // counters below are never set.
        state.SetIterationTime(ours);
        ours_total += ours;
        tool_total += tool;
        ours_best = std::min(ours_best, ours);
        tool_best = std::min(tool_best, tool);
    }
    const double n = static_cast<double>(state.iterations());
    state.SetLabel(which == 0 ? "ED" : "Ed");
    // With 7 iterations this is 7 × 268,435,456 = 1,879,048,192 bytes, from which the library
    // derives throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPackageBytes));
    state.counters["ours_ms"] = 1000 * ours_total / n;
    state.counters["minisign_ms"] = 1000 * tool_total / n;
    // Both totals divide by the same n, so the ratio of totals equals the ratio of means. For
    // example, 0.7 s against 1.4 s gives 0.5.
    state.counters["ratio"] = ours_total / tool_total;      // of the means
    state.counters["ratio_best"] = ours_best / tool_best;   // of the fastest runs, less noisy
}
BENCHMARK(BM_VerifyVsMinisign)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// Argument 0: the package with Content-Length; 1: chunked, without it.
void BM_DownloadPeakMemory(benchmark::State& state) {
    Fixture& f = fixture();
    const bool chunked = state.range(0) == 1;
    LoopbackServer server;
    // The manifest is built per request, with the package URL on this same server and the
    // prehashed signature. Its version 1.4.0 is above the probe's running 1.2.3, so the check
    // finds an update.
    server.routes().Get("/updater.json", [&](const httplib::Request&, httplib::Response& res) {
        const std::string url = server.url("/orvane-setup.exe");
        std::string manifest = R"({"version": "1.4.0", "url": ")" + url + R"(", "signature": ")" +
                               f.signature_setting[0] + R"("})";
        res.set_content(manifest, "application/json");
    });
    server.routes().Get("/orvane-setup.exe", [&](const httplib::Request&, httplib::Response& res) {
        // Writes at most 1 MiB starting at offset and ends the stream after the last piece. At
        // offset 255 MiB, n = min(1 MiB, 1 MiB) and offset + n equals the size, so done is called,
        // but only if the sink has one set.
        auto piece = [&f](std::size_t offset, httplib::DataSink& sink) {
            const std::size_t n = std::min<std::size_t>(std::size_t{1} << 20, f.package.size() - offset);
            sink.write(reinterpret_cast<const char*>(f.package.data()) + offset, n);
            if (offset + n == f.package.size() && sink.done) sink.done();
            return true;
        };
        if (chunked) {
            res.set_chunked_content_provider("application/octet-stream", piece);
        } else {
            // The sized form announces the full length up front. Its length argument is ignored,
            // and piece still caps each write at 1 MiB.
            res.set_content_provider(f.package.size(), "application/octet-stream",
                                     [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         return piece(offset, sink);
                                     });
        }
    });
    server.start();

    // These are long to match sscanf's %ld. They keep the values from the last iteration.
    long package = 0, baseline = 0, peak = 0;
    for (auto _ : state) {
        // Runs the probe binary as a separate process, so its memory peak excludes this process's
        // 256 MiB fixture. Each argument is single-quoted for the shell.
        const std::string out = capture(std::string("'") + ORVANE_DOWNLOAD_PROBE + "' '" + server.url("/updater.json") +
                                        "' '" + f.key.pubkey_setting() + "'");
        // All three fields must parse. Otherwise the run is skipped.
        if (std::sscanf(out.c_str(), "package_bytes=%ld baseline_kib=%ld peak_kib=%ld", &package, &baseline, &peak) != 3) {
            state.SkipWithError("the download probe failed");
            return;
        }
    }
    constexpr double kib_per_mib = 1024.0;
    state.SetLabel(chunked ? "chunked" : "Content-Length");
    // 268,435,456 bytes / 1,048,576 = 256 MiB.
    state.counters["package_MiB"] = static_cast<double>(package) / (1 << 20);
    // Peak (VmHWM) minus baseline (VmRSS), in KiB, divided by 1024. A baseline of 20,480 and a
    // peak of 300,000 give 272.97 MiB, and overhead_MiB is then 272.97 − 256 = 16.97.
    state.counters["peak_MiB"] = static_cast<double>(peak - baseline) / kib_per_mib;
    state.counters["overhead_MiB"] = static_cast<double>(peak - baseline) / kib_per_mib - static_cast<double>(package) / (1 << 20);
}
// One iteration per argument, since each one starts a process that downloads the whole package.
BENCHMARK(BM_DownloadPeakMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
