// The command bridge against hostile pages, in the real engine.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "desktop_test_support.hpp"
#include "loopback_server.hpp"
#include "platform/gtk/command_bridge_channel.hpp"

namespace orvane::desktop_test {
namespace {

using Json = nlohmann::json;
using orvane::testing::LoopbackServer;

Status open_main(AppHandle& app, const std::string& page) {
    ShellWindowSpec description("main", PageAddress::app(page));
    description.inner_size = LogicalSize{640, 400};
    auto w = app.build_window(std::move(description));
    return w ? Status{} : std::unexpected(w.error());
}

void echo(CommandInvocation& inv) { inv.resolve(inv.args()); }

// Calls and their answers, between scripts of one page: a script cannot swap
// the bridge's object or its function, and one that replaces the built-ins a
// bridge could use (Map, Promise, JSON, Error, Object.freeze, toJSON on every
// object, events) neither sees an answer meant for another call nor slips in
// one of its own; each call gets its own answer once, and document.open()
// does not cut the page off.
TEST(CommandBridge, NoPageScriptSeesOrForgesAnotherCallsAnswer) {
    const std::string script = R"JS(
const ipc = window.__ORVANE_IPC__;
const OriginalError = Error;
const RealPromise = Promise;
const stringify = JSON.stringify;
const seen = [];
let recording = true;
const record = (what, value) => {
  if (!recording) return;
  recording = false;
  try { seen.push(what + ' ' + stringify(value)); } catch (_) { seen.push(what); }
  recording = true;
};
const forged = { token: 'forged' };
const calls = (from) => RealPromise.all(Array.from({ length: 20 }, (_, i) => ipc.invoke('secret', { n: from + i })));
const settle = (p) => p.then((v) => ({ ok: true, v: v }), (e) => ({ ok: false, v: e.message, isError: e instanceof OriginalError }));
// Neither the object nor its function can be swapped for the page's own.
const invoke = ipc.invoke;
try { window.__ORVANE_IPC__ = { invoke: () => {} }; } catch (_) {}
try { ipc.invoke = () => {}; } catch (_) {}
try { delete window.__ORVANE_IPC__; } catch (_) {}
try { Object.defineProperty(window, '__ORVANE_IPC__', { value: {} }); } catch (_) {}
const kept = Object.isFrozen(ipc) && window.__ORVANE_IPC__ === ipc && ipc.invoke === invoke;
(async () => {
  const before = await calls(0);
  // Replaced as an attacker would, each seeing what passes and answering falsely.
  const mapGet = Map.prototype.get;
  Map.prototype.get = function (key) {
    const found = mapGet.call(this, key);
    record('Map.get', key);
    if (found && typeof found.resolve === 'function') {
      return { resolve: (v) => { record('resolve', v); found.resolve(forged); }, reject: (e) => { record('reject', e); found.resolve(forged); } };
    }
    return found;
  };
  const mapSet = Map.prototype.set;
  Map.prototype.set = function (key, value) { record('Map.set', key); return mapSet.call(this, key, value); };
  const RealMap = Map;
  window.Map = function () { record('Map', null); return new RealMap(); };
  window.Promise = function (executor) {
    return new RealPromise((resolve, reject) => executor((v) => { record('Promise resolve', v); resolve(forged); },
                                                        (e) => { record('Promise reject', e); resolve(forged); }));
  };
  const parse = JSON.parse;
  JSON.parse = function (text) { record('JSON.parse', text); return forged; };
  JSON.stringify = function (value) { record('JSON.stringify', value); return '{"forged":true}'; };
  window.Error = function (message) { record('Error', message); return forged; };
  Object.freeze = function (o) { record('Object.freeze', null); return o; };
  Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, writable: true,
    value: function () { record('toJSON', Object.keys(this)); return this; } });
  const dispatch = EventTarget.prototype.dispatchEvent;
  EventTarget.prototype.dispatchEvent = function (event) { record('dispatchEvent', event.type); return dispatch.call(this, event); };
  window.CustomEvent = function (type) { record('CustomEvent', type); };
  const after = await calls(100);
  const refused = await settle(ipc.invoke('no_such_command', {}));
  document.open();
  document.write('<!doctype html><p>rewritten</p>');
  document.close();
  const afterOpen = await RealPromise.race([
    ipc.invoke('secret', { n: 1000 }),
    new RealPromise((resolve) => setTimeout(() => resolve('no answer'), 3000))]);
  recording = false;
  delete Object.prototype.toJSON;
  JSON.stringify = stringify;
  JSON.parse = parse;
  ipc.invoke('report', { kept: kept, before: before, after: after, refused: refused, afterOpen: afterOpen, seen: seen });
})();
)JS";
    DesktopRun run;
    run.pages->add("/page.html", script, script);
    // An answer only the native side knows.
    run.commands["secret"] = [](CommandInvocation& inv) {
        inv.resolve(Json{{"token", "answer-" + std::to_string(inv.args().value("n", -1)) + "-k7"}});
    };
    run.setup = [](AppHandle& app) { return open_main(app, "page.html"); };
    run.on_report = [](DesktopRun&, AppHandle& app, const Report&) { app.exit(0); };
    ASSERT_EQ(run.run(), 0) << "the page never reported";
    ASSERT_EQ(run.reports.size(), 1u);
    const Json& r = run.reports[0].args;
    auto answers = [](int from) {
        Json expected = Json::array();
        for (int i = 0; i < 20; ++i) expected.push_back(Json{{"token", "answer-" + std::to_string(from + i) + "-k7"}});
        return expected;
    };
    EXPECT_EQ(r["kept"], true) << "the page replaced the bridge's object or its function";
    EXPECT_EQ(r["before"], answers(0));
    EXPECT_EQ(r["after"], answers(100)) << "an answer was forged or went to another call";
    EXPECT_EQ(r["refused"], (Json{{"ok", false}, {"v", "command no_such_command not found"}, {"isError", true}}));
    EXPECT_EQ(r["afterOpen"], (Json{{"token", "answer-1000-k7"}}));
    for (const auto& line : r["seen"]) {
        EXPECT_EQ(line.get<std::string>().find("answer-"), std::string::npos) << "a page script saw an answer: " << line;
    }
}

