// The start page as built into the program, on the real engine under its
// served policy, in window "main": its probe goes to a loopback workspace of
// the test's own, whose every answer the test holds, gives or drops, and
// `open_app` is the test's to answer. Clicks on the retry button are real
// ones, so a disabled button is clicked the way a user would.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "context/build_app_context.hpp"
#include "context/embedded_pages.hpp"
#include "context/make_shell_context.hpp"
#include "desktop_test_support.hpp"

namespace orvane::desktop_test {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The workspace's health address, as this build's start page probes it.
class ProbeServer {
public:
    // Drives the start page built into the program through several scenarios, against a loopback
    // listener standing in for the workspace's health address. ProbeServer accepts connections on
    // its own thread, counts only requests beginning with GET /api/health, stamps their arrival
    // time, and keeps each one open until the test answers it with a 503 or drops it. Each
    // StartPageRun opens window main, holds every open_app invocation, and steps through PageSteps
    // whose conditions combine the probe count with the page state that kReadPage reports. One
    // ProbeServer serves every scenario, so each scenario's probe indices are offset by the count
    // left by earlier ones.
    explicit ProbeServer(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // SO_REUSEADDR lets the fixed port be bound again right after an earlier run.
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On failure listening_ stays false and no accept thread starts; the test checks
        // listening() first.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) return;
        listening_ = true;
        thread_ = std::thread([this] { accept_probes(); });
    }
    // Shutting the listening socket down makes the blocked accept4 fail, which ends accept_probes
    // so the join can return; probes still open are closed afterwards.
    ~ProbeServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
        for (auto& p : probes_) {
            if (p.fd >= 0) ::close(p.fd);
        }
    }
    bool listening() const { return listening_; }
    int arrived() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(probes_.size());
    }
    // at() throws for an index that has not arrived yet.
    Clock::time_point arrival(int i) {
        std::lock_guard lock(mutex_);
        return probes_.at(i).at;
    }
    // Any answer will do: the page cannot read it.
    void answer(int i) { end(i, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"); }
    // No answer at all: the request fails at once.
    void drop(int i) { end(i, ""); }

private:
    struct Probe {
        // Set to -1 once the probe has been answered or dropped.
        int fd;
        Clock::time_point at;
    };
    void accept_probes() {
        while (true) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // Fails once the destructor has shut the socket down, which ends the thread.
            if (c < 0) return;
            // A probe counts once its request is in.
            std::string head;
            char buffer[2048];
            pollfd p{c, POLLIN, 0};
            // Reads until the blank line ending the headers, giving each wait 5 s, so a client
            // that sends nothing is given up on.
            while (head.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 5000) == 1) {
                ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            // Any other request is closed uncounted, so probe indices follow health requests only.
            if (head.rfind("GET /api/health ", 0) != 0) {
                ::close(c);
                continue;
            }
            std::lock_guard lock(mutex_);
            // The index into probes_ is the arrival order that answer, drop and arrival refer to.
            probes_.push_back(Probe{c, Clock::now()});
        }
    }
    void end(int i, const std::string& answer) {
        std::lock_guard lock(mutex_);
        int& fd = probes_.at(i).fd;
        // Ending a probe twice does nothing, which the drop loop after each scenario relies on.
        if (fd < 0) return;
        // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE.
        if (!answer.empty()) (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(fd);
        fd = -1;
    }

    int fd_ = -1;
    bool listening_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Probe> probes_;
};

// What a user sees, and where the retry button is.
constexpr const char* kReadPage = R"JS((() => {
  const q = (id) => document.getElementById(id);
  const retry = q("retry");
  if (!retry || !window.__ORVANE_IPC__) return;
  const r = retry.getBoundingClientRect();
  window.__ORVANE_IPC__.invoke("report", {
    title: q("title").textContent,
    hint: q("hint").textContent,
    retry: retry.textContent,
    hidden: retry.hidden,
    disabled: retry.disabled,
    x: Math.round(r.left + r.width / 2),
    y: Math.round(r.top + r.height / 2),
  });
})())JS";

