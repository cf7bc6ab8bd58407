#pragma once

// An application on the test backend with the manual task runtime (or a real
// one), the update component on a scripted transport and the update state
// registered: update checks run on a virtual clock, and every request is
// recorded with the virtual time at which it was sent.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/native_menu.hpp"
#include "platform/testing/test_backend.hpp"
#include "updater/component/http_transport.hpp"
#include "updater/component/update_target.hpp"
#include "updater/pending/pending_update_state.hpp"
#include "updater/update_service.hpp"

namespace orvane::testing {

inline constexpr const char* kCheckEndpoint = "https://releases.orvane.app/updater.json";
inline constexpr const char* kPackageUrl = "https://releases.orvane.app/orvane-9.9.9.deb";

class ScriptedTransport final : public HttpTransport {
public:
    using Answer = std::function<HttpResult()>;
    struct Sent {
        std::string url;
        std::chrono::nanoseconds at;
    };

    explicit ScriptedTransport(std::shared_ptr<TaskRuntime> clock) : clock_(std::move(clock)) {}

    void route(const std::string& url, Answer answer) {
        std::lock_guard lock(mutex_);
        routes_[url] = std::move(answer);
    }
    void route(const std::string& url, HttpResult result) {
        route(url, [result] { return result; });
    }

    HttpResult get(const HttpRequest& request) override {
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            sent_.push_back(Sent{request.url, clock_->now()});
            auto it = routes_.find(request.url);
            if (it == routes_.end()) {
                return std::unexpected(HttpFailure{HttpFailureStage::request, "unreachable: " + request.url});
            }
            answer = it->second;
        }
        return answer();
    }

    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<std::string> urls() const {
        std::vector<std::string> out;
        for (const Sent& s : sent()) out.push_back(s.url);
        return out;
    }
    // Virtual times of the requests to `url`, in whole milliseconds.
    std::vector<std::int64_t> times_ms(const std::string& url) const {
        std::vector<std::int64_t> out;
        for (const Sent& s : sent()) {
            if (s.url == url) out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count());
        }
        return out;
    }

    static HttpResult status(int code, std::string_view body = {}) {
        return HttpResponse{code, {}, std::vector<std::uint8_t>(body.begin(), body.end())};
    }
    static HttpResult bytes(std::vector<std::uint8_t> body) { return HttpResponse{200, {}, std::move(body)}; }
    static HttpResult failure(HttpFailureStage stage, std::string message) {
        return std::unexpected(HttpFailure{stage, std::move(message)});
    }

private:
    std::shared_ptr<TaskRuntime> clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Answer> routes_;
    std::vector<Sent> sent_;
};

// The manifest the server would send for `version`, with the package at kPackageUrl.
inline std::string update_manifest_json(const std::string& version, std::optional<std::string> notes,
                                        const std::string& signature) {
    nlohmann::json platforms = nlohmann::json::object();
    platforms[update_platform_keys(build_update_target()).front()] = {{"url", kPackageUrl}, {"signature", signature}};
    nlohmann::json manifest = {{"version", version}, {"pub_date", "2026-12-01T10:00:00Z"}, {"platforms", platforms}};
    if (notes) manifest["notes"] = *notes;
    return manifest.dump();
}

struct UpdateCheckHarness {
    std::shared_ptr<TestBackend> backend = std::make_shared<TestBackend>();
    std::shared_ptr<TaskRuntime> tasks = TaskRuntime::create_manual();
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>(tasks);
    std::shared_ptr<PendingUpdateState> state = std::make_shared<PendingUpdateState>();
    std::optional<App> app;
    std::vector<std::string> texts;
    std::vector<bool> checking_at_text;  // the flag as each text was set

    // `runtime`: the manual one by default; a real one runs checks on real
    // threads while the test thread stays the loop.
    explicit UpdateCheckHarness(const std::string& pubkey, bool register_state = true,
                                std::string version = "1.2.3",
                                std::shared_ptr<TaskRuntime> runtime = TaskRuntime::create_manual())
        : tasks(std::move(runtime)) {
        AppBuilder builder(backend, tasks);
        builder.add_service<UpdateService>(std::make_shared<UpdateService>(transport));
        ShellContext context;
        context.package_info.version = parse_semver(version).value();
        context.settings.updater = UpdaterSettings{{kCheckEndpoint}, pubkey};
        auto built = builder.build(std::move(context));
        if (!built) throw std::runtime_error(built.error().message);
        app.emplace(std::move(*built));
        if (!register_state) return;
        handle().manage(state);
        // The tray item as setup stores it; every text it gets is recorded
        // with the virtual time, as "@<ms> <text>".
        auto item = MenuItem::create(handle(), "check-update", "Vérifier les mises à jour", true);
        if (!item) throw std::runtime_error(item.error().message);
        item->on_text_changed([this](const std::string& text) {
            texts.push_back("@" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(tasks->now()).count()) +
                            " " + text);
            checking_at_text.push_back(state->checking.load());
        });
        store_update_menu_item(*state, *item);
    }
    ~UpdateCheckHarness() {
        // Tasks that never end (the periodic one) hold the application.
        tasks->shutdown();
    }

    AppHandle handle() const { return app->handle(); }
    void pump() { backend->pump(); }
    void advance(std::chrono::nanoseconds d) {
        tasks->advance(d);
        pump();
    }

    void hold(PendingUpdate record) {
        std::lock_guard lock(state->pending_mutex);
        state->pending = std::move(record);
    }
    std::optional<PendingUpdate> pending() {
        std::lock_guard lock(state->pending_mutex);
        if (!state->pending) return std::nullopt;
        // The descriptor holds a closure and JSON: copy only what tests compare.
        PendingUpdate copy;
        copy.version = state->pending->version;
        copy.notes = state->pending->notes;
        copy.bytes = state->pending->bytes;
        copy.dismissed = state->pending->dismissed;
        if (state->pending->update) {
            copy.update.emplace();
            copy.update->version = state->pending->update->version;
            copy.update->download_url = state->pending->update->download_url;
        }
        return copy;
    }
};

}  // namespace orvane::testing
