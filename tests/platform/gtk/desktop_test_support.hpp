#pragma once

// Runs a real application on the GTK/WebKitGTK backend inside a test, with
// pages served from memory and a command that records what pages report.

#include <glib.h>
#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_shell.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/shell_context.hpp"
#include "platform/testing/grant_everything.hpp"

namespace orvane::desktop_test {

inline std::string sha256_source(const std::string& script) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// Pages by path, each with its own policy.
class MemoryPages : public LocalPageSource {
public:
    std::map<std::string, LocalPageResponse> pages;
    std::optional<LocalPageResponse> serve(std::string_view path_and_query) const override {
        std::string path(path_and_query.substr(0, path_and_query.find_first_of("?#")));
        auto it = pages.find(path);
        if (it == pages.end()) return std::nullopt;
        return it->second;
    }
    // A page whose one inline script is allowed by the hash of `allowed_script`.
    void add(const std::string& path, const std::string& script, const std::string& allowed_script,
             const std::string& extra = "") {
        pages[path] = LocalPageResponse{
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head>"
            "<body style=\"background:#1d4ed8\"><h1>Orvane</h1><script>" +
                script + "</script>" + extra + "</body></html>",
            "text/html; charset=utf-8",
            "default-src 'self'; script-src 'self' " + sha256_source(allowed_script) +
                "; connect-src 'self' ipc: http://ipc.localhost"};
    }
};


struct Report {
    CommandCaller caller;
    nlohmann::json args;
};

// One application run: build, run the loop until a test step ends it (or the
// time limit does), and keep what pages reported.
struct DesktopRun {
    std::shared_ptr<MemoryPages> pages = std::make_shared<MemoryPages>();
    // Serves the pages instead of `pages` when set (the program's own pages).
    std::shared_ptr<const LocalPageSource> page_source;
    std::shared_ptr<GrantCheck> grants = std::make_shared<testing::GrantEverything>();
    std::vector<Report> reports;
    // Extra commands by name.
    std::map<std::string, std::function<void(CommandInvocation&)>> commands;
    std::function<Status(AppHandle&)> setup;
    // Adds services (fakes of the system's) to the application before it is built.
    std::function<void(AppBuilder&)> add_services;
    std::function<void(DesktopRun&, AppHandle&, const Report&)> on_report;
    std::chrono::milliseconds limit{20000};
    bool timed_out = false;

    // Runs `fn` on the loop every `ms` until it returns false or the run
    // ends. Every run shares the process's one loop: a timer left behind
    // would fire in a later test, into what this one left on its stack.
    void every(guint ms, std::function<bool()> fn) {
        using Fn = std::function<bool()>;
        GSource* source = g_timeout_source_new(ms);
        g_source_set_callback(
            source, +[](gpointer p) -> gboolean { return (*static_cast<Fn*>(p))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; },
            new Fn(std::move(fn)), +[](gpointer p) { delete static_cast<Fn*>(p); });
        g_source_attach(source, nullptr);
        sources_.push_back(source);
    }
    // Runs `fn` once on the loop, `ms` from now, unless the run ends first.
    void after(guint ms, std::function<void()> fn) {
        every(ms, [fn = std::move(fn)] {
            fn();
            return false;
        });
    }

    int run() {
        if (sodium_init() < 0) return -1;
        AppBuilder builder(gtk::make_gtk_backend());
        if (add_services) add_services(builder);
        builder.add_page_commands([this](PageCommandRegistry& registry) {
            registry.add("report", [this](CommandInvocation& inv) {
                Report r{inv.caller(), inv.args()};
                reports.push_back(r);
                inv.resolve(nullptr);
                if (on_report) {
                    AppHandle app = inv.app();
                    on_report(*this, app, r);
                }
            });
            for (const auto& [name, handler] : commands) registry.add(name, handler);
        });
        builder.set_setup_hook([this](AppHandle& app) -> Status {
            after(static_cast<guint>(limit.count()), [this, app]() mutable {
                timed_out = true;
                app.exit(99);
            });
            return setup ? setup(app) : Status{};
        });
        ShellContext context;
        context.identifier = "com.brisko.orvane.test";
        context.pages = page_source ? page_source : pages;
        context.grants = grants;
        auto app = builder.build(std::move(context));
        if (!app) return -2;
        const int code = app->run();
        for (GSource* source : sources_) {
            g_source_destroy(source);
            g_source_unref(source);
        }
        sources_.clear();
        return code;
    }

private:
    std::vector<GSource*> sources_;
};

// The X window behind a realised GTK window; 0 when it has none yet
// (x_window_id.cpp, linked by the tests that need it).
unsigned long x_window_id(GtkWindow* window);

// A real click of the pointer at (x, y) in `window`, through the X server: the
// engine takes it for the user's, as it takes no script's.
inline bool click(const ShellWindow& window, int x, int y) {
    auto* impl = dynamic_cast<gtk::GtkWindowImpl*>(window.record()->impl.get());
    const unsigned long id = impl ? x_window_id(impl->gtk_window()) : 0;
    if (id == 0) return false;
    const std::string command = "xdotool mousemove --window " + std::to_string(id) + " " + std::to_string(x) + " " +
                                std::to_string(y) + " click 1";
    return std::system(command.c_str()) == 0;
}

// One step of a page's run: `act` runs once the step before held, then the
// page's state is read until `until` holds.
struct PageStep {
    std::string name;
    std::function<void(AppHandle&)> act;
    std::function<bool(const nlohmann::json&)> until;
};

// Builds a window, reads its page every 50 ms with `read_script` (which
// reports the page's state through the "report" command) and runs `steps` in
// order; the run fails when its limit passes first.
struct SteppedPageRun {
    DesktopRun run;
    std::vector<PageStep> steps;
    std::size_t current = 0;
    nlohmann::json last_state;

    SteppedPageRun() {
        run.on_report = [this](DesktopRun&, AppHandle& app, const Report& r) {
            last_state = r.args;
            if (current >= steps.size() || !steps[current].until(r.args)) return;
            if (++current == steps.size()) return app.exit(0);
            if (steps[current].act) steps[current].act(app);
        };
    }

    int start(std::function<Result<ShellWindow>(AppHandle&)> build, std::string read_script) {
        run.setup = [this, build = std::move(build), read_script = std::move(read_script)](AppHandle& app) -> Status {
            auto w = build(app);
            if (!w) return std::unexpected(w.error());
            if (auto shown = w->show(); !shown) return shown;
            if (!steps.empty() && steps[0].act) steps[0].act(app);
            run.every(50, [window = *w, script = read_script]() mutable {
                (void)window.eval(script);
                return true;
            });
            return {};
        };
        return run.run();
    }

    std::string where() const {
        return "stopped at step " + (current < steps.size() ? steps[current].name : "end") + ", page " +
               last_state.dump();
    }
};

}  // namespace orvane::desktop_test
