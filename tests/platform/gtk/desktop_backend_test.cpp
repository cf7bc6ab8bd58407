#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "desktop_test_support.hpp"
#include "loopback_server.hpp"
#include "platform/quit_signals.hpp"

namespace orvane::desktop_test {
namespace {

using Json = nlohmann::json;
using orvane::testing::LoopbackServer;

ShellWindowSpec local_window(const std::string& label, const std::string& page) {
    ShellWindowSpec description(label, PageAddress::app(page));
    description.title = "Orvane test";
    description.inner_size = LogicalSize{640, 400};
    return description;
}

// Served beside the page and allowed by 'self': reports whether the page's
// inline script ran.
constexpr const char* kProbeRan = R"JS(window.addEventListener('load', () => {
  window.__ORVANE_IPC__.invoke('report', { ran: window.__ran === true });
});)JS";

TEST(DesktopBackend, LocalPageScriptRunsOnlyWithItsHash) {
    const std::string script = "window.__ran = true;";
    for (bool tampered : {false, true}) {
        DesktopRun run;
        // One byte differs from the script the policy's hash allows.
        run.pages->add("/page.html", tampered ? "window.__ran = true; " : script, script,
                       "<script src=\"probe.js\"></script>");
        run.pages->pages["/probe.js"] = LocalPageResponse{kProbeRan, "text/javascript", ""};
        run.setup = [](AppHandle& app) -> Status {
            auto w = app.build_window(local_window("main", "page.html"));
            return w ? Status{} : std::unexpected(w.error());
        };
        run.on_report = [](DesktopRun&, AppHandle& app, const Report&) { app.exit(0); };
        ASSERT_EQ(run.run(), 0) << (tampered ? "tampered" : "original");
        ASSERT_EQ(run.reports.size(), 1u);
        EXPECT_EQ(run.reports[0].args["ran"], !tampered) << (tampered ? "tampered" : "original");
    }
}

TEST(DesktopBackend, CommandRoundTripAnswersValueNullErrorAndLateAnswer) {
    const std::string script = R"JS(
const ipc = window.__ORVANE_IPC__;
const settle = (p) => p.then((v) => ({ ok: true, v: v }), (e) => ({ ok: false, v: e.message }));
Promise.all([settle(ipc.invoke('value', { n: 41 })), settle(ipc.invoke('null')),
             settle(ipc.invoke('error')), settle(ipc.invoke('late'))])
  .then((r) => ipc.invoke('report', { results: r }));
)JS";
    DesktopRun run;
    run.pages->add("/page.html", script, script);
    run.commands["value"] = [](CommandInvocation& inv) {
        auto n = inv.arg<int>("n");
        inv.resolve(Json{{"answer", n ? *n + 1 : -1}, {"text", "réservée"}});
    };
    run.commands["null"] = [](CommandInvocation& inv) { inv.resolve(nullptr); };
    run.commands["error"] = [](CommandInvocation& inv) { inv.reject("Fenêtre principale introuvable."); };
    run.commands["late"] = [](CommandInvocation& inv) {
        auto app = inv.app();
        app.tasks().spawn([](std::shared_ptr<TaskRuntime> rt, CommandReply reply) -> Task<void> {
            co_await rt->sleep(std::chrono::milliseconds(50));
            reply.resolve("late");
        }(app.core()->tasks_ptr(), inv.reply()));
    };
    run.setup = [](AppHandle& app) -> Status {
        auto w = app.build_window(local_window("main", "page.html"));
        return w ? Status{} : std::unexpected(w.error());
    };
    run.on_report = [](DesktopRun&, AppHandle& app, const Report&) { app.exit(0); };
    ASSERT_EQ(run.run(), 0);
    ASSERT_EQ(run.reports.size(), 1u);
    Json expected = Json::array({Json{{"ok", true}, {"v", {{"answer", 42}, {"text", "réservée"}}}},
                                 Json{{"ok", true}, {"v", nullptr}},
                                 Json{{"ok", false}, {"v", "Fenêtre principale introuvable."}},
                                 Json{{"ok", true}, {"v", "late"}}});
    EXPECT_EQ(run.reports[0].args["results"], expected);
    EXPECT_EQ(run.reports[0].caller.window_label, "main");
    EXPECT_TRUE(run.reports[0].caller.local);
    EXPECT_EQ(run.reports[0].caller.url, "shell://localhost/page.html");
}