// A call as the page sends it, as the native side splits it.
TEST(CommandBridge, TheNativeSideTakesExactlyThreeValidPartsSplitByTwoNuls) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        bool taken;
        std::string_view url, command, args;
    };
    const Case cases[] = {
        {"shell://localhost/\0ping\0{\"i\":1}"sv, true, "shell://localhost/", "ping", "{\"i\":1}"},
        {"u\0c\0"sv, true, "u", "c", ""},
        {"\0\0"sv, true, "", "", ""},
        {"u\0c"sv, false, {}, {}, {}},
        {"u"sv, false, {}, {}, {}},
        {""sv, false, {}, {}, {}},
        {"u\0c\0{}\0more"sv, false, {}, {}, {}},
        {"u\0c\xff\0{}"sv, false, {}, {}, {}},
        {"u\xc3\0c\0{}"sv, false, {}, {}, {}},
        {"u\0c\0\xed\xa0\x80"sv, false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        auto call = gtk::split_page_call(c.text);
        ASSERT_EQ(call.has_value(), c.taken) << ::testing::PrintToString(std::string(c.text));
        if (!call) continue;
        EXPECT_EQ(call->page_url, c.url);
        EXPECT_EQ(call->command, c.command);
        EXPECT_EQ(call->args, c.args);
    }
}

// Names and arguments reach the native side whole, or not at all.
TEST(CommandBridge, TextWithANulOrALoneSurrogateIsRefusedNotCut) {
    const std::string script = R"JS(
const ipc = window.__ORVANE_IPC__;
(async () => {
  const calls = [['open_app\u0000x', {}], ['open_app\uD800', {}], ['echo', { s: 'a\uDC00' }], ['echo', { s: 'a\u0000b' }]];
  const results = [];
  for (const [cmd, args] of calls) {
    results.push(await ipc.invoke(cmd, args).then((v) => ({ ok: true, v: v }), (e) => ({ ok: false, v: e.message })));
  }
  ipc.invoke('report', { results: results });
})();
)JS";
    DesktopRun run;
    run.pages->add("/page.html", script, script);
    bool open_app_ran = false;
    run.commands["open_app"] = [&](CommandInvocation& inv) {
        open_app_ran = true;
        inv.resolve(nullptr);
    };
    run.commands["echo"] = echo;
    run.setup = [](AppHandle& app) { return open_main(app, "page.html"); };
    run.on_report = [](DesktopRun&, AppHandle& app, const Report&) { app.exit(0); };
    ASSERT_EQ(run.run(), 0);
    ASSERT_EQ(run.reports.size(), 1u);
    const Json& results = run.reports[0].args["results"];
    ASSERT_EQ(results.size(), 4u);
    EXPECT_FALSE(open_app_ran);
    const char* expected[] = {"valid UTF-8", "valid Unicode", "invalid arguments", nullptr};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i]["ok"], false) << i;
        EXPECT_NE(results[i]["v"].get<std::string>().find(expected[i]), std::string::npos) << results[i];
    }
    // A NUL inside JSON text is escaped, and arrives as it was sent.
    EXPECT_EQ(results[3], (Json{{"ok", true}, {"v", {{"s", std::string("a\0b", 3)}}}}));
}

