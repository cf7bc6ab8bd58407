// Runs one whole update check (manifest, download, verification, store into
// the pending update) against the given endpoint, in a process of its own, and
// reports the resident memory just before the check and the peak after it.
//
// usage: updater_check_probe <manifest URL> <pubkey setting>
// prints: package_bytes=<n> baseline_kib=<n> peak_kib=<n>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/testing/test_backend.hpp"
#include "probe_process.hpp"
#include "updater/checks/run_update_check.hpp"
#include "updater/component/curl_http_transport.hpp"
#include "updater/pending/pending_update_state.hpp"
#include "updater/update_service.hpp"

using orvane::testing::status_kib;

int main(int argc, char** argv) {
    using namespace orvane;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <manifest URL> <pubkey setting>\n", argv[0]);
        return 2;
    }
    auto backend = std::make_shared<testing::TestBackend>();
    auto tasks = TaskRuntime::create_manual();
    AppBuilder builder(backend, tasks);
    builder.add_service<UpdateService>(std::make_shared<UpdateService>(std::make_shared<CurlHttpTransport>()));
    ShellContext context;
    context.package_info.version = *parse_semver("1.2.3");
    context.settings.updater = UpdaterSettings{{argv[1]}, argv[2]};
    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().message.c_str());
        return 1;
    }
    auto state = std::make_shared<PendingUpdateState>();
    app->handle().manage(state);

    const long baseline = status_kib("VmRSS");
    tasks->spawn(run_update_check(app->handle(), false));
    backend->pump();
    const long peak = status_kib("VmHWM");

    std::lock_guard lock(state->pending_mutex);
    if (!state->pending || !state->pending->bytes) {
        std::fprintf(stderr, "the check stored no update\n");
        return 1;
    }
    std::printf("package_bytes=%zu baseline_kib=%ld peak_kib=%ld\n", state->pending->bytes->size(), baseline, peak);
    return 0;
}
