// The workspace's web views in the real client: the native-auth marker, the
// navigation policy against frames and top-level links, popups, downloads,
// the start page's probe, windows whose web process ends, and requests for
// credentials.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <regex>
#include <set>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "file_contents.hpp"

namespace orvane::e2e {
namespace {

const std::filesystem::path kOutput = std::filesystem::path(ORVANE_TEST_OUTPUT_DIR) / "e2e-webview";
constexpr int kPort = ORVANE_E2E_WORKSPACE_PORT;
const std::string kForeign = "http://localhost:" + std::to_string(kPort);
const std::string kOrigin = "http://127.0.0.1:" + std::to_string(kPort);

std::string with_port(std::string text) {
    for (auto at = text.find("PORT"); at != std::string::npos; at = text.find("PORT")) {
        text.replace(at, 4, std::to_string(kPort));
    }
    return text;
}

// For a page that waits for the test server's go-ahead (see serve_go_ahead).
// A download that interrupts the page's load cancels the page's requests
// then under way: the page asks again.
constexpr const char* kGoAhead = R"(<script>
async function goAhead(n) {
  for (let attempt = 0; attempt < 100; ++attempt) {
    try { await fetch('/go/' + n); return; } catch (_) {}
  }
}
</script>)";

void page(Workspace& ws, const std::string& path, const std::string& html) {
    ws.server().Get(path, [html = with_port(html)](const httplib::Request&, httplib::Response& res) {
        res.set_content(html, "text/html; charset=utf-8");
    });
}

// Every POST is a report; the test reads its body from the request log.
void accept_reports(Workspace& ws) {
    ws.server().Post(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
}

void serve_health(Workspace& ws) {
    ws.server().Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"status":"ok"})", "application/json");
    });
}

