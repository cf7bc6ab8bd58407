/*
 * Drives the real client binary end to end against a loopback HTTP workspace on one fixed port,
 * and checks what reaches that server: the start page's health probe, the dashboard load, and the
 * JSON reports that pages post back. serve_workspace installs the routes that several tests share,
 * and a test waits on Workspace for a path and reads that request's target and body. E2eTest owns
 * a temporary home and at most one client, launched with that home's environment and with its
 * stderr saved under the output folder. RefusingPort holds the same port when the workspace must
 * be unreachable. The startup tests check exit code 101 and a line on stderr.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace orvane::e2e {
namespace {

// Stderr captures and screenshots go under this folder. SetUp creates it, and the two E2eStartup
// tests create it themselves because they do not use the fixture.
const std::filesystem::path kOutput = std::filesystem::path(ORVANE_TEST_OUTPUT_DIR) / "e2e";
// Every test binds or probes this one port, so one test's server or RefusingPort has to be
// released before the next test binds it.
constexpr int kPort = ORVANE_E2E_WORKSPACE_PORT;
const std::string kOrigin = "http://127.0.0.1:" + std::to_string(kPort);

// The dashboard: it reports what each command answered, and embeds a frame of
// another origin (localhost, not 127.0.0.1) that reports what it can reach.
const char* kDashboard = R"HTML(<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>Le fil du cabinet</title>
<style>body{font-family:sans-serif;background:#fff8ee;color:#222;padding:40px}h1{color:#b43c1c}</style></head>
<body><h1>Le fil du cabinet</h1><p>Tableau de bord de test.</p>
<iframe src="http://localhost:PORT/frame" width="400" height="120"></iframe>
<script>
const ipc = window.__ORVANE_IPC__;
const settle = (p) => p.then((v) => ({ ok: true, v: v }), (e) => ({ ok: false, v: e.message }));
(async () => {
  const r = { ipc: typeof ipc };
  if (ipc) {
    r.notify = await settle(ipc.invoke('notify_desktop', { payload: { title: 'Orvane', body: 'Nouvelle tâche' } }));
    r.badge = await settle(ipc.invoke('set_dock_badge', { count: 3 }));
    r.open_app = await settle(ipc.invoke('open_app'));
    r.core = await settle(ipc.invoke('plugin:window|inner_size'));
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(r) });
})();
</script></body></html>)HTML";

const char* kFrame = R"HTML(<!doctype html><html><body>cadre<script>
const r = {
  ipc: typeof window.__ORVANE_IPC__,
  parent: (() => { try { return typeof parent.document; } catch (_) { return 'blocked'; } })()
};
fetch('/frame-report', { method: 'POST', body: JSON.stringify(r) });
</script></body></html>)HTML";

// The handlers only answer. Tests read the posted JSON from the request that the Workspace
// recorded, not inside these lambdas.
void serve_workspace(Workspace& ws) {
    auto& s = ws.server();
    s.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"status":"ok"})", "application/json");
    });
    std::string dashboard = kDashboard;
    // The template names the frame's port as PORT. If that text were absent, find would return
    // npos and replace would throw std::out_of_range.
    dashboard.replace(dashboard.find("PORT"), 4, std::to_string(kPort));
    // The substituted page is captured by value, so the handler keeps its own copy after this
    // function returns.
    s.Get("/dashboard", [dashboard](const httplib::Request&, httplib::Response& res) {
        res.set_content(dashboard, "text/html; charset=utf-8");
    });
    s.Get("/frame", [](const httplib::Request&, httplib::Response& res) { res.set_content(kFrame, "text/html"); });
    s.Post("/report", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    s.Post("/frame-report", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
}

// client is optional so that launch can construct it late, with a stderr file named per test. It
// is destroyed along with the fixture.
struct E2eTest : ::testing::Test {
    TempHome home;
    std::optional<ClientProcess> client;

    void launch(const std::string& name, std::vector<std::string> args = {}) {
        // For example, launch("grants") writes the client's stderr to kOutput/grants.stderr.
        client.emplace(ORVANE_E2E_CLIENT, args, home.env(), kOutput / (name + ".stderr"));
        // An ASSERT in a helper returns only from launch. The calling test keeps running, with a
        // fatal failure already recorded.
        ASSERT_TRUE(client->started());
    }
    void SetUp() override { std::filesystem::create_directories(kOutput); }
};

TEST_F(E2eTest, StartPageProbesTheWorkspaceAndOpensTheDashboard) {
    Workspace ws(kPort);
    serve_workspace(ws);
    ASSERT_TRUE(ws.start());
    launch("dashboard");
    // This wait is the longest because it also covers the client's own start-up.
    EXPECT_TRUE(ws.wait_for_path("/api/health", 60s)) << "the start page's probe did not arrive";
    auto dashboard = ws.wait_for_path("/dashboard", 30s);
    ASSERT_TRUE(dashboard);
    // The client adds a source=desktop query when it opens the dashboard, and the recorded target
    // holds both the path and the query.
    EXPECT_EQ(dashboard->target, "/dashboard?source=desktop");
    ASSERT_TRUE(ws.wait_for_path("/report", 30s));
    EXPECT_TRUE(eventually_screenshot_not_blank(kOutput / "dashboard.png"));
}

TEST_F(E2eTest, WorkspacePagesGetTheirGrantsAndAForeignFrameGetsNothing) {
    Workspace ws(kPort);
    serve_workspace(ws);
    ASSERT_TRUE(ws.start());
    launch("grants");
    auto report = ws.wait_for_path("/report", 60s);
    ASSERT_TRUE(report) << "the dashboard did not report";
    // parse throws on a body that is not JSON, and gtest reports that as a failure of this test.
    auto r = nlohmann::json::parse(report->body);
    ASSERT_EQ(r["ipc"], "object");
    // Granted to the workspace in main. Without a notification daemon the
    // toast itself may fail, but never for want of a grant.
    if (r["notify"]["ok"] == false) {
        EXPECT_EQ(r["notify"]["v"].get<std::string>().find("not allowed"), std::string::npos) << r["notify"];
    }
    // Success here means the promise resolved with null, wrapped by settle as ok true.
    EXPECT_EQ(r["badge"], (nlohmann::json{{"ok", true}, {"v", nullptr}}));
    // open_app belongs to the local start page only.
    EXPECT_EQ(r["open_app"]["ok"], false);
    EXPECT_NE(r["open_app"]["v"].get<std::string>().find("not allowed"), std::string::npos) << r["open_app"];
    // Granted but not provided by this platform: a clear error, not a refusal.
    EXPECT_EQ(r["core"]["ok"], false);
    EXPECT_NE(r["core"]["v"].get<std::string>().find("not available"), std::string::npos) << r["core"];

    // The frame posts on its own path, independently of the dashboard, so its report is awaited
    // separately.
    auto frame = ws.wait_for_path("/frame-report", 30s);
    ASSERT_TRUE(frame);
    auto f = nlohmann::json::parse(frame->body);
    EXPECT_EQ(f["ipc"], "undefined");
    EXPECT_EQ(f["parent"], "blocked");
}

// Accepts connections on the workspace's port and closes them at once: the
// workspace cannot be reached, and the test sees that the probe came.
class RefusingPort {
public:
    explicit RefusingPort(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        // The servers of earlier tests leave connections in TIME_WAIT on this port.
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0;
        // Each connection is closed without a byte being read or written, then counted, so
        // accepted() tells how many probes arrived.
        thread_ = std::thread([this] {
            while (true) {
                int c = ::accept(fd_, nullptr, nullptr);
                // accept fails once close() shuts down the socket, and that ends the thread.
                if (c < 0) return;
                ::close(c);
                ++accepted_;
            }
        });
    }
    ~RefusingPort() { close(); }
    // shutdown wakes the thread blocked in accept before the descriptor is closed and the thread
    // joined. A second call does nothing, because fd_ is -1 and the joined thread is no longer
    // joinable.
    void close() {
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
            ::close(fd_);
            fd_ = -1;
        }
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return ok_; }
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    // Atomic because the accept thread writes it while the test thread reads it.
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// The start page never tries again on its own: only a press of its button does.
TEST_F(E2eTest, OfflineViewThenRetryOnceTheWorkspaceIsUp) {
    // Held in an optional so the port can be freed partway through the test, before a Workspace
    // binds it.
    std::optional<RefusingPort> down(std::in_place, kPort);
    ASSERT_TRUE(down->ok());
    launch("offline");
    // Polls every 50 ms, for up to 60 s, until the first probe connection has been accepted.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (down->accepted() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_GT(down->accepted(), 0) << "the start page's probe did not come";
    // No answer: the offline view, its button shown.
    std::optional<bool> shown;
    deadline = std::chrono::steady_clock::now() + 30s;
    while (shown != true && std::chrono::steady_clock::now() < deadline) shown = retry_button_shown(kOutput / "offline.png");
    ASSERT_EQ(shown, true) << "no retry button";
    // The connection count is frozen here. Three seconds later it must not have grown.
    const int attempts = down->accepted();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(down->accepted(), attempts) << "the page tried again on its own";
    // close joins the accept thread before reset destroys the object, whose destructor then finds
    // nothing left to do.
    down->close();
    down.reset();

    Workspace ws(kPort);
    serve_workspace(ws);
    ASSERT_TRUE(ws.start());
    std::this_thread::sleep_for(3s);
    // A zero wait only asks whether a probe has already been recorded.
    EXPECT_FALSE(ws.wait_for_path("/api/health", 0s)) << "the page tried again on its own";
    // The retry button is the page's only control: focus the window, then Tab
    // and Enter (again, should the first keys come too early).
    std::optional<Seen> probe;
    // Up to 15 rounds, each one refocusing the window, pressing Tab then Return, and waiting 2 s
    // for a fresh probe.
    for (int i = 0; i < 15 && !probe; ++i) {
        ASSERT_TRUE(wait_for_main_window());
        // xdotool waits for the window titled exactly Orvane, focuses it, and sends the keys 100
        // ms apart. timeout caps the command at 60 s, and run must return 0.
        ASSERT_EQ(run("timeout 60 xdotool search --sync --name '^Orvane$' windowfocus --sync key --delay 100 Tab Return"), 0);
        probe = ws.wait_for_path("/api/health", 2s);
    }
    EXPECT_TRUE(probe) << "retry did not probe again";
    EXPECT_TRUE(ws.wait_for_path("/dashboard", 30s));
}

TEST_F(E2eTest, SecondLaunchHandsOverAndEndsWithZeroWhileTheFirstRunsOn) {
    Workspace ws(kPort);
    serve_workspace(ws);
    ASSERT_TRUE(ws.start());
    launch("first");
    ASSERT_TRUE(ws.wait_for_path("/api/health", 60s));
    // Shares the first client's home. It gets a deep-link argument, which the first process is
    // expected to take over.
    ClientProcess second(ORVANE_E2E_CLIENT, {"orvane://auth?code=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"}, home.env(),
                         kOutput / "second.stderr");
    ASSERT_TRUE(second.started());
    // The second process must exit with 0 within 30 s, and the first must still be running.
    EXPECT_EQ(second.wait_exit(30s), 0);
    EXPECT_TRUE(client->running());
}

// A home named in Latin-1 bytes ("caf\xe9") and no XDG folders but the
// runtime one: the engine's data and cookies go under that home, or nowhere
// with one line that says so; never into the working directory, nor into a
// folder of another name (the same name converted to UTF-8), whatever the file
// names' encoding is said to be.
struct Latin1Home {
    // Used both as the subfolder under the temporary home and as the test's name suffix.
    const char* name;
    const char* encoding;  // G_FILENAME_ENCODING, or none
};

// Makes gtest print the case by its name rather than as raw bytes.
void PrintTo(const Latin1Home& c, std::ostream* os) { *os << c.name; }

struct E2eLatin1Home : E2eTest, ::testing::WithParamInterface<Latin1Home> {};

TEST_P(E2eLatin1Home, KeepsTheEnginesDataOutOfTheWorkingDirectory) {
    namespace fs = std::filesystem;
    const Latin1Home& c = GetParam();
    Workspace ws(kPort);
    ws.server().Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"status":"ok"})", "application/json");
    });
    // A cookie and stored data: both want the engine's folders.
    ws.server().Get("/dashboard", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "session=abc; Max-Age=3600; Path=/");
        res.set_content("<!doctype html><title>Le fil</title><script>localStorage.setItem('k', 'v');"
                        "fetch('/stored', { method: 'POST' });</script>",
                        "text/html");
    });
    ws.server().Post("/stored", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    ASSERT_TRUE(ws.start());
    const fs::path root = home.root / c.name;
    const fs::path latin1_home = root / "caf\xe9";
    const fs::path cwd = root / "cwd";
    fs::create_directories(latin1_home);
    fs::create_directories(cwd);
    std::vector<std::string> env;
    // Drops HOME, any inherited G_FILENAME_ENCODING, and every XDG_ variable except
    // XDG_RUNTIME_DIR. The new HOME is added afterwards, and so is the encoding when the case
    // declares one.
    for (const auto& e : home.env()) {
        if (e.starts_with("HOME=") || e.starts_with("G_FILENAME_ENCODING=") ||
            (e.starts_with("XDG_") && !e.starts_with("XDG_RUNTIME_DIR="))) {
            continue;
        }
        env.push_back(e);
    }
    env.push_back("HOME=" + latin1_home.string());
    if (c.encoding) env.push_back(std::string("G_FILENAME_ENCODING=") + c.encoding);
    const fs::path said_file = kOutput / (std::string(c.name) + ".stderr");
    // Inside the shell, $0 is cwd and $1 is the client path. The client therefore starts in cwd,
    // and exec replaces the shell with it so that stop reaches the client.
    client.emplace("/bin/sh", std::vector<std::string>{"-c", "cd \"$0\" && exec \"$1\"", cwd.string(), ORVANE_E2E_CLIENT},
                   env, said_file);
    ASSERT_TRUE(client->started());
    ASSERT_TRUE(ws.wait_for_path("/stored", 90s)) << "the dashboard did not run";
    // The client is stopped before the scans so nothing more is written while they run.
    client->stop();

    std::string left;
    // Lists every entry found under cwd, so a failure shows what was written there.
    for (const auto& entry : fs::recursive_directory_iterator(cwd)) left += entry.path().string() + "\n";
    EXPECT_EQ(left, "") << "written into the working directory";
    std::string beside;
    // root must hold only the two folders created above. A sibling under another name, such as the
    // converted one, would be listed here.
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path() != latin1_home && entry.path() != cwd) beside += entry.path().string() + "\n";
    }
    EXPECT_EQ(beside, "") << "written beside the home";
    std::ifstream err(said_file);
    const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    const bool refused = said.find("nothing of the session is kept on disk") != std::string::npos;
    bool cookies_kept = false;
    for (const auto& entry : fs::recursive_directory_iterator(latin1_home)) {
        cookies_kept |= entry.path().filename() == "cookies.sqlite";
    }
    // Comparing two bools with NE demands exactly one of two outcomes. Either the refusal line
    // appears and there is no cookies.sqlite, or cookies.sqlite exists under the home and the line
    // is absent.
    EXPECT_NE(refused, cookies_kept) << said;
}

// Two cases: no encoding declared, and ISO-8859-1 declared. Each one's name becomes its test name
// suffix.
INSTANTIATE_TEST_SUITE_P(Encodings, E2eLatin1Home,
                         ::testing::Values(Latin1Home{"latin1_home", nullptr},
                                           Latin1Home{"latin1_home_declared", "ISO-8859-1"}),
                         [](const ::testing::TestParamInfo<Latin1Home>& info) { return std::string(info.param.name); });

TEST(E2eStartup, AContextThatFailsToBuildEndsTheProcessWith101) {
    TempHome home;
    std::filesystem::create_directories(kOutput);
    // A separate client binary whose generated context fails to build. It must exit with 101 and
    // say so on stderr.
    ClientProcess broken(ORVANE_E2E_BROKEN_CLIENT, {}, home.env(), kOutput / "broken.stderr");
    ASSERT_TRUE(broken.started());
    EXPECT_EQ(broken.wait_exit(30s), 101);
    std::ifstream err(kOutput / "broken.stderr");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("generated context failed"), std::string::npos) << text;
}

TEST(E2eStartup, AnApplicationThatCannotBeBuiltEndsTheProcessWith101) {
    TempHome home;
    std::filesystem::create_directories(kOutput);
    std::vector<std::string> env;
    for (const auto& e : home.env()) {
        // With neither display variable set, the application cannot be built. The client must then
        // end with 101 and a start-up error line.
        if (!e.starts_with("DISPLAY=") && !e.starts_with("WAYLAND_DISPLAY=")) env.push_back(e);
    }
    ClientProcess client(ORVANE_E2E_CLIENT, {}, env, kOutput / "no-display.stderr");
    ASSERT_TRUE(client.started());
    EXPECT_EQ(client.wait_exit(30s), 101);
    std::ifstream err(kOutput / "no-display.stderr");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("démarrage de l'application Orvane"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvane::e2e
