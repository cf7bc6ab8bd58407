// Requests for credentials on the real engine: frames of any origin and the
// shown document's sub-resources get the server's 401 without the engine's
// dialog; the top-level document may ask, at an address its window's handler
// keeps.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop_test_support.hpp"
#include "loopback_server.hpp"

namespace orvane::desktop_test {
namespace {

using orvane::testing::LoopbackServer;

// What reached the engine's own handler (the dialog), and what the test saw.
struct AuthenticationScene {
    std::mutex mutex;
    std::vector<std::string> served;  // path and query of each request
    std::vector<std::string> let_through;
    std::string fetched;  // what the page's own XHR and fetch got
    int finished_loads = 0;
    bool dialog_shown = false;

    bool has_fetched() {
        std::lock_guard lock(mutex);
        return !fetched.empty();
    }
    bool saw(const std::string& target) {
        std::lock_guard lock(mutex);
        return std::find(served.begin(), served.end(), target) != served.end();
    }
};

bool has_authentication_dialog(WebKitWebView* view) {
    bool found = false;
    gtk_container_forall(GTK_CONTAINER(view), +[](GtkWidget* child, gpointer found) {
        if (g_str_equal(G_OBJECT_TYPE_NAME(child), "WebKitAuthenticationDialog")) *static_cast<bool*>(found) = true;
    }, &found);
    return found;
}

TEST(Authentication, OnlyTheTopLevelDocumentAtAKeptAddressMayAsk) {
    AuthenticationScene scene;
    LoopbackServer server;
    server.routes().set_logger([&](const httplib::Request& req, const httplib::Response&) {
        std::string target = req.path;
        for (const auto& [k, v] : req.params) target += (target == req.path ? "?" : "&") + k + "=" + v;
        std::lock_guard lock(scene.mutex);
        scene.served.push_back(target);
    });
    // Every request for /secret is challenged, whoever makes it.
    server.routes().Get("/secret", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"Site tiers\"");
        res.set_content("<!doctype html><p>refused", "text/html");
    });
    // A frame of another origin, a frame of the page's own, and an XHR and a
    // fetch of the page's own, each challenged once the page is shown; the
    // page tells what the XHR and the fetch got.
    server.routes().Get("/top", [](const httplib::Request& req, httplib::Response& res) {
        const std::string port = req.get_param_value("port");
        res.set_content("<!doctype html><h1>top</h1>"
                        "<iframe src=\"http://localhost:" + port + "/secret?frame=foreign\"></iframe>"
                        "<iframe src=\"/secret?frame=same\"></iframe>"
                        "<script>const xhr = new XMLHttpRequest(); xhr.open('GET', '/secret?xhr=same');"
                        "xhr.onloadend = () => fetch('/secret?fetch=same').then((r) => r.status, () => 'error')"
                        ".then((f) => fetch('/fetched?fetch=' + f + '&xhr=' + xhr.status)); xhr.send();</script>",
                        "text/html");
    });
    server.routes().Get("/fetched", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(scene.mutex);
        scene.fetched = "fetch " + req.get_param_value("fetch") + ", xhr " + req.get_param_value("xhr");
        res.set_content("", "text/plain");
    });
    server.start();
    const int port = server.port();
    const std::string own = "http://127.0.0.1:" + std::to_string(port);
    const std::string foreign = "http://localhost:" + std::to_string(port);

    DesktopRun run;
    run.limit = std::chrono::milliseconds(40000);
    run.setup = [&](AppHandle& app) -> Status {
        ShellWindowSpec description("main", PageAddress::external(*Url::parse(own + "/top?port=" + std::to_string(port))));
        description.inner_size = LogicalSize{640, 400};
        // Kept: the page's own address only.
        description.on_authentication = [&](const Url& url) { return url.origin() == own; };
        auto w = app.build_window(std::move(description));
        if (!w) return std::unexpected(w.error());
        auto* impl = dynamic_cast<gtk::GtkWindowImpl*>(w->record()->impl.get());
        if (!impl) return fail("not a desktop window");
        WebKitWebView* view = impl->web_view();
        // Connected after the window's own: sees only what the window lets
        // through, before the engine's dialog would open.
        g_signal_connect(view, "authenticate",
                         G_CALLBACK(+[](WebKitWebView*, WebKitAuthenticationRequest* request, gpointer p) -> gboolean {
                             auto* s = static_cast<AuthenticationScene*>(p);
                             s->let_through.push_back(std::string(webkit_authentication_request_get_host(request)) +
                                                      ":" + std::to_string(webkit_authentication_request_get_port(request)));
                             return FALSE;
                         }),
                         &scene);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                             if (event == WEBKIT_LOAD_FINISHED) ++static_cast<AuthenticationScene*>(p)->finished_loads;
                         }),
                         &scene);
        // The steps, each once the one before has shown its effect.
        struct Steps {
            AuthenticationScene& scene;
            AppHandle app;
            ShellWindow window;
            WebKitWebView* view;
            std::string own, foreign;
            int step = 0;
        };
        run.every(50, [s = std::make_shared<Steps>(Steps{scene, app, *w, view, own, foreign})] {
            switch (s->step) {
                case 0:  // the page's frames and fetch have had their answers
                    if (!s->scene.saw("/secret?frame=foreign") || !s->scene.saw("/secret?frame=same") ||
                        !s->scene.has_fetched() || s->scene.finished_loads < 1) {
                        return true;
                    }
                    (void)s->window.navigate(*Url::parse(s->foreign + "/secret?top=foreign"));
                    break;
                case 1:  // a top-level document at an address not kept
                    if (s->scene.finished_loads < 2) return true;
                    (void)s->window.navigate(*Url::parse(s->own + "/secret?top=own"));
                    break;
                default:  // the page's own top-level document: the dialog
                    if (s->scene.let_through.empty() || !has_authentication_dialog(s->view)) return true;
                    s->scene.dialog_shown = true;
                    s->app.exit(0);
                    return false;
            }
            ++s->step;
            return true;
        });
        return {};
    };
    const int code = run.run();
    EXPECT_EQ(code, 0) << "timed out";
    // The page's own requests get the server's answer, not a network error.
    EXPECT_EQ(scene.fetched, "fetch 401, xhr 401");
    EXPECT_TRUE(scene.saw("/secret?top=foreign"));
    EXPECT_TRUE(scene.saw("/secret?top=own"));
    EXPECT_EQ(scene.let_through, std::vector<std::string>{"127.0.0.1:" + std::to_string(port)});
    EXPECT_TRUE(scene.dialog_shown);
}

}  // namespace
}  // namespace orvane::desktop_test