TEST(DesktopBackend, BadCallsGetClearErrorsAndTheLoopKeepsRunning) {
    const std::string script = R"JS(
const ipc = window.__ORVANE_IPC__;
const settle = (p) => p.then((v) => ({ ok: true, v: v }), (e) => ({ ok: false, v: e.message }));
(async () => {
  const r = [];
  // Argument text that is JSON but not an object.
  r.push(await settle(ipc.invoke('null', [1, 2])));
  r.push(await settle(ipc.invoke('no_such_command')));
  r.push(await settle(ipc.invoke('null', { blob: 'x'.repeat(1024 * 1024) })));
  r.push(await settle(ipc.invoke('null')));
  ipc.invoke('report', { results: r });
})();
)JS";
    DesktopRun run;
    run.pages->add("/page.html", script, script);
    run.commands["null"] = [](CommandInvocation& inv) { inv.resolve(nullptr); };
    run.setup = [](AppHandle& app) -> Status {
        auto w = app.build_window(local_window("main", "page.html"));
        return w ? Status{} : std::unexpected(w.error());
    };
    run.on_report = [](DesktopRun&, AppHandle& app, const Report&) { app.exit(0); };
    ASSERT_EQ(run.run(), 0);
    ASSERT_EQ(run.reports.size(), 1u);
    const Json& r = run.reports[0].args["results"];
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0]["ok"], false);
    EXPECT_NE(r[0]["v"].get<std::string>().find("invalid arguments"), std::string::npos);
    EXPECT_EQ(r[1]["ok"], false);
    EXPECT_NE(r[1]["v"].get<std::string>().find("not found"), std::string::npos);
    EXPECT_EQ(r[2]["ok"], false);
    EXPECT_NE(r[2]["v"].get<std::string>().find("too large"), std::string::npos);
    EXPECT_EQ(r[3], (Json{{"ok", true}, {"v", nullptr}}));
}

// A remote page at one loopback origin embedding a frame of another, which
// cannot reach the bridge, and a frame of its own, which calls as the page.
TEST(DesktopBackend, RemotePageIsReportedWithItsUrlAndItsCrossOriginFrameCannotCall) {
    LoopbackServer server;
    server.routes().Get("/top.html", [](const httplib::Request& req, httplib::Response& res) {
        std::string frame_origin = "http://localhost:" + req.get_param_value("port");
        res.set_content(R"HTML(<!doctype html><html><body><h1>top</h1>
<iframe id="f" src=")HTML" + frame_origin + R"HTML(/frame.html"></iframe>
<script>
window.addEventListener('message', (e) => {
  // A frame of the page's own origin can call through its parent, as the page.
  const same = document.createElement('iframe');
  same.srcdoc = '<script>parent.__ORVANE_IPC__.invoke("report", { from: "same-origin frame", ipc: typeof window.__ORVANE_IPC__ });<' + '/script>';
  document.body.appendChild(same);
  window.__ORVANE_IPC__.invoke('report', { from: 'frame-relay', frame: e.data });
});
</script></body></html>)HTML",
                        "text/html");
    });
    server.routes().Get("/frame.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"HTML(<!doctype html><html><body><script>
const seen = {
  ipc: typeof window.__ORVANE_IPC__,
  parentDocument: (() => { try { return typeof parent.document; } catch (_) { return 'blocked'; } })(),
  parentIpc: (() => { try { return typeof parent.__ORVANE_IPC__; } catch (_) { return 'blocked'; } })()
};
try { parent.__ORVANE_IPC__.invoke('report', { from: 'frame' }); } catch (_) {}
parent.postMessage(seen, '*');
</script></body></html>)HTML",
                        "text/html");
    });
    server.start();
    const int port = server.port();

    DesktopRun run;
    run.setup = [port](AppHandle& app) -> Status {
        auto url = Url::parse("http://127.0.0.1:" + std::to_string(port) + "/top.html?port=" + std::to_string(port));
        ShellWindowSpec description("main", PageAddress::external(*url));
        description.inner_size = LogicalSize{640, 400};
        auto w = app.build_window(std::move(description));
        return w ? Status{} : std::unexpected(w.error());
    };
    run.on_report = [](DesktopRun& run, AppHandle& app, const Report&) {
        if (run.reports.size() < 2) return;
        // Leave a call of the other frame time to arrive, should it get through.
        run.after(300, [app]() mutable { app.exit(0); });
    };
    int code = run.run();
    ASSERT_EQ(code, 0);
    ASSERT_EQ(run.reports.size(), 2u) << "only the top page and its own origin's frame may reach the bridge";
    const std::string top = "http://127.0.0.1:" + std::to_string(port) + "/top.html?port=" + std::to_string(port);
    for (const Report& r : run.reports) {
        EXPECT_EQ(r.caller.window_label, "main");
        EXPECT_FALSE(r.caller.local);
        EXPECT_EQ(r.caller.url, top);
        if (r.args["from"] == "frame-relay") {
            EXPECT_EQ(r.args["frame"]["ipc"], "undefined");
            EXPECT_EQ(r.args["frame"]["parentDocument"], "blocked");
            EXPECT_EQ(r.args["frame"]["parentIpc"], "blocked");
        } else {
            EXPECT_EQ(r.args, (Json{{"from", "same-origin frame"}, {"ipc", "undefined"}}));
        }
    }
}