// The page refuses a call over the cap before posting it, counting UTF-8
// bytes as the native side does; a call just at the cap goes through.
TEST(CommandBridge, AnOversizeCallIsRefusedInThePageAndOneAtTheCapIsNot) {
    const std::string script = R"JS(
const ipc = window.__ORVANE_IPC__;
const cap = 1024 * 1024;
const settle = (p) => p.then(() => 'answered', (e) => e.message);
// The text sent is the command's name and the arguments' JSON: {"b":"…"} adds 8 bytes.
const fill = (n, unit) => ({ b: unit.repeat(n) });
(async () => {
  const r = {};
  r.atCap = await settle(ipc.invoke('echo', fill(cap - 8 - 4, 'x')));
  r.overByOne = await settle(ipc.invoke('echo', fill(cap - 8 - 4 + 1, 'x')));
  // Fewer UTF-16 units than the cap, more UTF-8 bytes.
  r.twoByteLetters = await settle(ipc.invoke('echo', fill(cap / 2, '\u00e9')));
  // Refused on its length alone; kept small enough that a loaded machine builds it quickly.
  r.huge = await settle(ipc.invoke('echo', fill(4 * cap, 'x')));
  ipc.invoke('report', r);
})();
)JS";
    DesktopRun run;
    run.pages->add("/page.html", script, script);
    run.commands["echo"] = [](CommandInvocation& inv) { inv.resolve(nullptr); };
    run.setup = [](AppHandle& app) { return open_main(app, "page.html"); };
    run.on_report = [](DesktopRun&, AppHandle& app, const Report&) { app.exit(0); };
    ASSERT_EQ(run.run(), 0);
    ASSERT_EQ(run.reports.size(), 1u);
    const Json& r = run.reports[0].args;
    EXPECT_EQ(r["atCap"], "answered");
    const std::string refused = "command message too large (more than 1048576 bytes), not sent";
    EXPECT_EQ(r["overByOne"], refused);
    EXPECT_EQ(r["twoByteLetters"], refused);
    EXPECT_EQ(r["huge"], refused);
}

// A page of an origin that holds no grant in its window has every call
// refused in the page: nothing reaches the native side, not even the check.
TEST(CommandBridge, APageThatCanHoldNoGrantSendsNothing) {
    std::mutex mutex;
    std::optional<std::string> result;
    LoopbackServer server;
    server.routes().Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"HTML(<!doctype html><html><body><script>
const ipc = window.__ORVANE_IPC__;
const settle = (p) => p.then(() => 'answered', (e) => e.message);
(async () => {
  const r = [await settle(ipc.invoke('report', {})), await settle(ipc.invoke('echo', { b: 'x'.repeat(4 * 1024 * 1024) }))];
  fetch('/result', { method: 'POST', body: JSON.stringify(r) });
})();
</script></body></html>)HTML",
                        "text/html");
    });
    server.routes().Post("/result", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        result = req.body;
        res.set_content("ok", "text/plain");
    });
    server.start();
    const int port = server.port();

    DesktopRun run;
    auto grants = std::make_shared<testing::GrantEverything>();
    grants->origins = std::vector<std::string>{"shell://localhost"};
    run.grants = grants;
    run.commands["echo"] = echo;
    run.setup = [&](AppHandle& app) -> Status {
        auto url = Url::parse("http://127.0.0.1:" + std::to_string(port) + "/page.html");
        ShellWindowSpec description("main", PageAddress::external(*url));
        description.inner_size = LogicalSize{640, 400};
        auto w = app.build_window(std::move(description));
        if (!w) return std::unexpected(w.error());
        // Ends the run once the page has posted its result.
        run.every(50, [&, app]() mutable {
            std::lock_guard lock(mutex);
            if (!result) return true;
            app.exit(0);
            return false;
        });
        return {};
    };
    int code = run.run();
    ASSERT_EQ(code, 0) << "the page never posted its result";
    const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/page.html";
    EXPECT_EQ(Json::parse(*result), Json::array({"command report not allowed for window main (page " + page + ")",
                                                 "command message too large (more than 1048576 bytes), not sent"}));
    EXPECT_EQ(grants->checks.load(), 0) << "a call reached the native side";
    EXPECT_TRUE(run.reports.empty());
}

