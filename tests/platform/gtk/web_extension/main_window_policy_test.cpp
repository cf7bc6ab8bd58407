// The program's navigation policy on the real engine, in the namespaces of
// in_private_network.sh, where "far.example" and "ipc.localhost" name the
// loopback address. A page on such a host is a site like any other: it goes to
// the system's browser and no script of it runs in a window. A frame of
// another origin cannot put a document of its own (a blob it made) in the
// main window's place, while the workspace's and the local pages' own blobs
// load.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "journey_support.hpp"
#include "platform/shell_names.hpp"
#include "platform/testing/fake_external_opener.hpp"
#include "shell/navigation_policy.hpp"

namespace orvane::desktop_test {

namespace {

constexpr const char* kStartPage = R"HTML(<!doctype html><html><body style="margin:0">
<script>window.__ORVANE_IPC__.invoke('report', { ready: location.href });</script></body></html>)HTML";

// A frame of another origin: a click in it sends the top-level frame to a
// document that it makes itself.
constexpr const char* kFramePage = R"HTML(<!doctype html><html><body style="margin:0">
<div style="width:100vw;height:100vh">cadre</div>
<script>
document.addEventListener('click', () => {
  const made = new Blob(['<!doctype html><body>ailleurs<script>'
    + 'window.__ORVANE_IPC__.invoke("report", { far: location.href });<\/script>'], { type: 'text/html' });
  top.location = URL.createObjectURL(made);
});
parent.postMessage('frame-ready', '*');
</script></body></html>)HTML";

// The workspace, the foreign frame and the far pages: one loopback server.
class Servers : public JourneyServer {
public:
    Servers() : JourneyServer(routes) {}

private:
    static void routes(httplib::Server& server, const JourneyServer&) {
        server.Get("/start", page(kStartPage));
        server.Get("/far", page(kFarPage));
        server.Get("/frame", page(kFramePage));
        // /jump?to=<address> redirects there.
        server.Get("/jump", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", req.get_param_value("to"));
        });
    }
};

struct Journey {
    std::string name;
    std::string leave;    // run in the main window once its start page is ready
    std::string settles;  // the judge's hearing of an address starting so ends the journey
    // What should come of it: the addresses the system's browser opens, and
    // whether the start page's document stays (or else an address starting
    // with `settles` loads).
    std::vector<std::string> opened;
    bool stays = true;
};

struct Outcome {
    std::vector<std::string> asked;
    std::vector<bool> allowed;
    std::vector<std::string> opened;  // by the system's browser
    std::string stayed;               // where the window was at the end
    bool kept = false;                // the start page's own document was still there
    std::string far_ran;
    bool timed_out = false;
};

// The journeys one after another in one application whose main window obeys
// the program's own policy for the workspace at the test server's origin.
class JourneyRun : public JourneyRunBase<Journey, Outcome> {
public:
    JourneyRun(Servers& servers, std::vector<Journey> journeys)
        : JourneyRunBase(servers, std::move(journeys), std::chrono::milliseconds(15000)) {}