// The navigation handler hears top-level navigations only, redirects
// included, before their request leaves, and again at their response; a
// refused one keeps the page.
TEST(DesktopBackend, OnlyTopLevelNavigationsAreJudgedAndARefusedOneIsNeverSent) {
    std::mutex mutex;
    std::vector<std::string> served;
    LoopbackServer server;
    server.routes().set_logger([&](const httplib::Request& req, const httplib::Response&) {
        std::lock_guard lock(mutex);
        served.push_back(req.path);
    });
    server.routes().Get("/top.html", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(R"HTML(<!doctype html><html><body><h1>top</h1>
<iframe src="http://localhost:)HTML" + req.get_param_value("port") + R"HTML(/frame.html"></iframe>
<script>
window.addEventListener('message', () => {
  location.href = '/redirect';
  setTimeout(() => window.__ORVANE_IPC__.invoke('report', { href: location.href }), 1500);
});
</script></body></html>)HTML",
                        "text/html");
    });
    // The frame moves on to a page the handler would refuse at the top.
    server.routes().Get("/frame.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><script>location.href = '/refused-frame.html';</script>", "text/html");
    });
    server.routes().Get("/refused-frame.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><script>parent.postMessage('moved', '*');</script>", "text/html");
    });
    server.routes().Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/refused.html"); });
    server.routes().Get("/refused.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html>replaced", "text/html");
    });
    server.start();
    const int port = server.port();

    auto asked = std::make_shared<std::vector<std::string>>();
    const std::string top = "http://127.0.0.1:" + std::to_string(port) + "/top.html?port=" + std::to_string(port);
    DesktopRun run;
    run.limit = std::chrono::milliseconds(40000);  // two page loads, a redirect and a pause
    run.setup = [&](AppHandle& app) -> Status {
        ShellWindowSpec description("main", PageAddress::external(*Url::parse(top)));
        description.inner_size = LogicalSize{640, 400};
        description.on_navigation = [asked](const Url& url) {
            asked->push_back(url.href());
            return url.pathname().find("/refused") == std::string_view::npos;
        };
        auto w = app.build_window(std::move(description));
        return w ? Status{} : std::unexpected(w.error());
    };
    run.on_report = [](DesktopRun&, AppHandle& app, const Report&) { app.exit(0); };
    int code = run.run();
    ASSERT_EQ(code, 0);
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_EQ(run.reports[0].args["href"], top);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    // The top page twice: its request, then its response.
    EXPECT_EQ(*asked, (std::vector<std::string>{top, top, origin + "/redirect", origin + "/refused.html"}));
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find(served.begin(), served.end(), "/refused-frame.html"), served.end());
    EXPECT_EQ(std::find(served.begin(), served.end(), "/refused.html"), served.end());
}

