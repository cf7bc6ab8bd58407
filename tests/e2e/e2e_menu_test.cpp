// The tray and the application menu of the real client: the tray is read and
// clicked over D-Bus through a tray host of the test's own, the menu's keys
// are typed with xdotool; each of its session-bus connections answers a peer.
// Runs under Xvfb and a private session bus.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "fake_status_notifier_watcher.hpp"

namespace orvane::e2e {
namespace {

using tray_test::FakeStatusNotifierWatcher;
using tray_test::TrayHost;
using tray_test::LayoutItem;

const std::filesystem::path kOutput = std::filesystem::path(ORVANE_TEST_OUTPUT_DIR) / "e2e-menu";
constexpr int kPort = ORVANE_E2E_WORKSPACE_PORT;

// Every section reports its address and its width in CSS pixels, at load and
// whenever the width changes (a zoom changes it); the dashboard also has two
// text fields for the editing keys.
const char* kSection = R"HTML(<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>Orvane</title></head>
<body style="margin:0"><h1>Section</h1>
<input id="source" value="Dossier Dupont 42"><input id="target" value="">
<script>
const report = (what) => fetch('/report', { method: 'POST', body: JSON.stringify(Object.assign(
  { path: location.pathname, width: window.innerWidth }, what || {})) });
window.addEventListener('load', () => { document.getElementById('source').focus(); report({ event: 'load' }); });
window.addEventListener('resize', () => report({ event: 'resize' }));
document.getElementById('target').addEventListener('input', (e) => report({ event: 'input', value: e.target.value }));
</script></body></html>)HTML";

void serve_workspace(Workspace& ws) {
    auto& s = ws.server();
    s.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"status":"ok"})", "application/json");
    });
    for (const char* path : {"/dashboard", "/calls", "/mails", "/tasks"}) {
        s.Get(path, [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kSection, "text/html; charset=utf-8");
        });
    }
    s.Post("/report", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
}

std::vector<nlohmann::json> reports(Workspace& ws) {
    std::vector<nlohmann::json> out;
    for (const auto& s : ws.seen()) {
        if (s.target == "/report") out.push_back(nlohmann::json::parse(s.body, nullptr, false));
    }
    return out;
}

// Waits for a report that `pred` accepts.
std::optional<nlohmann::json> wait_report(Workspace& ws, const std::function<bool(const nlohmann::json&)>& pred,
                                          std::chrono::milliseconds limit) {
    auto found = ws.wait_for(
        [&](const Seen& s) {
            if (s.target != "/report") return false;
            auto j = nlohmann::json::parse(s.body, nullptr, false);
            return !j.is_discarded() && pred(j);
        },
        limit);
    if (!found) return std::nullopt;
    return nlohmann::json::parse(found->body);
}

std::size_t count_path(Workspace& ws, const std::string& path) {
    std::size_t n = 0;
    for (const auto& s : ws.seen()) n += s.method == "GET" && (s.target == path || s.target.starts_with(path + "?"));
    return n;
}

// Types keys into the main window, focused first (there is no window manager).
int keys(const std::string& sequence) {
    if (!wait_for_main_window(std::chrono::seconds(30))) return 1;
    return run("timeout 30 xdotool search --sync --onlyvisible --name '^Orvane$' windowfocus --sync sleep 0.2 "
               "key --clearmodifiers --delay 150 " + sequence);
}

struct MenuE2e : ::testing::Test {
    TempHome home;
    // With a tray host the icon is not an XEmbed window of the main window's title.
    TrayHost tray;
    std::optional<ClientProcess> client;
    Workspace ws{kPort};

    void SetUp() override {
        std::filesystem::create_directories(kOutput);
        serve_workspace(ws);
        ASSERT_TRUE(ws.start());
        ASSERT_EQ(tray.not_ready(), "");
    }
    void launch(const std::string& name) {
        client.emplace(ORVANE_E2E_CLIENT, std::vector<std::string>{}, home.env(), kOutput / (name + ".stderr"));
        ASSERT_TRUE(client->started());
    }
    // The dashboard has loaded and reported its first width.
    std::optional<nlohmann::json> wait_dashboard() {
        return wait_report(ws, [](const nlohmann::json& j) { return j["path"] == "/dashboard" && j["event"] == "load"; },
                           60s);
    }
};

int item_id(const std::vector<LayoutItem>& items, const std::string& label) {
    for (const auto& i : items) {
        if (i.label == label) return i.id;
    }
    return -1;
}

