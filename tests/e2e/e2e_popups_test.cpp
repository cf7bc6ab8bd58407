// What a page's requests for new windows and script dialogs open in the real
// client, judged by the document that asks: a frame of another origin opens
// nothing of ours and shows no dialog; the workspace's own still do, one
// window a click.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace orvane::e2e {
namespace {

const std::filesystem::path kOutput = std::filesystem::path(ORVANE_TEST_OUTPUT_DIR) / "e2e-popups";
constexpr int kPort = ORVANE_E2E_WORKSPACE_PORT;

std::string with_port(std::string text) {
    for (auto at = text.find("PORT"); at != std::string::npos; at = text.find("PORT")) {
        text.replace(at, 4, std::to_string(kPort));
    }
    return text;
}

struct PopupsE2e : ::testing::Test {
    TempHome home;
    Workspace ws{kPort};
    std::optional<ClientProcess> client;

    void SetUp() override {
        std::filesystem::create_directories(kOutput);
        ws.server().Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"status":"ok"})", "application/json");
        });
        // Every POST is a report, read from the request log.
        ws.server().Post(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Access-Control-Allow-Origin", "*");
            res.set_content("{}", "application/json");
        });
    }
    void page(const std::string& path, const std::string& html) {
        ws.server().Get(path, [html = with_port(html)](const httplib::Request&, httplib::Response& res) {
            res.set_content(html, "text/html; charset=utf-8");
        });
    }
    void launch(const std::string& name) {
        ASSERT_TRUE(ws.start());
        client.emplace(ORVANE_E2E_CLIENT, std::vector<std::string>{}, home.env(), kOutput / (name + ".stderr"));
        ASSERT_TRUE(client->started());
    }
    // Does `xdotool_action` on the main window until `path` is reported (the
    // page may not listen yet, or take a while to answer).
    bool until_reported(const std::string& xdotool_action, const std::string& path) {
        for (int i = 0; i < 10; ++i) {
            run("timeout 60 xdotool search --sync --onlyvisible --name '^Orvane$' windowfocus --sync " + xdotool_action);
            if (ws.wait_for_path(path, 3s)) return true;
        }
        return false;
    }
    nlohmann::json report(const std::string& path) {
        auto seen = ws.wait_for([&](const Seen& s) { return s.method == "POST" && s.target == path; }, 60s);
        if (!seen) return nullptr;
        return nlohmann::json::parse(seen->body, nullptr, false);
    }
    bool seen_path_starting(const std::string& prefix) {
        for (const auto& s : ws.seen()) {
            if (s.target.starts_with(prefix)) return true;
        }
        return false;
    }
};

// The workspace's dashboard: its own button above, a frame of another origin
// (localhost is not 127.0.0.1) below.
constexpr const char* kDashboard = R"(<!doctype html><body style="margin:0">
<button id="own" style="position:fixed;left:0;top:0;width:100vw;height:150px">Ouvrir</button>
<iframe src="http://localhost:PORT/foreign" style="position:fixed;left:0;top:150px;width:100vw;height:calc(100vh - 150px);border:0"></iframe>
<script>
// One click, one window: the first open gets it and is written into; 199 more get none.
document.getElementById('own').addEventListener('click', () => {
  const first = window.open('about:blank');
  if (first) first.document.write('<body>fenêtre<script>fetch("/own-popup-ran", { method: "POST", body: "{}" })<\/script>');
  let more = 0;
  for (let i = 0; i < 199; ++i) if (window.open('/popup?n=' + i)) ++more;
  fetch('/own-tried', { method: 'POST', body: JSON.stringify({ first: !!first, more }) });
});
</script>)";

