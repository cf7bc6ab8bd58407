// The navigation extension on the real engine, against a plain-http host that
// is loopback by address but not by name ("far.example", named so in the
// namespaces this test runs in): the engine sends such a host no fetch
// metadata. Every top-level navigation of a window and of its popups is judged
// before its request leaves, redirects included; and should a request be let
// through, a response the judge refuses still never shows nor downloads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "journey_support.hpp"

namespace orvane::desktop_test {

namespace {

constexpr const char* kFarHost = "far.example";

// A page that says it is ready; a click anywhere opens a popup.
constexpr const char* kStartPage = R"HTML(<!doctype html><html><body style="margin:0">
<button style="width:100vw;height:100vh" onclick="window.open('/popup-start', '_blank', 'width=400,height=300')">Ouvrir</button>
<script>window.__ORVANE_IPC__.invoke('report', { ready: location.href });</script></body></html>)HTML";

// The workspace and the far host: one loopback server.
class Servers : public JourneyServer {
public:
    Servers() : JourneyServer(routes) {}
    std::string far(const std::string& path) const { return at(kFarHost, "/" + path); }

private:
    static void routes(httplib::Server& server, const JourneyServer& self) {
        auto attachment = [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"ailleurs.pdf\"");
            res.set_content("%PDF-1.4 ailleurs", "application/pdf");
        };
        // /jump?code=302&to=far answers with a redirect to the far host.
        auto jump = [&self](const httplib::Request& req, httplib::Response& res) {
            res.status = std::atoi(req.get_param_value("code").c_str());
            res.set_header("Location", self.at(kFarHost, "/" + req.get_param_value("to")));
        };
        server.Get("/start", page(kStartPage));
        server.Get("/popup-start", page(kStartPage));
        server.Get("/jump", jump);
        server.Post("/jump", jump);
        for (const char* path : {"/far", "/late"}) {
            server.Get(path, page(kFarPage));
            server.Post(path, page(kFarPage));
        }
        for (const char* path : {"/file", "/late-file"}) server.Get(path, attachment);
    }
};

// One attempt to leave the workspace for the far host.
struct Journey {
    std::string name;
    std::string leave;      // run in the window that leaves
    std::string target;     // the far address the judge must hear and refuse
    bool popup = false;     // leave from a popup opened by a click on the main window
    bool let_through = false;  // the judge lets the request go, then refuses the response
};

struct Outcome {
    std::string stayed;  // where the window was after the refusal
    std::string far_ran;
    std::vector<std::string> asked;
    std::vector<std::string> downloads;
    bool timed_out = false;
};

std::string form_post(const std::string& action) {
    return "const f = document.createElement('form'); f.method = 'post'; f.action = '" + action +
           "'; const i = document.createElement('input'); i.name = 'note'; i.value = 'x'; f.appendChild(i); "
           "document.body.appendChild(f); f.submit();";
}

// Runs the journeys one after another in one application: the main window
// loads the start page, the journey leaves it, and once the judge has refused
// the window reports where it is.
class JourneyRun : public JourneyRunBase<Journey, Outcome> {
public:
    JourneyRun(Servers& servers, std::vector<Journey> journeys)
        : JourneyRunBase(servers, std::move(journeys), std::chrono::milliseconds(12000)) {}

    int run() {
        run_.limit = std::chrono::milliseconds(15000 * static_cast<long>(journeys_.size()));
        return run_journeys(
            [this](AppHandle&) { return describe("main", PageAddress::external(*Url::parse(start_url()))); });
    }

private:
    ShellWindowSpec describe(const std::string& label, PageAddress address) {
        ShellWindowSpec description(label, std::move(address));
        description.title = "Orvane";
        description.inner_size = LogicalSize{480, 320};
        const std::string workspace = servers_.workspace("");
        description.on_navigation = [this, label, workspace](const Url& url) {
            if (current_ >= outcomes_.size()) return false;
            Outcome& outcome = outcomes_[current_];
            outcome.asked.push_back(url.href());
            if (url.origin() == workspace) return true;
            if (journeys_[current_].let_through && times_asked_[url.href()]++ == 0) return true;
            report_later(label);
            return false;
        };
        description.on_new_window = [this](const Url&, const NewWindowFeatures& features) -> std::optional<ShellWindow> {
            stop_clicking();
            ShellWindowSpec popup = describe("page-" + std::to_string(popups_++), PageAddress::external(*Url::parse("about:blank")));
            popup.inner_size.reset();
            popup.features = features;
            auto built = app_->build_window(std::move(popup));
            if (!built) return std::nullopt;
            return *built;
        };
        description.on_download = [this](DownloadEvent& event) {
            if (current_ >= outcomes_.size()) return false;
            if (auto* requested = std::get_if<DownloadRequested>(&event)) {
                outcomes_[current_].downloads.push_back(requested->url.href());
            }
            return false;
        };
        return description;
    }

