// Runs one update check and download against the given endpoint and reports
// the resident memory just before the download and the peak after it, so the
// benchmark can measure what the download itself holds.
//
// usage: updater_download_probe <manifest URL> <pubkey setting>
// prints: package_bytes=<n> baseline_kib=<n> peak_kib=<n>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "probe_process.hpp"
#include "updater/component/curl_http_transport.hpp"
#include "updater/component/update_client.hpp"

using orvane::testing::status_kib;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <manifest URL> <pubkey setting>\n", argv[0]);
        return 2;
    }
    orvane::UpdateClientSettings settings;
    settings.endpoints = {argv[1]};
    settings.pubkey = argv[2];
    settings.current_version = *orvane::parse_semver("1.2.3");
    settings.allow_plain_http_endpoints_for_tests = true;  // the benchmark's server is plain-http loopback
    auto client = orvane::UpdateClient::create(settings, std::make_shared<orvane::CurlHttpTransport>());
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().message.c_str());
        return 1;
    }
    auto update = client->check();
    if (!update || !*update) {
        std::fprintf(stderr, "check: %s\n", update ? "no update" : update.error().message.c_str());
        return 1;
    }
    const long baseline = status_kib("VmRSS");  // resident just before
    auto bytes = client->download(**update);
    const long peak = status_kib("VmHWM");  // the most ever resident
    if (!bytes) {
        std::fprintf(stderr, "download: %s\n", bytes.error().message.c_str());
        return 1;
    }
    std::printf("package_bytes=%zu baseline_kib=%ld peak_kib=%ld\n", bytes->size(), baseline, peak);
    return 0;
}