bool connecting(const Json& s) {
    // The connecting texts with a disabled button, whether or not the button is shown.
    return s["title"] == "Connexion à Orvane…" && s["hint"] == "Ouverture de votre espace cabinet." &&
           s["disabled"] == true;
}
// The first attempt hides the button; later ones show it, labelled, but still disabled.
bool first_attempt(const Json& s) { return connecting(s) && s["hidden"] == true; }
bool later_attempt(const Json& s) { return connecting(s) && s["hidden"] == false && s["retry"] == "Réessayer"; }
// The offline view shows an enabled retry button.
bool offline(const Json& s) {
    return s["title"] == "Orvane est injoignable" && s["hint"] == "Vérifiez la connexion à Internet, puis réessayez." &&
           s["retry"] == "Réessayer" && s["hidden"] == false && s["disabled"] == false;
}

struct StartPageRun : SteppedPageRun {
    ProbeServer& probes;
    std::vector<CommandInvocation> open_app;  // held until a step answers
    Clock::time_point mark;                   // set by a step, read by the next
    std::string page = "index.html";          // the address the window opens on

    explicit StartPageRun(ProbeServer& server) : probes(server) {
        // Pages come from the program's own embedded table, so the page under test is the one the
        // program ships.
        run.page_source = make_shell_context(build_app_context(embedded_page_table())).pages;
        run.limit = std::chrono::milliseconds(30000);
        // Invocations are held unanswered; a step later answers or rejects them through open_app.
        run.commands["open_app"] = [this](CommandInvocation& inv) { open_app.push_back(inv); };
    }

    int start() {
        return SteppedPageRun::start(
            [this](AppHandle& app) {
                // page may carry a query, as the scenario opened on its offline view does.
                ShellWindowSpec description("main", PageAddress::app(page));
                description.title = "Orvane";
                description.inner_size = LogicalSize{800, 600};
                return app.build_window(std::move(description));
            },
            kReadPage);
    }

    // A real click on the retry button, where the page last showed it.
    std::function<void(AppHandle&)> click_retry() {
        return [this](AppHandle& app) {
            // Clicks the centre kReadPage last reported, then marks the time for a later step's
            // wait.
            ASSERT_TRUE(click(*app.get_window("main"), last_state["x"].get<int>(), last_state["y"].get<int>()));
            mark = Clock::now();
        };
    }
    std::function<void(AppHandle&)> online() {
        // Dispatches the browser's online event in the page, as if the network came back.
        return [](AppHandle& app) { (void)app.get_window("main")->eval("window.dispatchEvent(new Event('online'))"); };
    }
    std::function<bool(const Json&)> probes_and(int n, bool (*shown)(const Json&)) {
        // Demands an exact probe count, so an extra probe fails the condition as surely as a
        // missing one.
        return [this, n, shown](const Json& s) { return probes.arrived() == n && shown(s); };
    }
};