TEST_F(MenuE2e, TrayRegistersExportsItsNineItemsOpensASectionAndQuitsWithZero) {
    launch("tray");
    ASSERT_TRUE(tray.wait_for_item(60s)) << "the tray icon did not register";
    EXPECT_EQ(FakeStatusNotifierWatcher::item_property(tray.bus(), *tray.item(), "Title"), "Orvane");

    std::optional<std::vector<LayoutItem>> layout;
    // The menu is exported once the icon is up; give it a moment under load.
    for (int i = 0; i < 50 && (!layout || layout->size() < 9); ++i) {
        layout = tray.layout();
        if (!layout || layout->size() < 9) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(layout);
    std::vector<std::string> shown;
    for (const auto& i : *layout) {
        if (i.visible) shown.push_back(i.type == "separator" ? "—" : i.label);
        EXPECT_TRUE(i.enabled) << i.label;
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Ouvrir Orvane", "Le fil du cabinet", "Appels", "Mails", "Tâches", "—",
                                               "Vérifier les mises à jour", "—", "Quitter Orvane"}));

    ASSERT_TRUE(wait_dashboard());
    ASSERT_TRUE(tray.click(item_id(*layout, "Appels")));
    auto calls = ws.wait_for_path("/calls", 20s);
    ASSERT_TRUE(calls) << "the calls section was not opened";
    EXPECT_EQ(calls->target, "/calls");

    ASSERT_TRUE(client->running());
    ASSERT_TRUE(tray.click(item_id(*layout, "Quitter Orvane")));
    EXPECT_EQ(client->wait_exit(20s), 0);
}

// The unique names on the session bus of the process `pid`.
std::vector<std::string> connections_of(GDBusConnection* bus, pid_t pid) {
    std::vector<std::string> out;
    GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!names) return out;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &name)) {
        if (name[0] != ':') continue;
        GVariant* owner = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!owner) continue;
        guint32 owner_pid = 0;
        g_variant_get(owner, "(u)", &owner_pid);
        g_variant_unref(owner);
        if (static_cast<pid_t>(owner_pid) == pid) out.emplace_back(name);
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return out;
}

// Besides GDBus's, GTK's accessibility bridge has a session-bus connection of
// its own: a peer asking either gets an answer (an error one counts).
TEST_F(MenuE2e, EachSessionBusConnectionOfTheClientAnswersIntrospect) {
    launch("introspect");
    ASSERT_TRUE(tray.wait_for_item(60s)) << "the tray icon did not register";
    const std::vector<std::string> names = connections_of(tray.bus(), client->pid());
    EXPECT_GE(names.size(), 2u) << "the accessibility bridge's connection is missing";
    for (const std::string& name : names) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(tray.bus(), name.c_str(), "/",
                                                      "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (reply) {
            g_variant_unref(reply);
            continue;
        }
        gchar* remote = g_dbus_error_get_remote_error(error);
        const bool answered = remote && g_strcmp0(remote, "org.freedesktop.DBus.Error.NoReply") != 0;
        EXPECT_TRUE(answered) << name << " did not answer: " << error->message;
        g_free(remote);
        g_error_free(error);
    }
    ASSERT_TRUE(client->running());
}

TEST_F(MenuE2e, MenuKeysReachTheAppMenuAndEditingKeysStayWithThePage) {
    launch("keys");
    auto first = wait_dashboard();
    ASSERT_TRUE(first) << "the dashboard did not load";
    const double width = first->at("width").get<double>();
    ASSERT_GT(width, 0);

    // Editing keys: select all, copy, then paste into the other field.
    ASSERT_EQ(keys("ctrl+a ctrl+c Tab ctrl+v"), 0);
    auto pasted = wait_report(ws, [](const nlohmann::json& j) { return j["event"] == "input"; }, 20s);
    ASSERT_TRUE(pasted) << "the paste did not reach the page";
    EXPECT_EQ(pasted->at("value"), "Dossier Dupont 42");

    // Home: the dashboard is loaded again.
    const std::size_t dashboards = count_path(ws, "/dashboard");
    ASSERT_EQ(keys("ctrl+shift+h"), 0);
    for (auto until = std::chrono::steady_clock::now() + 20s;
         count_path(ws, "/dashboard") == dashboards && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GT(count_path(ws, "/dashboard"), dashboards) << "Control+Shift+H did not load the dashboard again";
    std::size_t loads = 0;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        loads = 0;
        for (const auto& r : reports(ws)) loads += r["event"] == "load";
        if (loads >= 2) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GE(loads, 2u);

    // Six zoom steps in: 110 … 150, 150. The page's CSS width shrinks by 1.5.
    ASSERT_EQ(keys("ctrl+equal ctrl+equal ctrl+equal ctrl+equal ctrl+equal ctrl+equal"), 0);
    const double expected = width / 1.5;
    auto zoomed = wait_report(
        ws,
        [&](const nlohmann::json& j) {
            return j["event"] == "resize" && std::abs(j["width"].get<double>() - expected) <= 1.0;
        },
        20s);
    ASSERT_TRUE(zoomed) << "no width near " << expected << " after six zoom steps (from " << width << ")";
    // And not beyond: the last step stays at 150.
    std::this_thread::sleep_for(1s);
    for (const auto& r : reports(ws)) {
        if (r["event"] == "resize") {
            EXPECT_GE(r["width"].get<double>(), expected - 1.0) << r.dump();
        }
    }
}

}  // namespace
}  // namespace orvane::e2e