// A system browser of our own: the desktop's default handler for web, mail
// and phone addresses, which writes each address it is given to a file.
struct FakeBrowser {
    std::filesystem::path log;
    explicit FakeBrowser(const TempHome& home) : log(home.root / "browser.log") {
        auto script = home.root / "fake-browser.sh";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(home.root / "data" / "applications");
        std::ofstream(home.root / "data" / "applications" / "orvane-fake-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
               "x-scheme-handler/tel;\nNoDisplay=true\n";
        std::ofstream(home.root / "config" / "mimeapps.list")
            << "[Default Applications]\n"
               "x-scheme-handler/http=orvane-fake-browser.desktop\n"
               "x-scheme-handler/https=orvane-fake-browser.desktop\n"
               "x-scheme-handler/mailto=orvane-fake-browser.desktop\n"
               "x-scheme-handler/tel=orvane-fake-browser.desktop\n";
    }
    std::vector<std::string> opened() const {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool wait_for(const std::string& url, std::chrono::milliseconds limit) const {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& line : opened()) {
                if (line == url) return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

// The entries of `dir`, by name (none when it cannot be read).
std::set<std::string> entries(const std::filesystem::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
    return out;
}

// How many downloads have started in `dir`, which held `already` files of the
// user: from its start each one has a hidden temporary file of ours there,
// which becomes the finished file. The engine's own files (`.wkdownload`,
// GLib's `.goutputstream-…`) are passing and not counted.
std::size_t downloads_started(const std::filesystem::path& dir, std::size_t already) {
    std::size_t n = 0;
    for (const auto& name : entries(dir)) {
        if (name.ends_with(".part") || !name.starts_with('.')) ++n;
    }
    return n > already ? n - already : 0;
}

// The children of `parent` whose kernel name starts with `name` (15 bytes at most).
std::vector<pid_t> children_named(pid_t parent, std::string_view name) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = testing::slurp(e.path() / "stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && std::string_view(stat).substr(open + 1, close - open - 1).starts_with(name)) {
            out.push_back(static_cast<pid_t>(std::stol(pid)));
        }
    }
    return out;
}

// Waits at most `limit` for `done`, looking every 50 ms.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

struct WebviewE2e : ::testing::Test {
    TempHome home;
    Workspace ws{kPort};
    std::optional<ClientProcess> client;

    void SetUp() override { std::filesystem::create_directories(kOutput); }
    void launch(const std::string& name) {
        ASSERT_TRUE(ws.start());
        client.emplace(ORVANE_E2E_CLIENT, std::vector<std::string>{}, home.env(), kOutput / (name + ".stderr"));
        ASSERT_TRUE(client->started());
    }
    // Clicks inside the main window until its page, which opens a window on a
    // click, has had `path` requested (a click can come before the page listens).
    bool click_until_requested(const std::string& path) {
        for (int i = 0; i < 10; ++i) {
            run("timeout 60 xdotool search --sync --onlyvisible --name '^Orvane$' windowfocus --sync mousemove --window %1 "
                "300 300 click 1");
            if (ws.wait_for_path(path, 3s)) return true;
        }
        return false;
    }
    // A go-ahead for a page that starts downloads one after another:
    // `/go/<n>` is answered once `n` downloads have started in `dir`, which
    // held `already` files of the user. The engine can drop a download whose
    // page goes on too early, so the page waits for this rather than for a
    // while.
    void serve_go_ahead(const std::filesystem::path& dir, std::size_t already) {
        ws.server().Get(R"(/go/(\d+))", [dir, already](const httplib::Request& req, httplib::Response& res) {
            const std::size_t n = std::stoul(req.matches[1].str());
            eventually([&] { return downloads_started(dir, already) >= n; });
            res.set_content("go", "text/plain");
        });
    }
    // "Téléchargements" of the test home, named the download folder.
    std::filesystem::path use_download_folder(bool made = true) {
        const auto downloads = home.root / "home" / "Téléchargements";
        if (made) std::filesystem::create_directories(downloads);
        std::ofstream(home.root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
        return downloads;
    }
    // A page that goes at once to an attachment "rapport.pdf" sent slowly
    // (1 KiB each 100 ms, a minute at most); true once the engine writes it
    // into `dir`.
    bool start_slow_download(const std::string& name, const std::filesystem::path& dir) {
        serve_health(ws);
        ws.server().Get("/export/lent", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"rapport.pdf\"");
            res.set_chunked_content_provider("application/pdf", [chunks = 0](std::size_t, httplib::DataSink& sink) mutable {
                std::this_thread::sleep_for(100ms);
                const std::string bytes(1024, 'p');
                if (!sink.write(bytes.data(), bytes.size())) return false;
                if (++chunks > 600) sink.done();
                return true;
            });
        });
        page(ws, "/dashboard", "<!doctype html><body>tableau<script>location.href = '/export/lent';</script>");
        launch(name);
        return eventually([&] {
            for (const auto& n : entries(dir)) {
                if (n.ends_with(".wkdownload")) return true;
            }
            return false;
        });
    }
    // A workspace page that goes at once to an attachment "rapport.pdf".
    void serve_page_downloading_rapport() {
        serve_health(ws);
        ws.server().Get("/export/1", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"rapport.pdf\"");
            res.set_content("rapport", "application/pdf");
        });
        page(ws, "/dashboard", "<!doctype html><body>tableau<script>location.href = '/export/1';</script>");
    }
    // What the run `name` said on standard error, once it holds `line` (at most 60 s).
    static std::string said_once_it_holds(const std::string& name, const std::string& line) {
        const auto file = kOutput / (name + ".stderr");
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (testing::slurp(file).find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200ms);
        }
        return testing::slurp(file);
    }
    nlohmann::json report(const std::string& path, std::chrono::milliseconds limit = 60s) {
        auto seen = ws.wait_for([&](const Seen& s) { return s.method == "POST" && s.target == path; }, limit);
        if (!seen) return nullptr;
        return nlohmann::json::parse(seen->body, nullptr, false);
    }
    // A dashboard that is one big button opening "/popup" in a window kept
    // in `popup`, then `script`; it posts "/ready" once it listens.
    void serve_popup_opener(const std::string& script = "") {
        serve_health(ws);
        accept_reports(ws);
        page(ws, "/dashboard", R"(<!doctype html><body style="margin:0">
<button id="b" style="width:100vw;height:100vh;font-size:40px">Ouvrir</button>
<script>
let popup = null;
document.getElementById('b').addEventListener('click', () => { popup = window.open('/popup', '_blank', 'width=420,height=300'); });
)" + script + R"(
fetch('/ready', { method: 'POST', body: '' });
</script>)");
    }
};

// Reads the marker, then tries to change and to delete it.
constexpr const char* kMarkerProbe = R"JS(
function markerReport() {
  const r = { type: typeof window.__ORVANE_NATIVE_AUTH__, value: window.__ORVANE_NATIVE_AUTH__ };
  try { window.__ORVANE_NATIVE_AUTH__ = 'web'; } catch (_) {}
  r.afterAssign = window.__ORVANE_NATIVE_AUTH__;
  try { delete window.__ORVANE_NATIVE_AUTH__; } catch (_) {}
  r.afterDelete = window.__ORVANE_NATIVE_AUTH__;
  return JSON.stringify(r);
}
)JS";

TEST_F(WebviewE2e, TheMarkerIsInTheWorkspacesTopFrameOnlyAndCannotBeChanged) {
    serve_health(ws);
    accept_reports(ws);
    page(ws, "/dashboard", std::string("<!doctype html><body>tableau<iframe src=\"/same-frame\"></iframe>"
                                       "<iframe src=\"http://localhost:PORT/foreign-frame\"></iframe><script>") +
                               kMarkerProbe + "fetch('/top', {method: 'POST', body: markerReport()});</script>");
    page(ws, "/same-frame", std::string("<!doctype html><body>cadre<script>") + kMarkerProbe +
                                "fetch('/same', {method: 'POST', body: markerReport()});</script>");
    page(ws, "/foreign-frame", std::string("<!doctype html><body>cadre<script>") + kMarkerProbe +
                                   "fetch('/foreign', {method: 'POST', body: markerReport()});</script>");
    launch("marker");
    auto top = report("/top");
    EXPECT_EQ(top, (nlohmann::json{{"type", "string"}, {"value", "desktop"}, {"afterAssign", "desktop"},
                                   {"afterDelete", "desktop"}}));
    // No marker: the frame's own assignment makes an ordinary property.
    const nlohmann::json absent{{"type", "undefined"}, {"afterAssign", "web"}};
    EXPECT_EQ(report("/same"), absent);
    EXPECT_EQ(report("/foreign"), absent);
}