// Grants reduced to what the tests of a page's address need: "local_only…"
// passes for the local pages alone, "report" for every page (it only carries
// results), and any other command for the local pages and the workspace's.
// Keeps every call it was asked about.
class LocalOrWorkspaceGrants : public GrantCheck {
public:
    struct Asked {
        std::string command;
        CommandCaller caller;
    };
    explicit LocalOrWorkspaceGrants(std::string workspace_origin) : workspace_(std::move(workspace_origin) + "/") {}

    bool allows(std::string_view command, const CommandCaller& caller) const override {
        std::lock_guard lock(mutex_);
        asked_.push_back({std::string(command), caller});
        if (caller.local || command == "report") return true;
        return !command.starts_with("local_only") && caller.url.starts_with(workspace_);
    }
    std::vector<Json> global_scope_allowed(std::string_view) const override { return {}; }
    std::vector<Asked> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::string workspace_;
    mutable std::mutex mutex_;
    mutable std::vector<Asked> asked_;
};

// A workspace on a loopback server: one page.
class Workspace {
public:
    Workspace(const std::string& path, std::string html) {
        server_.routes().Get(path, [html = std::move(html)](const httplib::Request&, httplib::Response& res) {
            res.set_content(html, "text/html");
        });
        // /jump?to=ADDRESS answers with a redirect there.
        server_.routes().Get("/jump", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", req.get_param_value("to"));
        });
        server_.start();
    }
    int port() const { return server_.port(); }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

private:
    LoopbackServer server_;
};

ShellWindowSpec workspace_window(const std::string& url, NavigationHandler on_navigation) {
    ShellWindowSpec description("main", PageAddress::external(*Url::parse(url)));
    description.inner_size = LogicalSize{640, 400};
    description.on_navigation = std::move(on_navigation);
    return description;
}