    int run() {
        run_.limit = std::chrono::milliseconds(20000 * static_cast<long>(journeys_.size()));
        run_.add_services = [this](AppBuilder& builder) {
            opener_ = std::make_shared<testing::FakeExternalOpener>();
            opener_->on_opened = [this](const std::string& url) {
                if (current_ < outcomes_.size()) outcomes_[current_].opened.push_back(url);
            };
            builder.add_service<ExternalOpener>(opener_);
        };
        return run_journeys([this](AppHandle& app) {
            ShellWindowSpec description("main", PageAddress::external(*Url::parse(start_url())));
            description.title = "Orvane";
            description.inner_size = LogicalSize{480, 320};
            NavigationContext context{app, servers_.workspace("")};
            description.on_navigation = [this, context = std::move(context)](const Url& url) {
                const bool allowed = on_main_navigation(context, url);
                if (current_ >= outcomes_.size()) return allowed;
                Outcome& outcome = outcomes_[current_];
                outcome.asked.push_back(url.href());
                outcome.allowed.push_back(allowed);
                // Once a journey: an address may be heard twice (request and response).
                if (url.href().starts_with(journeys_[current_].settles) && settled_ != current_) {
                    settled_ = current_;
                    stop_clicking();
                    report_later();
                }
                return allowed;
            };
            return description;
        });
    }

private:
    // Once the decision has settled, the window says where it is.
    void report_later() {
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 1000,
            +[](gpointer p) -> gboolean {
                auto* self = static_cast<JourneyRun*>(p);
                if (auto w = self->app_->get_window("main")) {
                    (void)w->eval("window.__ORVANE_IPC__.invoke('report', "
                                  "{ stayed: location.href, kept: window.__kept === true });");
                }
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    void on_report(const Report& r) override {
        if (current_ >= journeys_.size()) return;
        Outcome& outcome = outcomes_[current_];
        if (r.args.contains("ready")) {
            if (r.args["ready"] != start_url()) return;
            if (auto w = app_->get_window("main")) (void)w->eval("window.__kept = true; " + journeys_[current_].leave);
            return;
        }
        // Clicked again should the frame not have taken the first click.
        if (r.args.contains("frame_ready")) return keep_clicking();
        if (r.args.contains("far")) {
            outcome.far_ran = r.args["far"];
            return;
        }
        if (r.args.contains("stayed")) {
            outcome.stayed = r.args["stayed"];
            outcome.kept = r.args["kept"] == true;
            next();
        }
    }

    std::shared_ptr<testing::FakeExternalOpener> opener_;
    std::size_t settled_ = SIZE_MAX;
};

std::string percent_encoded(const std::string& text) {
    std::string out;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A foreign frame over the whole page; it says when it listens.
std::string put_up_frame(const std::string& src) {
    return "window.addEventListener('message', (e) => { if (e.data === 'frame-ready') "
           "window.__ORVANE_IPC__.invoke('report', { frame_ready: true }); });"
           "const f = document.createElement('iframe'); f.src = '" +
           src +
           "'; f.style = 'position:fixed;left:0;top:0;width:100vw;height:100vh;border:0';"
           "document.body.appendChild(f);";
}

TEST(MainWindowPolicy, LocalhostNamesAndForeignFramesBlobsNeverReplaceThePage) {
    if (!names_loopback("far.example") || !names_loopback("ipc.localhost")) {
        GTEST_SKIP() << "far.example and ipc.localhost do not name the loopback address here: as root, this test "
                     << "runs in namespaces of its own where they do (in_private_network.sh)";
    }
    Servers servers;
    ASSERT_GT(servers.port(), 0);
    const std::string ipc_page = servers.at("ipc.localhost", "/far");
    const std::string foreign_blob = "blob:" + servers.at("far.example", "/");
    const std::string own_blob = "blob:" + servers.workspace("/");
    const std::vector<Journey> journeys{
        {"a link to ipc.localhost",
         "const a = document.createElement('a'); a.href = '" + ipc_page + "'; document.body.appendChild(a); a.click();",
         ipc_page, {ipc_page}},
        {"location= to ipc.localhost", "location.href = '" + ipc_page + "';", ipc_page, {ipc_page}},
        {"a redirect to ipc.localhost", "location.href = '/jump?to=" + percent_encoded(ipc_page) + "';", ipc_page,
         {ipc_page}},
        // After a real click in it, the frame sends the top-level frame to a blob it made.
        {"a foreign frame's blob", put_up_frame(servers.at("far.example", "/frame")), foreign_blob, {}},
        {"the workspace's own blob",
         "location.href = URL.createObjectURL(new Blob(['<!doctype html><body>ici'], { type: 'text/html' }));",
         own_blob, {}, false},
        // A redirect to a scheme that the gate hears: refused before it leaves, and
        // handed to the system as the policy says.
        {"a redirect to mailto", "location.href = '/jump?to=" + percent_encoded("mailto:a@far.example") + "';",
         "mailto:", {"mailto:a@far.example"}},
    };

    JourneyRun run(servers, journeys);
    ASSERT_EQ(run.run(), 0);
    for (std::size_t i = 0; i < journeys.size(); ++i) {
        const Journey& journey = journeys[i];
        const Outcome& outcome = run.outcomes()[i];
        EXPECT_FALSE(outcome.timed_out) << journey.name;
        EXPECT_EQ(outcome.far_ran, "") << journey.name;
        EXPECT_EQ(outcome.opened, journey.opened) << journey.name;
        for (const auto& s : servers.served_during(i)) EXPECT_NE(s.host, "ipc.localhost") << journey.name;
        // The judge heard the address once or twice (request, then response) and answered as expected.
        bool heard = false;
        for (std::size_t k = 0; k < outcome.asked.size(); ++k) {
            if (!outcome.asked[k].starts_with(journey.settles)) continue;
            heard = true;
            EXPECT_EQ(outcome.allowed[k], !journey.stays) << journey.name << ": " << outcome.asked[k];
        }
        EXPECT_TRUE(heard) << journey.name;
        if (journey.stays) {
            EXPECT_EQ(outcome.stayed, servers.workspace("/start?journey=" + std::to_string(i))) << journey.name;
            EXPECT_TRUE(outcome.kept) << journey.name;
        } else {
            EXPECT_TRUE(outcome.stayed.starts_with(journey.settles)) << journey.name << ": " << outcome.stayed;
            EXPECT_FALSE(outcome.kept) << journey.name;
        }
    }
}

// A local page's blob ("blob:<scheme>://localhost/<id>") loads in its place.
TEST(MainWindowPolicy, ALocalPagesOwnBlobLoads) {
    const std::string local_blob = "blob:" + std::string(kLocalOrigin) + "/";
    const std::string script =
        "if (location.protocol !== 'blob:') location.href = URL.createObjectURL("
        "new Blob(['<!doctype html><body>ici'], { type: 'text/html' }));";
    DesktopRun run;
    run.pages->add("/page.html", script, script);
    std::vector<std::pair<std::string, bool>> heard;
    bool blob_heard = false;
    run.setup = [&](AppHandle& app) -> Status {
        ShellWindowSpec description("main", PageAddress::app("page.html"));
        description.title = "Orvane";
        NavigationContext context{app, "https://orvane.fr"};
        description.on_navigation = [&heard, &blob_heard, &local_blob, app,
                                     context = std::move(context)](const Url& url) {
            const bool allowed = on_main_navigation(context, url);
            heard.emplace_back(url.href(), allowed);
            // Heard for its request and again for its response: read once.
            if (url.href().starts_with(local_blob) && !blob_heard) {
                blob_heard = true;
                g_timeout_add_full(
                    G_PRIORITY_DEFAULT, 1000,
                    +[](gpointer p) -> gboolean {
                        if (auto w = static_cast<AppHandle*>(p)->get_window("main")) {
                            (void)w->eval("window.__ORVANE_IPC__.invoke('report', { at: location.href });");
                        }
                        return G_SOURCE_REMOVE;
                    },
                    new AppHandle(app), +[](gpointer p) { delete static_cast<AppHandle*>(p); });
            }
            return allowed;
        };
        auto main = app.build_window(std::move(description));
        if (!main) return std::unexpected(main.error());
        return {};
    };
    std::string at;
    run.on_report = [&](DesktopRun&, AppHandle& app, const Report& r) {
        at = r.args.value("at", "");
        app.exit(0);
    };
    ASSERT_EQ(run.run(), 0);
    ASSERT_TRUE(blob_heard);
    for (const auto& [url, allowed] : heard) EXPECT_TRUE(allowed) << url;
    EXPECT_TRUE(at.starts_with(local_blob)) << at;
}

}  // namespace
}  // namespace orvane::desktop_test