    // Once the refusal has settled, the window says where it is.
    void report_later(const std::string& label) {
        struct Later {
            JourneyRun* self;
            std::string label;
        };
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 700,
            +[](gpointer p) -> gboolean {
                auto* later = static_cast<Later*>(p);
                if (auto w = later->self->app_->get_window(later->label)) {
                    (void)w->eval("window.__ORVANE_IPC__.invoke('report', { stayed: location.href });");
                }
                return G_SOURCE_REMOVE;
            },
            new Later{this, label}, +[](gpointer p) { delete static_cast<Later*>(p); });
    }

    void on_report(const Report& r) override {
        if (current_ >= journeys_.size()) return;
        const Journey& journey = journeys_[current_];
        if (r.args.contains("ready")) {
            // Told apart by their address: the bridge's caller is not what is tested here.
            const bool from_popup = r.args["ready"] == servers_.workspace("/popup-start");
            // Popups need a click of the pointer: the engine opens none for a script alone.
            if (journey.popup && !from_popup) return keep_clicking();
            const std::string label = from_popup ? "page-" + std::to_string(popups_ - 1) : "main";
            if (auto w = app_->get_window(label)) (void)w->eval(journey.leave);
            return;
        }
        if (r.args.contains("stayed")) outcomes_[current_].stayed = r.args["stayed"];
        if (r.args.contains("far")) outcomes_[current_].far_ran = r.args["far"];
        next();
    }

    void tidy_up() override {
        for (int i = 0; i < popups_; ++i) {
            if (auto popup = app_->get_window("page-" + std::to_string(i))) (void)popup->close();
        }
    }

    std::map<std::string, int> times_asked_;
    int popups_ = 0;
};

TEST(NavigationExtension, NoWayToAPlainHttpHostRunsItsPageOrSavesItsFile) {
    if (!names_loopback(kFarHost)) {
        GTEST_SKIP() << kFarHost << " does not name the loopback address here: as root, this test runs in "
                     << "namespaces of its own where it does (in_private_network.sh)";
    }
    Servers servers;
    ASSERT_GT(servers.port(), 0);
    std::vector<Journey> journeys{
        {"a link", "location.href = '" + servers.far("far") + "';", servers.far("far")},
    };
    for (int code : {301, 302, 303, 307, 308}) {
        const std::string jump = "/jump?code=" + std::to_string(code) + "&to=far";
        journeys.push_back({"GET " + std::to_string(code), "location.href = '" + jump + "';", servers.far("far")});
        journeys.push_back({"POST " + std::to_string(code), form_post(jump), servers.far("far")});
    }
    journeys.push_back({"a redirect to a download", "location.href = '/jump?code=302&to=file';", servers.far("file")});
    journeys.push_back({"a popup's redirect", "location.href = '/jump?code=302&to=far';", servers.far("far"), true});
    // The judge changes its mind between the request and the response.
    journeys.push_back(
        {"a response refused", "location.href = '/jump?code=302&to=late';", servers.far("late"), false, true});
    journeys.push_back({"a download's response refused", "location.href = '/jump?code=302&to=late-file';",
                        servers.far("late-file"), false, true});

    JourneyRun run(servers, journeys);
    ASSERT_EQ(run.run(), 0);
    for (std::size_t i = 0; i < journeys.size(); ++i) {
        const Journey& journey = journeys[i];
        const Outcome& outcome = run.outcomes()[i];
        const std::string start = servers.workspace("/start?journey=" + std::to_string(i));
        EXPECT_FALSE(outcome.timed_out) << journey.name;
        EXPECT_EQ(outcome.far_ran, "") << journey.name;
        EXPECT_EQ(outcome.stayed, journey.popup ? servers.workspace("/popup-start") : start) << journey.name;
        EXPECT_TRUE(outcome.downloads.empty()) << journey.name;
        // Heard once, or twice when let through: its request, then its response.
        EXPECT_EQ(std::count(outcome.asked.begin(), outcome.asked.end(), journey.target), journey.let_through ? 2 : 1)
            << journey.name;
        std::vector<std::string> far_paths;
        for (const auto& s : servers.served_during(i)) {
            if (s.host == kFarHost) far_paths.push_back(s.path);
        }
        std::vector<std::string> expected;
        if (journey.let_through) expected.emplace_back(Url::parse(journey.target)->pathname());
        EXPECT_EQ(far_paths, expected) << journey.name;
    }
}

}  // namespace
}  // namespace orvane::desktop_test