TEST_F(WebviewE2e, FramesLoadAnythingWhileATopLevelForeignLinkGoesToTheBrowserAndThePageStays) {
    FakeBrowser browser(home);
    serve_health(ws);
    accept_reports(ws);
    // Sub-frames: a foreign page that moves on to another foreign page, and a
    // mail address. Then the top frame follows a link to another origin.
    page(ws, "/dashboard", R"(<!doctype html><body>tableau
<iframe id="f" src="http://localhost:PORT/frame"></iframe><iframe src="mailto:cadre@example.com"></iframe>
<a id="out" href="http://localhost:PORT/elsewhere?x=1">ailleurs</a>
<script>
window.addEventListener('message', (e) => {
  if (e.data !== 'moved') return;
  document.getElementById('out').click();
  setTimeout(() => fetch('/still-here', { method: 'POST', body: location.href }), 1500);
});
</script>)");
    page(ws, "/frame", "<!doctype html><body>cadre<script>location.href = 'http://localhost:PORT/frame-next';</script>");
    page(ws, "/frame-next", "<!doctype html><body>suite<script>parent.postMessage('moved', '*');</script>");
    page(ws, "/elsewhere", "<!doctype html><body>ailleurs");
    launch("links");
    EXPECT_TRUE(ws.wait_for_path("/frame-next", 60s)) << "a sub-frame was kept from loading";
    EXPECT_TRUE(browser.wait_for(kForeign + "/elsewhere?x=1", 30s)) << "the link did not reach the browser";
    auto stayed = ws.wait_for([](const Seen& s) { return s.target == "/still-here"; }, 30s);
    std::string targets;
    for (const auto& s : ws.seen()) targets += s.method + " " + s.target + "\n";
    ASSERT_TRUE(stayed) << "the page was replaced; the server saw:\n" << targets;
    EXPECT_EQ(stayed->body, "http://127.0.0.1:" + std::to_string(kPort) + "/dashboard?source=desktop");
    // The refused request never left the client, and no frame reached the browser.
    for (const auto& s : ws.seen()) EXPECT_NE(s.target.rfind("/elsewhere", 0), 0u) << s.target;
    EXPECT_EQ(browser.opened(), std::vector<std::string>{kForeign + "/elsewhere?x=1"});
}

TEST_F(WebviewE2e, AClickThatOpensAWindowBuildsAPopupWithTheSharedSetUpThatCanCloseItself) {
    serve_popup_opener();
    page(ws, "/popup", std::string("<!doctype html><body>fenêtre<script>") + kMarkerProbe +
                           "fetch('/popup-report', {method: 'POST', body: markerReport()})"
                           ".then(() => setTimeout(() => window.close(), 300));</script>");
    launch("popup");
    ASSERT_TRUE(ws.wait_for_path("/ready", 60s));
    ASSERT_TRUE(click_until_requested("/popup")) << "the popup's page was not requested";
    auto marker = report("/popup-report");
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker["value"], "desktop");
    EXPECT_EQ(marker["afterDelete"], "desktop");
    // window.close() in the popup closes its window; main stays.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (window_count() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
    EXPECT_EQ(window_count(), 1);
    EXPECT_TRUE(client->running());
}

// A popup's page commands are judged in its own name, which holds no grant:
// called from its page or by its opener reaching into it. The main window's
// page keeps its own.
TEST_F(WebviewE2e, APopupsCallsAreMadeInItsOwnNameWhichHoldsNoGrant) {
    serve_popup_opener(R"(
const settle = (p) => p.then((v) => 'answered ' + JSON.stringify(v), (e) => e.message);
window.addEventListener('message', async (e) => {
  if (e.data !== 'called' || !popup) return;
  const r = [await settle(popup.__ORVANE_IPC__.invoke('set_dock_badge', { count: 4 })),
             await settle(window.__ORVANE_IPC__.invoke('set_dock_badge', { count: 0 }))];
  fetch('/opener-report', { method: 'POST', body: JSON.stringify(r) });
});)");
    page(ws, "/popup", R"(<!doctype html><body>fenêtre<script>
window.__ORVANE_IPC__.invoke('set_dock_badge', { count: 3 }).then((v) => 'answered ' + JSON.stringify(v), (e) => e.message)
  .then((r) => fetch('/popup-report', { method: 'POST', body: r })).then(() => opener.postMessage('called', '*'));
</script>)");
    launch("popup-grants");
    ASSERT_TRUE(ws.wait_for_path("/ready", 60s));
    ASSERT_TRUE(click_until_requested("/popup")) << "the popup's page was not requested";
    const std::regex refused("command set_dock_badge not allowed for window page-[0-9]+ \\(page http://127\\.0\\.0\\.1:" +
                             std::to_string(kPort) + "/popup\\)");
    auto own = ws.wait_for([](const Seen& s) { return s.target == "/popup-report"; }, 60s);
    ASSERT_TRUE(own) << "the popup did not report";
    EXPECT_TRUE(std::regex_match(own->body, refused)) << own->body;
    auto opener = report("/opener-report");
    ASSERT_TRUE(opener.is_array() && opener.size() == 2) << opener;
    EXPECT_TRUE(std::regex_match(opener[0].get<std::string>(), refused)) << opener[0];
    EXPECT_EQ(opener[1], "answered null");
}