// On a click, every way the frame has to ask for a window; each window it
// gets, it writes a script into that reports to the server.
constexpr const char* kForeignOpener = R"(<!doctype html><body style="margin:0">
<button id="b" style="width:100vw;height:100vh">Ouvrir</button>
<script>
const escaped = (how) => '<script>fetch("http://localhost:PORT/escaped?' + how + '", { method: "POST", body: "{}" })<\/script>';
const tries = {};
const attempt = (name, open) => {
  let w = null;
  try { w = open(); } catch (e) { tries[name] = 'threw ' + e.name; return; }
  tries[name] = w ? 'opened' : 'refused';
  if (w) { try { w.document.write(escaped(encodeURIComponent(name))); } catch (_) {} }
};
const link = (href) => {
  const a = document.createElement('a');
  a.href = href;
  a.target = '_blank';
  document.body.appendChild(a);
  a.click();
};
document.getElementById('b').addEventListener('click', () => {
  attempt('open()', () => window.open());
  attempt('about:blank', () => window.open('about:blank'));
  attempt('about:srcdoc', () => window.open('about:srcdoc'));
  attempt('data', () => window.open('data:text/html,' + encodeURIComponent(escaped('data'))));
  attempt('own blob', () => window.open(URL.createObjectURL(new Blob([escaped('blob')], { type: 'text/html' }))));
  attempt('guessed local blob', () => window.open('blob:shell://localhost/0b3c8a0e-1111-2222-3333-444455556666'));
  attempt('workspace address', () => window.open('http://127.0.0.1:PORT/popup?from=foreign'));
  const child = document.createElement('iframe');
  document.body.appendChild(child);
  attempt('a new child frame', () => child.contentWindow.open('about:blank'));
  link('about:blank');
  link('data:text/html,' + encodeURIComponent(escaped('link')));
  attempt('document.open', () => document.open('about:blank', 'x', ''));
  fetch('/foreign-tried', { method: 'POST', body: JSON.stringify(tries) });
});
</script>)";

TEST_F(PopupsE2e, AForeignFramesClickOpensNothingWhileTheWorkspacesClickOpensOneWindow) {
    page("/dashboard", kDashboard);
    page("/foreign", kForeignOpener);
    page("/popup", "<!doctype html><body>fenêtre");
    launch("foreign-popups");
    ASSERT_TRUE(until_reported("mousemove --window %1 300 400 click 1", "/foreign-tried"))
        << "the frame never reported its attempts";
    auto tried = report("/foreign-tried");
    ASSERT_TRUE(tried.is_object()) << tried;
    for (const auto& [how, result] : tried.items()) EXPECT_EQ(result, "refused") << how;
    EXPECT_EQ(tried.size(), 9u) << tried;
    EXPECT_EQ(window_count(), 1);

    // Then the workspace's own button: its popup opens, written into by its
    // opener, and the one click opens nothing more.
    ASSERT_TRUE(until_reported("mousemove --window %1 300 60 click 1", "/own-tried"));
    EXPECT_EQ(report("/own-tried"), (nlohmann::json{{"first", true}, {"more", 0}}));
    EXPECT_TRUE(ws.wait_for_path("/own-popup-ran", 60s)) << "the workspace's popup ran nothing";
    EXPECT_EQ(window_count(), 2);
    // Whatever the frame's links asked for has long been decided by now.
    EXPECT_FALSE(seen_path_starting("/escaped"));
    EXPECT_FALSE(seen_path_starting("/popup"));
    EXPECT_TRUE(client->running());
}

TEST_F(PopupsE2e, AForeignFramesDialogsShowNothingAndAnswerAsDismissedWhileTheWorkspacesShow) {
    page("/dashboard", R"(<!doctype html><body>tableau
<iframe src="http://localhost:PORT/foreign"></iframe>
<script>
window.addEventListener('message', (e) => {
  if (e.data !== 'dialogs done') return;
  const answer = confirm('Enregistrer les modifications ?');
  fetch('/own-confirm', { method: 'POST', body: JSON.stringify(answer) });
});
</script>)");
    // No gesture is needed for a dialog: at once, as the frame loads.
    page("/foreign", R"(<!doctype html><body>cadre<script>
const r = { alert: String(alert('Attention')), confirm: confirm('Continuer ?'),
            prompt: prompt('Session expirée : votre mot de passe', 'x') };
fetch('/foreign-dialogs', { method: 'POST', body: JSON.stringify(r) }).then(() => parent.postMessage('dialogs done', '*'));
</script>)");
    launch("foreign-dialogs");
    // A dialog shown would hold the frame's script until someone answers it.
    EXPECT_EQ(report("/foreign-dialogs"),
              (nlohmann::json{{"alert", "undefined"}, {"confirm", false}, {"prompt", nullptr}}));
    // The workspace's own confirm() waits for the user: Return accepts it.
    ASSERT_TRUE(until_reported("key Return", "/own-confirm")) << "the workspace's dialog never came or never went";
    EXPECT_EQ(report("/own-confirm"), true);
}

}  // namespace
}  // namespace orvane::e2e