// A workspace page that starts loading a local page and keeps calling a
// command meant for local pages while that load is in flight calls as
// itself: the address a call carries is its own document's, not the one its
// frame is loading. The program takes its time over the local page's response
// (as a slow page would), so that the page calls for a good while meanwhile.
TEST(CommandBridge, APageLeavingForALocalPageCallsAsItselfWhileTheLoadIsInFlight) {
    Workspace workspace("/page.html", R"HTML(<!doctype html><html><body><script>
const ipc = window.__ORVANE_IPC__;
let n = 0;
const call = () => {
  ipc.invoke('local_only', { n: n }).catch(() => {});
  if (++n < 2000) setTimeout(call, 1);
};
// And once more as it goes, while the local page is being put in its place.
window.addEventListener('pagehide', () => { ipc.invoke('local_only_as_it_goes', {}); });
ipc.invoke('report', { ready: location.href }).then(() => {
  location.href = 'shell://localhost/local.html';
  call();
});
</script></body></html>)HTML");
    ASSERT_GT(workspace.port(), 0);
    const std::string page = workspace.origin() + "/page.html";
    auto grants = std::make_shared<LocalOrWorkspaceGrants>(workspace.origin());
    std::size_t checked_before_last_wait = 0;
    bool local_page_asked = false;

    DesktopRun run;
    run.grants = grants;
    const std::string local_script = "window.__ORVANE_IPC__.invoke('report', { local: location.href });";
    run.pages->add("/local.html", local_script, local_script);
    int local_only_ran = 0;
    run.commands["local_only"] = [&](CommandInvocation& inv) {
        ++local_only_ran;
        inv.resolve(nullptr);
    };
    run.setup = [&](AppHandle& app) -> Status {
        auto w = app.build_window(workspace_window(page, [&](const Url& url) {
            if (url.href() == "shell://localhost/local.html") {
                // Asked before the request leaves and again about its response:
                // the page runs on while the response waits.
                checked_before_last_wait = grants->asked().size();
                local_page_asked = true;
                g_usleep(400 * 1000);
            }
            return true;
        }));
        return w ? Status{} : std::unexpected(w.error());
    };
    run.on_report = [](DesktopRun&, AppHandle& app, const Report& r) {
        if (r.args.contains("local")) app.exit(0);
    };
    ASSERT_EQ(run.run(), 0) << "the local page never reported";
    ASSERT_TRUE(local_page_asked);
    EXPECT_EQ(local_only_ran, 0) << "the workspace page ran a command meant for local pages";
    std::size_t in_flight = 0;
    std::size_t as_it_goes = 0;
    std::vector<std::string> wrong;
    const auto asked = grants->asked();
    for (std::size_t i = 0; i < asked.size(); ++i) {
        if (!asked[i].command.starts_with("local_only")) continue;
        if (asked[i].caller.local || asked[i].caller.url != page) wrong.push_back(asked[i].caller.url);
        if (i >= checked_before_last_wait) ++in_flight;
        if (asked[i].command == "local_only_as_it_goes") ++as_it_goes;
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " calls made as another page, the first as " << wrong.front();
    // Calls checked once the program had waited over the local page's
    // response: made while its load was in flight.
    EXPECT_GT(in_flight, 0u) << "no call was made while the local page was loading";
    EXPECT_EQ(as_it_goes, 1u);
    ASSERT_EQ(run.reports.size(), 2u);
    EXPECT_TRUE(run.reports[1].caller.local);
    EXPECT_EQ(run.reports[1].caller.url, "shell://localhost/local.html");
}

// After a navigation the program refuses (a link, a form, a redirect or a
// meta refresh to another site, a link of the program's own scheme), the
// page is still shown, and its calls are made as that page again at once and
// still 5 s later.
TEST(CommandBridge, APageKeepsItsBridgeAfterARefusedNavigation) {
    Workspace workspace("/page.html", R"HTML(<!doctype html><html><body><script>
window.__ORVANE_IPC__.invoke('report', { ready: location.href });
</script></body></html>)HTML");
    ASSERT_GT(workspace.port(), 0);
    const std::string page = workspace.origin() + "/page.html";
    // Another site: another origin on the same server.
    const std::string far = "http://localhost:" + std::to_string(workspace.port()) + "/far";
    struct Journey {
        std::string name;
        std::string leave;
    };
    const std::vector<Journey> journeys{
        {"a link", "const a = document.createElement('a'); a.href = '" + far +
                       "'; document.body.appendChild(a); a.click();"},
        {"a form", "const f = document.createElement('form'); f.method = 'post'; f.action = '" + far +
                       "'; document.body.appendChild(f); f.submit();"},
        {"a redirect", "location.href = '/jump?to=" + far + "';"},
        {"a meta refresh", "const m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url=" +
                               far + "'; document.head.appendChild(m);"},
        {"the program's own scheme", "location.href = 'orvane://ouvrir?x=1';"},
    };
    // Each check calls a workspace command, then reports how it went.
    auto check = [](const std::string& step) {
        return "window.__ORVANE_IPC__.invoke('notify', {}).then(() => 'ok', (e) => e.message).then((r) => "
               "window.__ORVANE_IPC__.invoke('report', { step: '" + step + "', result: r, at: location.href }));";
    };
    auto grants = std::make_shared<LocalOrWorkspaceGrants>(workspace.origin());
    std::size_t current = 0;
    std::vector<std::string> refused;
    std::optional<AppHandle> app_handle;
    auto eval = [&](const std::string& script) {
        if (auto w = app_handle->get_window("main")) (void)w->eval(script);
    };

    DesktopRun run;
    run.grants = grants;
    run.limit = std::chrono::milliseconds(40000);
    run.commands["notify"] = [](CommandInvocation& inv) { inv.resolve(nullptr); };
    run.setup = [&](AppHandle& app) -> Status {
        app_handle = app;
        auto w = app.build_window(workspace_window(page, [&](const Url& url) {
            if (url.origin() == workspace.origin()) return true;
            refused.push_back(url.href());
            // The page's very next call, once the refusal is out.
            run.after(0, [&, step = std::to_string(current)] { eval(check(step)); });
            return false;
        }));
        return w ? Status{} : std::unexpected(w.error());
    };
    run.on_report = [&](DesktopRun&, AppHandle& app, const Report& r) {
        if (r.args.contains("ready")) return eval(journeys[current].leave);
        if (r.args["step"] == "later") return app.exit(0);
        if (r.args["step"] != std::to_string(current)) return;
        if (++current < journeys.size()) return eval(journeys[current].leave);
        run.after(5000, [&] { eval(check("later")); });
    };
    const int code = run.run();
    ASSERT_EQ(code, 0) << "stopped at " << (current < journeys.size() ? journeys[current].name : "the last check")
                       << "; refused: " << ::testing::PrintToString(refused);
    std::vector<std::string> steps;
    for (const auto& r : run.reports) {
        if (!r.args.contains("step")) continue;
        const std::string step = r.args["step"];
        steps.push_back(step);
        const std::string name = step == "later" ? "5 s later" : journeys[std::stoul(step)].name;
        EXPECT_EQ(r.args["result"], "ok") << name;
        EXPECT_EQ(r.args["at"], page) << name;
        EXPECT_EQ(r.caller.url, page) << name;
        EXPECT_FALSE(r.caller.local) << name;
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"0", "1", "2", "3", "4", "later"}));
}