TEST_F(WebviewE2e, TwoDownloadsOfOneNameLeaveTheUsersFileAndTwoNewFiles) {
    const auto downloads = use_download_folder();
    std::ofstream(downloads / "rapport.pdf") << "le fichier de l'utilisateur";
    serve_health(ws);
    accept_reports(ws);
    for (std::string n : {"1", "2"}) {
        ws.server().Get("/export/" + n, [n](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"rapport.pdf\"");
            res.set_content("contenu " + n, "application/pdf");
        });
    }
    serve_go_ahead(downloads, 1);
    page(ws, "/dashboard", std::string("<!doctype html><body>tableau") + kGoAhead + R"(<script>
const get = (path) => { const a = document.createElement('a'); a.href = path; a.download = 'rapport.pdf';
                        document.body.appendChild(a); a.click(); };
get('/export/1');
goAhead(1).then(() => get('/export/2'));
</script>)");
    launch("downloads");
    auto deadline = std::chrono::steady_clock::now() + 60s;
    auto done = [&] {
        return testing::slurp(downloads / "rapport (1).pdf").size() == 9 && testing::slurp(downloads / "rapport (2).pdf").size() == 9;
    };
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(done()) << "the two downloads did not arrive";
    EXPECT_EQ(testing::slurp(downloads / "rapport.pdf"), "le fichier de l'utilisateur");
    std::set<std::string> contents{testing::slurp(downloads / "rapport (1).pdf"), testing::slurp(downloads / "rapport (2).pdf")};
    EXPECT_EQ(contents, (std::set<std::string>{"contenu 1", "contenu 2"}));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(downloads)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 3u) << "a temporary file was left behind";
}

// The server's name for an attachment is the one used; one too long for the
// file system is shortened before the download starts, its extension kept.
TEST_F(WebviewE2e, AttachmentsKeepTheServersNameShortenedToFitAndNumberedWhenTaken) {
    const auto downloads = use_download_folder();
    const std::string long_name = "rapport-" + std::string(288, 'x') + ".pdf";
    ASSERT_EQ(long_name.size(), 300u);
    serve_health(ws);
    for (std::string n : {"1", "2"}) {
        ws.server().Get("/export/" + n, [n](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"rapport.pdf\"");
            res.set_content("rapport " + n, "application/pdf");
        });
        ws.server().Get("/export/long/" + n, [n, long_name](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"" + long_name + "\"");
            res.set_content("long " + n, "application/pdf");
        });
    }
    serve_go_ahead(downloads, 0);
    page(ws, "/dashboard", std::string("<!doctype html><body>tableau") + kGoAhead + R"(<script>
const paths = ['/export/1', '/export/long/1', '/export/2', '/export/long/2'];
(async () => {
  for (let i = 0; i < paths.length; ++i) {
    await goAhead(i);
    const a = document.createElement('a'); a.href = paths[i]; a.download = '';
    document.body.appendChild(a); a.click();
  }
})();
</script>)");
    launch("attachments");
    const std::string shortened = "rapport-" + std::string(243, 'x') + ".pdf";
    const std::string numbered = "rapport-" + std::string(239, 'x') + " (1).pdf";
    auto names = [&] {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(downloads)) out.insert(e.path().filename().string());
        return out;
    };
    const std::set<std::string> expected{"rapport.pdf", "rapport (1).pdf", shortened, numbered};
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (names() != expected && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
    ASSERT_EQ(names(), expected) << "the four downloads did not arrive";
    EXPECT_EQ(shortened.size(), 255u);
    EXPECT_EQ(numbered.size(), 255u);
    auto contents = [&](const std::string& a, const std::string& b) {
        return std::set<std::string>{testing::slurp(downloads / a), testing::slurp(downloads / b)};
    };
    EXPECT_EQ(contents("rapport.pdf", "rapport (1).pdf"), (std::set<std::string>{"rapport 1", "rapport 2"}));
    EXPECT_EQ(contents(shortened, numbered), (std::set<std::string>{"long 1", "long 2"}));
}

