#pragma once

// What the web-extension suites share: a loopback server that notes what it
// served during each journey, and the running of journeys one after another
// in one application, each with a time limit of its own.

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_test_support.hpp"

namespace orvane::desktop_test {

// True where `host` names the loopback address (in the namespaces of
// in_private_network.sh, "far.example" and "ipc.localhost" do).
inline bool names_loopback(const char* host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0) return false;
    const bool loopback =
        found && reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    ::freeaddrinfo(found);
    return loopback;
}

// The page that must never run in the program's windows.
inline constexpr const char* kFarPage = R"HTML(<!doctype html><html><body>ailleurs
<script>window.__ORVANE_IPC__.invoke('report', { far: location.href });</script></body></html>)HTML";

struct Served {
    std::size_t journey;
    std::string method;
    std::string host;
    std::string path;
};

// One loopback server for every host of a run; it notes each request with
// the journey under way.
class JourneyServer {
public:
    using Routes = std::function<void(httplib::Server&, const JourneyServer&)>;

    std::atomic<std::size_t> journey{0};

    // `routes` puts the handlers in before the server listens; they may ask
    // the server for addresses once it does.
    explicit JourneyServer(const Routes& routes) {
        server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
            std::lock_guard lock(mutex_);
            std::string host = req.get_header_value("Host");
            served_.push_back(Served{journey.load(), req.method, host.substr(0, host.find(':')), req.path});
        });
        routes(server_, *this);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~JourneyServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    JourneyServer(const JourneyServer&) = delete;
    JourneyServer& operator=(const JourneyServer&) = delete;

    static httplib::Server::Handler page(const char* html) {
        return [html](const httplib::Request&, httplib::Response& res) { res.set_content(html, "text/html"); };
    }

    int port() const { return port_; }
    std::string at(const std::string& host, const std::string& path) const {
        return "http://" + host + ":" + std::to_string(port_) + path;
    }
    std::string workspace(const std::string& path) const { return at("127.0.0.1", path); }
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

// Runs journeys one after another in one application: the main window loads
// the start page of each. A journey that has not ended within `per_journey`
// is marked timed out (its Outcome's `timed_out`) and the next one starts.
template <class Journey, class Outcome>
class JourneyRunBase {
public:
    const std::vector<Outcome>& outcomes() const { return outcomes_; }
    std::string start_url() const { return servers_.workspace("/start?journey=" + std::to_string(current_)); }

protected:
    JourneyRunBase(JourneyServer& servers, std::vector<Journey> journeys, std::chrono::milliseconds per_journey)
        : servers_(servers), journeys_(std::move(journeys)), outcomes_(journeys_.size()), per_journey_(per_journey) {}
    virtual ~JourneyRunBase() {
        stop_clicking();
        if (timer_) g_source_remove(timer_);
    }

    // Runs the application until the last journey ends; `describe_main`
    // gives the main window, which opens the first journey's start page.
    int run_journeys(std::function<ShellWindowSpec(AppHandle&)> describe_main) {
        run_.setup = [this, describe_main = std::move(describe_main)](AppHandle& app) -> Status {
            app_ = app;
            auto main = app.build_window(describe_main(app));
            if (!main) return std::unexpected(main.error());
            arm_timer();
            return {};
        };
        run_.on_report = [this](DesktopRun&, AppHandle&, const Report& r) { on_report(r); };
        return run_.run();
    }

    virtual void on_report(const Report& r) = 0;
    // Closes what a journey left open before the next one starts.
    virtual void tidy_up() {}

    // Clicks the main window now and every 1.5 s until stopped: a page may
    // not have taken the first click.
    void keep_clicking() {
        if (clicker_) return;
        click_main();
        clicker_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, 1500,
            +[](gpointer p) -> gboolean {
                static_cast<JourneyRunBase*>(p)->click_main();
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
        tidy_up();
        ++current_;
        servers_.journey = current_;
        if (current_ >= journeys_.size()) return app_->exit(0);
        arm_timer();
        if (auto main = app_->get_window("main")) (void)main->navigate(*Url::parse(start_url()));
    }

    void arm_timer() {
        if (timer_) g_source_remove(timer_);
        timer_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(per_journey_.count()),
            +[](gpointer p) -> gboolean {
                auto* self = static_cast<JourneyRunBase*>(p);
                self->timer_ = 0;
                if (self->current_ < self->outcomes_.size()) self->outcomes_[self->current_].timed_out = true;
                self->next();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    JourneyServer& servers_;
    std::vector<Journey> journeys_;
    std::vector<Outcome> outcomes_;
    DesktopRun run_;
    std::optional<AppHandle> app_;
    std::size_t current_ = 0;

private:
    std::chrono::milliseconds per_journey_;
    guint timer_ = 0;
    guint clicker_ = 0;
};

}  // namespace orvane::desktop_test