TEST(StartPage, AttemptsRetriesAndTheOfflineView) {
    ProbeServer server(ORVANE_START_PAGE_TEST_PORT);
    ASSERT_TRUE(server.listening());
    int probes_before = 0;  // the server serves every scenario in turn
    struct Scenario {
        std::string name;
        std::function<std::vector<PageStep>(StartPageRun&, int)> steps;
        std::string page = "index.html";
    };
    const std::vector<Scenario> scenarios{
        {"open_app rejected: the offline view",
         [](StartPageRun& t, int p) {
             // The answer's content does not matter; the page must call open_app after any answer.
             return std::vector<PageStep>{
                 {"first attempt, button hidden", nullptr, t.probes_and(p + 1, first_attempt)},
                 {"any answer: open_app", [&t, p](AppHandle&) { t.probes.answer(p); },
                  [&t](const Json&) { return t.open_app.size() == 1; }},
                 {"open_app rejected", [&t](AppHandle&) { t.open_app[0].reject("Fenêtre principale introuvable."); },
                  offline},
                 {"no attempt of its own", [&t](AppHandle&) { t.mark = Clock::now(); },
                  [&t, p](const Json& s) {
                      // More than 3 s in the offline view with still no new probe shows it does
                      // not retry by itself.
                      return Clock::now() - t.mark > std::chrono::seconds(3) && t.probes.arrived() == p + 1 && offline(s);
                  }},
             };
         }},
        {"a click during an attempt does nothing; the button stays shown and disabled on later attempts",
         [](StartPageRun& t, int p) {
             return std::vector<PageStep>{
                 {"first attempt", nullptr, t.probes_and(p + 1, first_attempt)},
                 {"no connection: the offline view at once", [&t, p](AppHandle&) { t.probes.drop(p); }, offline},
                 {"retry: a second attempt", t.click_retry(), t.probes_and(p + 2, later_attempt)},
                 {"a click on the disabled button, a second later still one probe", t.click_retry(),
                  [&t, p](const Json& s) {
                      // The second click lands on the disabled button; a second later the count
                      // must still be p + 2.
                      return Clock::now() - t.mark > std::chrono::seconds(1) && t.probes.arrived() == p + 2 &&
                             later_attempt(s);
                  }},
                 {"no connection again", [&t, p](AppHandle&) { t.probes.drop(p + 1); }, offline},
                 {"a third attempt, the button shown and disabled", t.click_retry(), t.probes_and(p + 3, later_attempt)},
                 {"an answer: open_app", [&t, p](AppHandle&) { t.probes.answer(p + 2); },
                  [&t](const Json&) { return t.open_app.size() == 1; }},
             };
         }},
        {"an online event during an attempt starts a second one",
         [](StartPageRun& t, int p) {
             return std::vector<PageStep>{
                 {"first attempt", nullptr, t.probes_and(p + 1, first_attempt)},
                 {"online: a second probe while the first is out", t.online(), t.probes_and(p + 2, first_attempt)},
                 {"the first ends: the offline view", [&t, p](AppHandle&) { t.probes.drop(p); }, offline},
                 {"online again: connecting texts while the second is out", t.online(),
                  t.probes_and(p + 3, later_attempt)},
                 {"the second is answered: open_app", [&t, p](AppHandle&) { t.probes.answer(p + 1); },
                  [&t](const Json&) { return t.open_app.size() == 1; }},
             };
         }},
        {"a probe that stalls: the offline view after 8 s, not before",
         [](StartPageRun& t, int p) {
             return std::vector<PageStep>{
                 {"first attempt", nullptr, t.probes_and(p + 1, first_attempt)},
                 // The page's limit runs from just before its request left.
                 {"still connecting 7 s after the probe came", nullptr,
                  [&t, p](const Json& s) {
                      // Still on the first attempt more than 7 s after the probe arrived, so the
                      // page has not given up early.
                      return Clock::now() - t.probes.arrival(p) > std::chrono::seconds(7) && first_attempt(s);
                  }},
                 {"given up: the offline view", nullptr,
                  [&t, p](const Json& s) {
                      // The offline view must be showing by 7.5 s after arrival, which puts the
                      // page's limit between those two marks.
                      return offline(s) && Clock::now() - t.probes.arrival(p) > std::chrono::milliseconds(7500);
                  }},
             };
         }},
        // What the shell opens when the window's pages keep failing.
        {"opened on its offline view: no probe until a retry",
         [](StartPageRun& t, int p) {
             return std::vector<PageStep>{
                 {"the offline view at once", nullptr, t.probes_and(p, offline)},
                 {"no attempt of its own", [&t](AppHandle&) { t.mark = Clock::now(); },
                  [&t, p](const Json& s) {
                      // More than 2 s later there is still no probe, so the page waits for a
                      // retry.
                      return Clock::now() - t.mark > std::chrono::seconds(2) && t.probes.arrived() == p && offline(s);
                  }},
                 {"retry: an attempt", t.click_retry(), t.probes_and(p + 1, later_attempt)},
                 {"an answer: open_app", [&t, p](AppHandle&) { t.probes.answer(p); },
                  [&t](const Json&) { return t.open_app.size() == 1; }},
             };
         },
         "index.html?offline"},
    };
    for (const auto& scenario : scenarios) {
        // Each scenario gets a fresh run and window, while the listener and its probe list carry
        // over.
        StartPageRun t(server);
        t.page = scenario.page;
        // probes_before gives the steps the index of this scenario's first probe.
        t.steps = scenario.steps(t, probes_before);
        EXPECT_EQ(t.start(), 0) << scenario.name << ": " << t.where();
        // Whatever is still out ends with the run.
        probes_before = server.arrived();
        // Ends every probe still open, so the next scenario starts with no request outstanding.
        for (int i = 0; i < probes_before; ++i) server.drop(i);
    }
}

}  // namespace
}  // namespace orvane::desktop_test