TEST(DesktopBackend, WorkerQueryIsAnsweredAndFailsPromptlyOnceTheLoopHasEnded) {
    DesktopRun run;
    const std::string script = "document.title = 'x';";
    run.pages->add("/page.html", script, script);
    std::optional<ShellWindow> window;
    Result<PhysicalSize> during = fail("unset");
    run.setup = [&](AppHandle& app) -> Status {
        auto w = app.build_window(local_window("main", "page.html"));
        if (!w) return std::unexpected(w.error());
        window = *w;
        std::thread([w = *w, app, &during]() mutable {
            during = w.inner_size();
            app.exit(0);
        }).detach();
        return {};
    };
    ASSERT_EQ(run.run(), 0);
    ASSERT_TRUE(during.has_value()) << during.error().message;
    EXPECT_GT(during->width, 0u);
    ASSERT_TRUE(window.has_value());
    auto started = std::chrono::steady_clock::now();
    Result<bool> after = true;
    std::thread([&] { after = window->is_visible(); }).join();
    EXPECT_FALSE(after.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// As the program starts: the quit signals blocked and caught before anything
// else (blocked in every thread since the binary started, as they are in the
// program). One sent before the loop runs is a quit before anything is set up.
TEST(DesktopBackend, AQuitSignalSentBeforeTheLoopIsTakenOnceItRuns) {
    block_quit_signals();
    catch_quit_signals();
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    DesktopRun run;
    run.limit = std::chrono::milliseconds(15000);
    bool set_up = false;
    run.setup = [&set_up](AppHandle&) -> Status {
        set_up = true;
        return {};
    };
    EXPECT_EQ(run.run(), 0);
    EXPECT_FALSE(run.timed_out) << "the signal was not taken";
    // Noted before the set-up: nothing is set up, no window shows.
    EXPECT_FALSE(set_up);
}

// Once the loop is over nothing takes a quit signal any more: a further one
// ends the process at once, even when what follows the loop hangs.
TEST(DesktopBackendDeathTest, AfterTheLoopAQuitSignalEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DesktopRun run;
            run.setup = [](AppHandle& app) -> Status {
                app.exit(0);
                return {};
            };
            if (run.run() != 0) std::_Exit(3);
            ::kill(::getpid(), SIGTERM);
            // What hangs after the loop.
            std::this_thread::sleep_for(std::chrono::seconds(20));
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

// Every run shares the process's one loop: a timer a test set and its run
// did not reach must not fire in the next run, into what the first test left
// on its stack (the next test's server, by then).
TEST(DesktopBackend, NothingARunLeftPendingFiresInTheNextRun) {
    constexpr guint kDue = 200;
    bool stale_fired = false;
    {
        DesktopRun first;
        first.setup = [&](AppHandle& app) -> Status {
            first.after(kDue, [&stale_fired] { stale_fired = true; });
            first.every(kDue / 2, [&stale_fired] {
                stale_fired = true;
                return true;
            });
            app.exit(0);
            return {};
        };
        ASSERT_EQ(first.run(), 0);
    }
    ASSERT_FALSE(stale_fired) << "the first run went on past its exit";
    // The second loop runs on until the first run's timers are long due: each
    // is dispatched in the loop's iteration after it falls due.
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDue);
    DesktopRun second;
    int polls_past_due = 0;
    second.setup = [&](AppHandle& app) -> Status {
        second.every(10, [&, app]() mutable {
            if (std::chrono::steady_clock::now() > due && ++polls_past_due == 2) {
                app.exit(0);
                return false;
            }
            return true;
        });
        return {};
    };
    ASSERT_EQ(second.run(), 0);
    EXPECT_FALSE(stale_fired);
}

TEST(DesktopBackend, ScreenshotOfALocalPage) {
    const std::string script = R"JS(
(function poll() {
  if (document.readyState !== 'complete') { setTimeout(poll, 20); return; }
  setTimeout(() => window.__ORVANE_IPC__.invoke('report', {}), 300);
})();)JS";
    DesktopRun run;
    run.pages->add("/page.html", script, script);
    run.setup = [](AppHandle& app) -> Status {
        auto w = app.build_window(local_window("main", "page.html"));
        return w ? Status{} : std::unexpected(w.error());
    };
    std::filesystem::path shot = std::filesystem::path(ORVANE_TEST_OUTPUT_DIR) / "local-page.png";
    std::filesystem::create_directories(shot.parent_path());
    std::filesystem::remove(shot);
    run.on_report = [&](DesktopRun&, AppHandle& app, const Report&) {
        std::string cmd = "timeout 10 import -window root " + shot.string() + " 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        app.exit(0);
    };
    ASSERT_EQ(run.run(), 0);
    ASSERT_TRUE(std::filesystem::exists(shot));
    // Not blank: the page's blue background and text make the picture vary.
    std::string stats = "convert " + shot.string() + " -format '%[fx:standard_deviation]' info: > " + shot.string() + ".sd";
    ASSERT_EQ(std::system(stats.c_str()), 0);
    std::ifstream in(shot.string() + ".sd");
    double sd = 0;
    in >> sd;
    EXPECT_GT(sd, 0.01);
}

}  // namespace
}  // namespace orvane::desktop_test

namespace {

// Blocked as the program blocks them, before the libraries' own start-up
// code starts threads (the engine's library starts one as it loads): a quit
// signal sent to the process waits for the loop's thread, which unblocks
// them once it can take them, and no other thread can take it first.
void block_quit_signals_in_every_thread() { orvane::block_quit_signals(); }
[[gnu::section(".preinit_array"), gnu::used]] void (*const kBeforeTheLibraries)() = &block_quit_signals_in_every_thread;

}  // namespace