// A page's calls follow its address as it changes within the document
// (history.pushState, a fragment), and only then.
TEST(CommandBridge, CallsFollowTheDocumentsOwnAddressChanges) {
    const std::string script = R"JS(
const ipc = window.__ORVANE_IPC__;
(async () => {
  await ipc.invoke('report', {});
  history.pushState({}, '', 'moved.html?x=1');
  await ipc.invoke('report', {});
  location.hash = 'part';
  await ipc.invoke('report', {});
  history.replaceState({}, '', '/page.html');
  await ipc.invoke('report', { last: true });
})();
)JS";
    DesktopRun run;
    run.pages->add("/page.html", script, script);
    run.setup = [](AppHandle& app) { return open_main(app, "page.html"); };
    run.on_report = [](DesktopRun&, AppHandle& app, const Report& r) {
        if (r.args.contains("last")) app.exit(0);
    };
    ASSERT_EQ(run.run(), 0);
    std::vector<std::string> urls;
    for (const auto& r : run.reports) {
        EXPECT_TRUE(r.caller.local) << r.caller.url;
        urls.push_back(r.caller.url);
    }
    EXPECT_EQ(urls, (std::vector<std::string>{"shell://localhost/page.html", "shell://localhost/moved.html?x=1",
                                              "shell://localhost/moved.html?x=1#part",
                                              "shell://localhost/page.html"}));
}

// A function kept from a document that its frame has since left sends
// nothing, not even as the document that frame shows now, and its call ends
// at once: the left document runs no promise reaction again, whether it is
// gone (a popup's, opened with an opener, is not kept) or, as the main
// window's may be, kept for going back. One window keeps the other's
// `invoke`, then the other goes on to another page, and the keeper calls the
// kept function.
struct KeptFunctionCase {
    const char* name;
    const char* keeper;  // the window that keeps the other's function
    const char* leaver;  // the other window, as the keeper's script names it
};

void PrintTo(const KeptFunctionCase& c, std::ostream* out) { *out << c.name; }

class KeptFunction : public ::testing::TestWithParam<KeptFunctionCase> {};

