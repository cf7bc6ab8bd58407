// The navigation extension on the real engine, against a plain-http host that
// is loopback by address but not by name ("far.example", named so in the
// namespaces this test runs in): the engine sends such a host no fetch
// metadata. Every top-level navigation of a window and of its popups is judged
// before its request leaves, redirects included; and should a request be let
// through, a response the judge refuses still never shows nor downloads.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netdb.h>

#include <atomic>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "desktop_test_support.hpp"

namespace orvane::desktop_test {

namespace {

constexpr const char* kFarHost = "far.example";

bool far_host_is_loopback() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(kFarHost, nullptr, &hints, &found) != 0) return false;
    const bool loopback =
        found && reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    ::freeaddrinfo(found);
    return loopback;
}

// A page that says it is ready; a click anywhere opens a popup.
constexpr const char* kStartPage = R"HTML(<!doctype html><html><body style="margin:0">
<button style="width:100vw;height:100vh" onclick="window.open('/popup-start', '_blank', 'width=400,height=300')">Ouvrir</button>
<script>window.__ORVANE_IPC__.invoke('report', { ready: location.href });</script></body></html>)HTML";

// The page that must never run in the program's windows.
constexpr const char* kFarPage = R"HTML(<!doctype html><html><body>ailleurs
<script>window.__ORVANE_IPC__.invoke('report', { far: location.href });</script></body></html>)HTML";

struct Served {
    std::size_t journey;
    std::string method;
    std::string host;
    std::string path;
};

// The workspace and the far host: one loopback server.
class Servers {
public:
    std::atomic<std::size_t> journey{0};

    Servers() {
        server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
            std::lock_guard lock(mutex_);
            std::string host = req.get_header_value("Host");
            served_.push_back(Served{journey.load(), req.method, host.substr(0, host.find(':')), req.path});
        });
        auto page = [](const char* html) {
            return [html](const httplib::Request&, httplib::Response& res) { res.set_content(html, "text/html"); };
        };
        auto attachment = [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"ailleurs.pdf\"");
            res.set_content("%PDF-1.4 ailleurs", "application/pdf");
        };
        // /jump?code=302&to=far answers with a redirect to the far host.
        auto jump = [this](const httplib::Request& req, httplib::Response& res) {
            res.status = std::atoi(req.get_param_value("code").c_str());
            res.set_header("Location", far(req.get_param_value("to")));
        };
        server_.Get("/start", page(kStartPage));
        server_.Get("/popup-start", page(kStartPage));
        server_.Get("/jump", jump);
        server_.Post("/jump", jump);
        for (const char* path : {"/far", "/late"}) {
            server_.Get(path, page(kFarPage));
            server_.Post(path, page(kFarPage));
        }
        for (const char* path : {"/file", "/late-file"}) server_.Get(path, attachment);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Servers() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    std::string workspace(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string far(const std::string& path) const {
        return std::string("http://") + kFarHost + ":" + std::to_string(port_) + "/" + path;
    }
    std::vector<Served> served_during(std::size_t journey) {
        std::lock_guard lock(mutex_);
        std::vector<Served> out;
        for (const auto& s : served_) {
            if (s.journey == journey) out.push_back(s);
        }
        return out;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Served> served_;
    int port_ = -1;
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
class JourneyRun {
public:
    JourneyRun(Servers& servers, std::vector<Journey> journeys)
        : servers_(servers), journeys_(std::move(journeys)), outcomes_(journeys_.size()) {}
    ~JourneyRun() {
        stop_clicking();
        if (timer_) g_source_remove(timer_);
    }

    int run() {
        run_.limit = std::chrono::milliseconds(15000 * static_cast<long>(journeys_.size()));
        run_.setup = [this](AppHandle& app) -> Status {
            app_ = app;
            auto main = app.build_window(describe("main", PageAddress::external(*Url::parse(start_url()))));
            if (!main) return std::unexpected(main.error());
            arm_timer();
            return {};
        };
        run_.on_report = [this](DesktopRun&, AppHandle&, const Report& r) { on_report(r); };
        return run_.run();
    }
    const std::vector<Outcome>& outcomes() const { return outcomes_; }
    std::string start_url() const { return servers_.workspace("/start?journey=" + std::to_string(current_)); }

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

    void on_report(const Report& r) {
        if (current_ >= journeys_.size()) return;
        const Journey& journey = journeys_[current_];
        if (r.args.contains("ready")) {
            // Told apart by their address: the bridge's caller is not what is tested here.
            const bool from_popup = r.args["ready"] == servers_.workspace("/popup-start");
            if (journey.popup && !from_popup) return click_until_a_popup_is_ready();
            const std::string label = from_popup ? "page-" + std::to_string(popups_ - 1) : "main";
            if (auto w = app_->get_window(label)) (void)w->eval(journey.leave);
            return;
        }
        if (r.args.contains("stayed")) outcomes_[current_].stayed = r.args["stayed"];
        if (r.args.contains("far")) outcomes_[current_].far_ran = r.args["far"];
        next();
    }

    // Popups need a click of the pointer: the engine opens none for a script
    // alone. Clicked again should the page not have taken the first one.
    void click_until_a_popup_is_ready() {
        click_main();
        clicker_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, 1500,
            +[](gpointer p) -> gboolean {
                static_cast<JourneyRun*>(p)->click_main();
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
    }
    void click_main() {
        if (auto main = app_->get_window("main")) (void)click(*main, 200, 150);
    }
    void stop_clicking() {
        if (clicker_) g_source_remove(clicker_);
        clicker_ = 0;
    }

    void next() {
        stop_clicking();
        for (int i = 0; i < popups_; ++i) {
            if (auto popup = app_->get_window("page-" + std::to_string(i))) (void)popup->close();
        }
        ++current_;
        servers_.journey = current_;
        if (current_ >= journeys_.size()) return app_->exit(0);
        arm_timer();
        if (auto main = app_->get_window("main")) (void)main->navigate(*Url::parse(start_url()));
    }

    void arm_timer() {
        if (timer_) g_source_remove(timer_);
        timer_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, 12000,
            +[](gpointer p) -> gboolean {
                auto* self = static_cast<JourneyRun*>(p);
                self->timer_ = 0;
                if (self->current_ < self->outcomes_.size()) self->outcomes_[self->current_].timed_out = true;
                self->next();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    Servers& servers_;
    std::vector<Journey> journeys_;
    std::vector<Outcome> outcomes_;
    DesktopRun run_;
    std::optional<AppHandle> app_;
    std::size_t current_ = 0;
    std::map<std::string, int> times_asked_;
    int popups_ = 0;
    guint timer_ = 0;
    guint clicker_ = 0;
};

TEST(NavigationExtension, NoWayToAPlainHttpHostRunsItsPageOrSavesItsFile) {
    if (!far_host_is_loopback()) {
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