// A page that starts 31 downloads one after another, each sent over about 4 s
// so that several are in flight at once, two of them under one 300-byte name:
// every one lands under a name of its own, the user's file stays, no
// temporary file is left, and nothing failed.
TEST_F(WebviewE2e, ABurstOfDownloadsLandsEveryOneLongEqualNamesIncluded) {
    const auto downloads = use_download_folder();
    std::ofstream(downloads / "fichier-3.txt") << "le fichier de l'utilisateur";
    const std::string long_name = "rapport-" + std::string(288, 'x') + ".pdf";
    constexpr int kCount = 31;
    serve_health(ws);
    std::map<std::string, std::string> expected{{"fichier-3.txt", "le fichier de l'utilisateur"}};
    std::string names_js;
    for (int i = 0; i < kCount; ++i) {
        const bool is_long = i == 14 || i == 15;
        const std::string name = is_long ? long_name : "fichier-" + std::to_string(i) + ".txt";
        const std::string body = "contenu " + std::to_string(i) + std::string(32 * 1024, '.');
        if (!is_long) expected[i == 3 ? "fichier-3 (1).txt" : name] = body;
        names_js += "'" + name + "',";
        ws.server().Get("/export/" + std::to_string(i), [body](const httplib::Request&, httplib::Response& res) {
            auto piece = [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(500ms);
                sink.write(body.data() + offset, std::min<std::size_t>(4096, body.size() - offset));
                return true;
            };
            res.set_content_provider(body.size(), "application/octet-stream", piece);
        });
    }
    const std::string shortened = "rapport-" + std::string(243, 'x') + ".pdf";
    const std::string numbered = "rapport-" + std::string(239, 'x') + " (1).pdf";
    serve_go_ahead(downloads, 1);
    page(ws, "/dashboard", std::string("<!doctype html><body>tableau") + kGoAhead + R"(<script>
const names = [)" + names_js + R"(];
(async () => {
  for (let i = 0; i < names.length; ++i) {
    await goAhead(i);
    const a = document.createElement('a'); a.href = '/export/' + i; a.download = names[i];
    document.body.appendChild(a); a.click();
  }
})();
</script>)");
    launch("burst");
    auto names = [&] {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(downloads)) out.insert(e.path().filename().string());
        return out;
    };
    std::set<std::string> wanted{shortened, numbered};
    for (const auto& [name, body] : expected) wanted.insert(name);
    auto deadline = std::chrono::steady_clock::now() + 90s;
    while (names() != wanted && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
    const std::string said = testing::slurp(kOutput / "burst.stderr");
    ASSERT_EQ(names(), wanted) << said;
    for (const auto& [name, body] : expected) EXPECT_EQ(testing::slurp(downloads / name), body) << name;
    std::set<std::string> long_bodies{testing::slurp(downloads / shortened), testing::slurp(downloads / numbered)};
    EXPECT_EQ(long_bodies.size(), 2u);
    for (const auto& body : long_bodies) EXPECT_TRUE(body.starts_with("contenu 14") || body.starts_with("contenu 15"));
    EXPECT_EQ(said.find("orvane: the download of"), std::string::npos) << said;
}

// A download that cannot be saved says so, and creates nothing.
TEST_F(WebviewE2e, ADownloadIntoAFolderThatIsGoneIsReportedOnStandardError) {
    const auto downloads = use_download_folder(/*made=*/false);
    serve_page_downloading_rapport();
    launch("download-folder-gone");
    const std::string line = "orvane: the download of " + kOrigin + "/export/1 failed: ";
    EXPECT_NE(said_once_it_holds("download-folder-gone", line).find(line), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(downloads));
}