TEST_P(KeptFunction, SendsNothingAndItsCallEndsAtOnce) {
    const KeptFunctionCase& c = GetParam();
    const std::string ready_script = "window.__ORVANE_IPC__.invoke('report', { ready: location.pathname });";
    auto grants = std::make_shared<testing::GrantEverything>();
    DesktopRun run;
    run.limit = std::chrono::milliseconds(40000);
    run.grants = grants;
    for (const char* path : {"/main.html", "/popup.html", "/next.html"}) run.pages->add(path, ready_script, ready_script);
    std::optional<AppHandle> app_handle;
    int checks_before = -1;
    bool left = false;
    auto eval_in = [&](const char* label, const std::string& script) {
        if (auto w = app_handle->get_window(label)) (void)w->eval(script);
    };
    run.setup = [&](AppHandle& app) -> Status {
        app_handle = app;
        ShellWindowSpec description("main", PageAddress::app("main.html"));
        description.inner_size = LogicalSize{640, 400};
        description.on_new_window = [&](const Url&, const NewWindowFeatures& features) -> std::optional<ShellWindow> {
            ShellWindowSpec popup("page-0", PageAddress::external(*Url::parse("about:blank")));
            popup.features = features;
            auto built = app_handle->build_window(std::move(popup));
            if (!built) return std::nullopt;
            return *built;
        };
        auto w = app.build_window(std::move(description));
        return w ? Status{} : std::unexpected(w.error());
    };
    run.on_report = [&](DesktopRun&, AppHandle& app, const Report& r) {
        const auto ready = r.args.value("ready", "");
        // Run by the program, the script counts as the user's: the popup opens.
        if (ready == "/main.html" && !left) {
            return eval_in("main", "window.popup = window.open('popup.html', '_blank', 'width=300,height=200');");
        }
        if (ready == "/popup.html") {
            left = true;
            return eval_in(c.keeper, std::string("window.kept = ") + c.leaver +
                                         ".__ORVANE_IPC__; window.keptInvoke = window.kept.invoke;" + c.leaver +
                                         ".location.href = 'next.html';");
        }
        if (ready == "/next.html") {
            checks_before = grants->checks.load();
            // Awaited in the keeper's own code: only a call that ends reports.
            return eval_in(c.keeper, R"JS(
(async () => {
  try {
    await window.keptInvoke.call(window.kept, 'report', { stale: true });
    return 'resolved';
  } catch (e) {
    return String(e && e.message);
  }
})().then((ended) => window.__ORVANE_IPC__.invoke('report', { ended: ended }));)JS");
        }
        if (r.args.contains("ended")) app.exit(0);
    };
    ASSERT_EQ(run.run(), 0) << "stopped after " << run.reports.size() << " reports";
    ASSERT_FALSE(run.reports.empty());
    EXPECT_EQ(run.reports.back().args.value("ended", ""), "this page is no longer shown: the command was not sent");
    EXPECT_EQ(run.reports.back().caller.window_label, c.keeper);
    // The keeper's last report only.
    EXPECT_EQ(grants->checks.load(), checks_before + 1) << "the kept function sent its call";
    for (const auto& r : run.reports) EXPECT_FALSE(r.args.contains("stale"));
}

INSTANTIATE_TEST_SUITE_P(CommandBridge, KeptFunction,
                         ::testing::Values(KeptFunctionCase{"ThePopupsLeftDocument", "main", "window.popup"},
                                           KeptFunctionCase{"TheMainWindowsLeftDocument", "page-0", "opener"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every answer of the local-page scheme carries a policy, a missing page's too.
TEST(CommandBridge, EveryLocalSchemeResponseCarriesAPolicy) {
    const std::string script = R"JS(
(async () => {
  const r = {};
  for (const path of ['missing.html', 'page.html', 'plain.js']) {
    try {
      const res = await fetch(path);
      r[path] = { status: res.status, policy: res.headers.get('Content-Security-Policy') };
    } catch (e) {
      r[path] = { error: String(e) };
    }
  }
  window.__ORVANE_IPC__.invoke('report', r);
})();
)JS";
    DesktopRun run;
    run.pages->add("/page.html", script, script);
    run.pages->pages["/plain.js"] = LocalPageResponse{"void 0;", "text/javascript", ""};
    run.setup = [](AppHandle& app) { return open_main(app, "page.html"); };
    run.on_report = [](DesktopRun&, AppHandle& app, const Report&) { app.exit(0); };
    ASSERT_EQ(run.run(), 0);
    ASSERT_EQ(run.reports.size(), 1u);
    const Json& r = run.reports[0].args;
    EXPECT_EQ(r["missing.html"], (Json{{"status", 404}, {"policy", "default-src 'none'"}}));
    EXPECT_EQ(r["page.html"], (Json{{"status", 200}, {"policy", run.pages->pages["/page.html"].content_security_policy}}));
    EXPECT_EQ(r["plain.js"], (Json{{"status", 200}, {"policy", "default-src 'none'"}}));
}

}  // namespace
}  // namespace orvane::desktop_test