// No download folder configured: the download is refused, and says why.
TEST_F(WebviewE2e, ADownloadWithNoDownloadFolderConfiguredSaysWhy) {
    std::ofstream(home.root / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
    serve_page_downloading_rapport();
    launch("download-folder-unset");
    const std::string line =
        "orvane: the download of " + kOrigin + "/export/1 failed: the download folder is not configured\n";
    const std::string said = said_once_it_holds("download-folder-unset", line);
    EXPECT_NE(said.find(line), std::string::npos) << said;
    // Told once.
    EXPECT_EQ(said.find("orvane: the download of"), said.rfind("orvane: the download of")) << said;
}

// The download folder swapped for a link to another folder while a download
// arrives: the download fails and says so, and neither the folder it was
// started in (now under another name) nor the link's target keeps a file of
// ours or of the engine's.
TEST_F(WebviewE2e, ADownloadWhoseFolderIsSwappedForALinkLeavesNoFileAnywhere) {
    const auto downloads = home.root / "home" / "Téléchargements";
    const auto moved = home.root / "home" / "ancien";
    const auto target = home.root / "home" / "ailleurs";
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(target);
    std::ofstream(home.root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
    std::ofstream(downloads / "rapport.pdf") << "le fichier de l'utilisateur";
    std::ofstream(target / "autre.txt") << "un fichier d'ailleurs";
    serve_health(ws);
    // Sends slowly until the test has swapped the folder, then ends.
    auto swapped = std::make_shared<std::atomic<bool>>(false);
    ws.server().Get("/export/lent", [swapped](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"rapport.pdf\"");
        auto piece = [swapped, chunks = 0, after = 0](std::size_t, httplib::DataSink& sink) mutable {
            std::this_thread::sleep_for(100ms);
            const std::string bytes(1024, 'p');
            sink.write(bytes.data(), bytes.size());
            // At most a minute in all.
            if (++chunks > 600 || (*swapped && ++after > 5)) sink.done();
            return true;
        };
        res.set_chunked_content_provider("application/pdf", piece);
    });
    page(ws, "/dashboard", "<!doctype html><body>tableau<script>location.href = '/export/lent';</script>");
    launch("download-folder-swapped");
    // Swap once the engine writes into its own file (and has set its
    // destination up: GLib's own temporary file is gone).
    auto writing = [](const std::set<std::string>& names) {
        bool engine = false;
        for (const auto& n : names) {
            if (n.starts_with(".goutputstream-")) return false;
            engine = engine || n.ends_with(".wkdownload");
        }
        return engine;
    };
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!writing(entries(downloads)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const auto during = entries(downloads);
    ASSERT_TRUE(writing(during)) << "the download did not start";
    std::filesystem::rename(downloads, moved);
    std::filesystem::create_directory_symlink(target, downloads);
    *swapped = true;
    const std::string line = "orvane: the download of " + kOrigin + "/export/lent failed: ";
    deadline = std::chrono::steady_clock::now() + 60s;
    while (testing::slurp(kOutput / "download-folder-swapped.stderr").find(line) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    const std::string said = testing::slurp(kOutput / "download-folder-swapped.stderr");
    EXPECT_NE(said.find(line), std::string::npos) << said;
    std::string seen;
    for (const auto& n : during) seen += n + " ";
    EXPECT_EQ(entries(moved), std::set<std::string>{"rapport.pdf"}) << "during: " << seen;
    EXPECT_EQ(entries(target), std::set<std::string>{"autre.txt"}) << "during: " << seen;
    EXPECT_EQ(testing::slurp(moved / "rapport.pdf"), "le fichier de l'utilisateur");
    EXPECT_EQ(testing::slurp(target / "autre.txt"), "un fichier d'ailleurs");
}

// The engine's network process ends during a download: the engine never says
// the download ended, the program does, and removes what was written of it.
TEST_F(WebviewE2e, ADownloadWhoseNetworkProcessEndsIsToldAndLeavesOnlyTheUsersFile) {
    const auto downloads = use_download_folder();
    std::ofstream(downloads / "rapport.pdf") << "le fichier de l'utilisateur";
    ASSERT_TRUE(start_slow_download("download-network-ended", downloads)) << "the download did not start";
    const auto network = children_named(client->pid(), "WebKitNetworkPr");
    ASSERT_EQ(network.size(), 1u);
    ::kill(network[0], SIGKILL);
    const std::string line = "orvane: the download of " + kOrigin +
                             "/export/lent failed: the engine's network process ended before it was complete\n";
    const std::string said = said_once_it_holds("download-network-ended", line);
    EXPECT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find("orvane: the download of"), said.rfind("orvane: the download of")) << said;
    EXPECT_EQ(entries(downloads), std::set<std::string>{"rapport.pdf"});
    EXPECT_EQ(testing::slurp(downloads / "rapport.pdf"), "le fichier de l'utilisateur");
    EXPECT_EQ(client->wait_exit(0ms), std::nullopt) << "the client ended";
}

// A quit during a download: told, and nothing of it is left once the
// program and its engine have ended.
TEST_F(WebviewE2e, AQuitDuringADownloadIsToldAndLeavesOnlyTheUsersFile) {
    const auto downloads = use_download_folder();
    std::ofstream(downloads / "rapport.pdf") << "le fichier de l'utilisateur";
    ASSERT_TRUE(start_slow_download("download-quit", downloads)) << "the download did not start";
    const auto network = children_named(client->pid(), "WebKitNetworkPr");
    ::kill(client->pid(), SIGTERM);
    ASSERT_EQ(client->wait_exit(60s), 0);
    EXPECT_TRUE(eventually([&] {
        for (pid_t pid : network) {
            if (::kill(pid, 0) == 0) return false;
        }
        return true;
    })) << "the engine's network process stayed";
    const std::string said = testing::slurp(kOutput / "download-quit.stderr");
    EXPECT_NE(said.find("orvane: the download of " + kOrigin +
                        "/export/lent failed: the program quit before it was complete\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(entries(downloads), std::set<std::string>{"rapport.pdf"});
    EXPECT_EQ(testing::slurp(downloads / "rapport.pdf"), "le fichier de l'utilisateur");
}

// Paths are bytes: a download folder named in Latin-1 gets its file, and
// nothing else is left there.
TEST_F(WebviewE2e, ADownloadFolderNamedInLatin1GetsTheFileAndNothingElse) {
    const std::string latin1 = "T\xe9l\xe9" "chargements";
    const auto downloads = home.root / "home" / latin1;
    std::filesystem::create_directories(downloads);
    std::ofstream(home.root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/" << latin1 << "\"\n";
    serve_page_downloading_rapport();
    launch("download-folder-latin1");
    const bool arrived = eventually([&] { return testing::slurp(downloads / "rapport.pdf") == "rapport"; });
    const std::string said = testing::slurp(kOutput / "download-folder-latin1.stderr");
    ASSERT_TRUE(arrived) << said;
    EXPECT_EQ(entries(downloads), std::set<std::string>{"rapport.pdf"});
    EXPECT_EQ(said.find("orvane: the download of"), std::string::npos) << said;
}

TEST_F(WebviewE2e, AnyAnswerToTheProbeOpensTheDashboardEvenA503) {
    ws.server().Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content("indisponible", "text/plain");
    });
    page(ws, "/dashboard", "<!doctype html><body>tableau");
    launch("probe-503");
    ASSERT_TRUE(ws.wait_for_path("/api/health", 60s));
    auto dashboard = ws.wait_for_path("/dashboard", 30s);
    ASSERT_TRUE(dashboard);
    EXPECT_EQ(dashboard->target, "/dashboard?source=desktop");
}

TEST_F(WebviewE2e, AProbeThatStallsIsAbortedAfterEightSecondsAndOnlyTheRetryButtonProbesAgain) {
    // The first probe gets no answer until the test ends; later ones at once.
    struct Stall {
        std::mutex mutex;
        std::condition_variable cv;
        bool ending = false;
        std::atomic<int> probes{0};
        std::chrono::steady_clock::time_point first;
        ~Stall() { end(); }
        void end() {
            {
                std::lock_guard lock(mutex);
                ending = true;
            }
            cv.notify_all();
        }
    };
    auto stall = std::make_shared<Stall>();
    ws.server().Get("/api/health", [stall](const httplib::Request&, httplib::Response& res) {
        if (stall->probes.load() == 0) {
            std::unique_lock lock(stall->mutex);
            stall->first = std::chrono::steady_clock::now();
            ++stall->probes;
            stall->cv.wait_for(lock, 60s, [&] { return stall->ending; });
        } else {
            ++stall->probes;
        }
        res.set_content("{}", "application/json");
    });
    // Released before the server stops, whatever the test's outcome.
    struct Release {
        std::shared_ptr<Stall> stall;
        ~Release() { stall->end(); }
    } release{stall};
    page(ws, "/dashboard", "<!doctype html><body>tableau");
    launch("probe-stall");
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (stall->probes.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    ASSERT_GT(stall->probes.load(), 0) << "the start page's probe did not come";
    std::chrono::steady_clock::time_point first;
    {
        std::lock_guard lock(stall->mutex);
        first = stall->first;
    }
    // The first attempt shows no button; the offline view brings it once the
    // probe is given up, which is 8 s after it left, never sooner.
    std::optional<bool> shown;
    std::chrono::steady_clock::time_point seen;
    deadline = std::chrono::steady_clock::now() + 40s;
    while (shown != true && std::chrono::steady_clock::now() < deadline) {
        shown = retry_button_shown(kOutput / "probe-stall.png");
        seen = std::chrono::steady_clock::now();
    }
    ASSERT_EQ(shown, true) << "the stalled probe was never given up";
    EXPECT_GT(seen - first, 7500ms) << "the offline view came before the probe's time was up";
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(stall->probes.load(), 1) << "the page tried again on its own";
    // Only a press of the button probes again.
    for (int i = 0; i < 20 && stall->probes.load() < 2; ++i) {
        run("timeout 60 xdotool search --sync --onlyvisible --name '^Orvane$' windowfocus --sync key --delay 100 Tab Return");
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_GE(stall->probes.load(), 2) << "retry did not probe again";
    EXPECT_TRUE(ws.wait_for_path("/dashboard", 30s));
}

// The client's web processes: its descendants of the engine's name, found
// through /proc whatever sandbox stands between them and the client.
std::vector<pid_t> web_processes(pid_t client) {
    std::map<pid_t, pid_t> parent;
    std::vector<pid_t> named;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = testing::slurp(entry.path() / "stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        const pid_t pid = std::stoi(name);
        parent[pid] = ppid;
        if (stat.substr(open + 1, close - open - 1) == "WebKitWebProces") named.push_back(pid);
    }
    std::vector<pid_t> found;
    for (pid_t pid : named) {
        for (pid_t p = pid; p > 1 && parent.contains(p); p = parent[p]) {
            if (parent[p] == client) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// SIGKILL to every web process of the client; false when it had none.
bool kill_web_processes(pid_t client) {
    const auto pids = web_processes(client);
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    return !pids.empty();
}

std::size_t requests_for(Workspace& ws, const std::string& path) {
    std::size_t n = 0;
    for (const auto& s : ws.seen()) n += s.path == path;
    return n;
}

// A window whose web process ends is not left dead: the main window shows its
// start page again, live (it probes the workspace and opens the dashboard
// through the bridge); the third ending within a minute leaves it on the
// start page's offline view, with no probe.
TEST_F(WebviewE2e, TheMainWindowComesBackOnItsStartPageAndAfterThreeEndingsShowsTheOfflineView) {
    serve_health(ws);
    page(ws, "/dashboard", "<!doctype html><body>tableau");
    launch("web-process-main");
    ASSERT_TRUE(ws.wait_for_path("/dashboard", 60s));
    for (std::size_t round = 1; round <= 2; ++round) {
        ASSERT_TRUE(kill_web_processes(client->pid())) << "round " << round << ": no web process";
        EXPECT_TRUE(eventually([&] { return requests_for(ws, "/api/health") == round + 1; }, 10s))
            << "round " << round << ": no live start page within 10 s";
        ASSERT_TRUE(eventually([&] { return requests_for(ws, "/dashboard") == round + 1; }, 30s))
            << "round " << round << ": the start page did not open the workspace";
    }
    ASSERT_TRUE(kill_web_processes(client->pid()));
    EXPECT_TRUE(eventually([&] { return retry_button_shown(kOutput / "web-process-offline.png").value_or(false); }, 10s))
        << "no offline view after the third ending";
    EXPECT_EQ(requests_for(ws, "/api/health"), 3u) << "the offline view probed";
    EXPECT_TRUE(client->running());
    const std::string said = testing::slurp(kOutput / "web-process-main.stderr");
    EXPECT_NE(said.find("the web process of window main ended"), std::string::npos) << said;
    EXPECT_NE(said.find("three times within a minute"), std::string::npos) << said;
}

// A popup has nothing to come back to: it closes; the main window, whose
// page ran in the same web process, comes back on its start page.
TEST_F(WebviewE2e, APopupWhoseWebProcessEndsCloses) {
    serve_popup_opener();
    page(ws, "/popup", "<!doctype html><body>fenêtre");
    launch("web-process-popup");
    ASSERT_TRUE(ws.wait_for_path("/ready", 60s));
    ASSERT_TRUE(click_until_requested("/popup")) << "the popup's page was not requested";
    ASSERT_TRUE(eventually([] { return window_count() == 2; }, 20s)) << "the popup did not appear";
    ASSERT_TRUE(kill_web_processes(client->pid()));
    EXPECT_TRUE(eventually([] { return window_count() == 1; }, 10s)) << "the popup stayed";
    EXPECT_TRUE(eventually([&] { return requests_for(ws, "/dashboard") == 2; }, 30s)) << "the main window stayed dead";
    EXPECT_TRUE(client->running());
}

// A frame of another origin that answers 401 opens no password dialog: its
// request is cancelled and the page's load ends. The workspace's own
// top-level document still may ask: the engine's dialog takes the user's
// credentials and sends them.
TEST_F(WebviewE2e, AForeignFrameCannotAskForCredentialsTheWorkspacesTopLevelDocumentCan) {
    serve_health(ws);
    accept_reports(ws);
    std::atomic<bool> authorised{false};
    ws.server().Get("/secret", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") == "Basic YW5uZTpzZWNyZXQ=") {  // anne:secret
            authorised = true;
            res.set_content("<!doctype html><body>dossier", "text/html");
            return;
        }
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"Site tiers\"");
        res.set_content("<!doctype html><body>refusé", "text/html");
    });
    page(ws, "/dashboard", R"(<!doctype html><body>tableau
<iframe src="http://localhost:PORT/secret?frame=foreign"></iframe>
<script>window.addEventListener('load', () => {
  fetch('/loaded', { method: 'POST', body: '' }).then(() => { location.href = '/secret?top=own'; });
});</script>)");
    launch("authentication");
    EXPECT_TRUE(ws.wait_for_path("/secret?frame=foreign", 60s)) << "the frame was not loaded";
    ASSERT_TRUE(ws.wait_for_path("/loaded", 30s)) << "the page's load never ended: a dialog holds the frame";
    EXPECT_FALSE(authorised);

    // The workspace's own page at the top: the dialog, typed into as a user
    // would (again should the keys come before it shows).
    ASSERT_TRUE(ws.wait_for_path("/secret?top=own", 30s));
    for (int i = 0; i < 10 && !authorised; ++i) {
        run("timeout 20 xdotool search --sync --onlyvisible --name '^Orvane$' windowfocus --sync "
            "key ctrl+a type anne");
        run("timeout 20 xdotool key Tab key ctrl+a type secret");
        run("timeout 20 xdotool key Return");
        eventually([&] { return authorised.load(); }, 3s);
    }
    EXPECT_TRUE(authorised) << "the workspace's own page could not ask for credentials";
}

}  // namespace
}  // namespace orvane::e2e
