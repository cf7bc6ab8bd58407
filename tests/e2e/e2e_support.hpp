#pragma once

// Runs the real client as a child process with a home of its own, and a
// loopback workspace server that records what reaches it.

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::e2e {

using namespace std::chrono_literals;

// A fresh $HOME with its XDG folders, removed afterwards.
struct TempHome {
    std::filesystem::path root;
    TempHome() {
        char tmpl[] = "/tmp/orvane-e2e-XXXXXX";
        root = ::mkdtemp(tmpl);
        for (const char* d : {"run", "config", "data", "cache", "home"}) std::filesystem::create_directories(root / d);
        std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::vector<std::string> env() const {
        std::vector<std::string> out;
        for (char** e = environ; *e; ++e) {
            std::string v(*e);
            if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("ORVANE_DESKTOP_ORIGIN=") ||
                v.starts_with("GST_REGISTRY")) {
                continue;
            }
            out.push_back(v);
        }
        out.push_back("HOME=" + (root / "home").string());
        out.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
        out.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
        out.push_back("XDG_DATA_HOME=" + (root / "data").string());
        out.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
        // The build's plugin registry: in a fresh cache folder the engine would
        // scan every plugin before its first media check, seconds under load.
        out.push_back("GST_REGISTRY=" ORVANE_TEST_GST_REGISTRY);
        out.push_back("no_proxy=127.0.0.1,localhost");
        return out;
    }
};

// What a parent can leave to the program it executes, which exec keeps:
// signals blocked and already pending (as a restart's exec, or a logout
// during start-up, leaves them), SIGCHLD ignored.
struct InheritedState {
    std::vector<int> pending;
    bool child_signal_ignored = false;
};

// The visible windows titled "Orvane" (the main window and popups).
inline int window_count() {
    FILE* p = ::popen("xdotool search --onlyvisible --name '^Orvane$' 2>/dev/null | wc -l", "r");
    if (!p) return -1;
    int n = -1;
    if (std::fscanf(p, "%d", &n) != 1) n = -1;
    ::pclose(p);
    return n;
}

// A program's arguments and environment as exec takes them, made before a
// fork: the child only reads them.
struct ExecLists {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char*> argv;
    std::vector<char*> envp;
    ExecLists(const std::string& program, const std::vector<std::string>& a, const std::vector<std::string>& e)
        : env(e) {
        args.push_back(program);
        args.insert(args.end(), a.begin(), a.end());
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
    }
};

class ClientProcess {
public:
    // Started by a parent that leaves `state` to it.
    ClientProcess(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::filesystem::path& stderr_file, const InheritedState& state) {
        ExecLists lists(program, args, env);
        char** argv = lists.argv.data();
        char** envp = lists.envp.data();
        const std::string err = stderr_file.string();
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int s : state.pending) sigaddset(&blocked, s);
        // The child calls only what is safe after fork in a threaded process.
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(127);
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            if (state.child_signal_ignored) ::sigaction(SIGCHLD, &ignore, nullptr);
            ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
            for (int s : state.pending) ::kill(::getpid(), s);
            ::execve(argv[0], argv, envp);
            ::_exit(127);
        }
    }
    ClientProcess(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::filesystem::path& stderr_file) {
        ExecLists lists(program, args, env);
        char** argv = lists.argv.data();
        char** envp = lists.envp.data();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ClientProcess() { stop(); }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The exit code once the process has ended within `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!wait_exit(5s)) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Whether process `pid` runs more than one thread: its libraries are loaded
// and their own start-up code runs. Before that the process is the dynamic
// loader's (50 to 100 ms for the client on a busy machine), where nothing of
// the program has run and a signal can only take its default action.
inline bool runs_threads(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8)) > 1;
    }
    return false;
}

struct Seen {
    std::string method;
    std::string target;  // path and query (pairs sorted by name, decoded)
    std::string body;
    std::string path;
    std::multimap<std::string, std::string> params;
    std::string cookie;  // the Cookie header
};

// The workspace on loopback; every request is recorded.
class Workspace {
public:
    explicit Workspace(int port, std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : port_(port), server_(std::move(server)) {}
    ~Workspace() { stop(); }

    httplib::Server& server() { return *server_; }

    bool start() {
        server_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
            std::string target = req.path;
            if (!req.params.empty()) {
                std::string q;
                for (const auto& [k, v] : req.params) q += (q.empty() ? "" : "&") + k + "=" + v;
                target += "?" + q;
            }
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(Seen{req.method, target, req.body, req.path, req.params,
                                     req.get_header_value("Cookie")});
            }
            cv_.notify_all();
        });
        if (!server_->is_valid() || !server_->bind_to_port("127.0.0.1", port_)) return false;
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        return true;
    }
    void stop() {
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }
    // Waits until a request matches `pred`; returns it.
    std::optional<Seen> wait_for(const std::function<bool(const Seen&)>& pred, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        std::optional<Seen> found;
        cv_.wait_for(lock, limit, [&] {
            for (const auto& s : seen_) {
                if (pred(s)) {
                    found = s;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::optional<Seen> wait_for_path(const std::string& path, std::chrono::milliseconds limit) {
        return wait_for([&](const Seen& s) { return s.target == path || s.target.starts_with(path + "?"); }, limit);
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    int port_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
};

// A workspace that is up: its probe answers and its dashboard is a plain page.
inline void serve_plain_workspace(Workspace& ws) {
    ws.server().Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"status":"ok"})", "application/json");
    });
    ws.server().Get("/dashboard", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>Le fil du cabinet</title><p>Tableau de bord", "text/html");
    });
}

// A picture of the main window ("Orvane"); true when its content is not one
// flat colour.
// A picture of the main window in `file`; false when none could be taken.
inline bool capture_main_window(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    // A window that is not (or no longer) viewable, or no window at all,
    // would leave import waiting: only a mapped one, and never for long.
    std::string shot = "id=$(timeout 10 xdotool search --onlyvisible --name '^Orvane$' | head -n 1); "
                       "[ -n \"$id\" ] && timeout 10 import -window \"$id\" " + file.string() + " 2>/dev/null";
    return std::system(shot.c_str()) == 0;
}

inline bool screenshot_not_blank(const std::filesystem::path& file) {
    if (!capture_main_window(file)) return false;
    std::string sd_file = file.string() + ".sd";
    std::string stats = "timeout 10 convert " + file.string() + " -format '%[fx:standard_deviation]' info: > " + sd_file;
    if (std::system(stats.c_str()) != 0) return false;
    std::ifstream in(sd_file);
    double sd = 0;
    in >> sd;
    return sd > 0.01;
}

// Paint can lag behind the page under load: try again for a while.
inline bool eventually_screenshot_not_blank(const std::filesystem::path& file,
                                            std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!screenshot_not_blank(file)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
}

inline int run(const std::string& command) { return std::system(command.c_str()); }

// Whether the start page in the main window shows its retry button: a
// picture of the window holds far more pixels of the button's colour (#e8633f)
// than the mark's small bar of it. Nothing when no picture could be taken.
inline std::optional<bool> retry_button_shown(const std::filesystem::path& file) {
    if (!capture_main_window(file)) return std::nullopt;
    const std::string count_file = file.string() + ".accent";
    if (run("timeout 10 convert " + file.string() +
            " -fill black +opaque '#e8633f' -fill white -opaque '#e8633f' -format '%[fx:round(mean*w*h)]' info: > " +
            count_file) != 0) {
        return std::nullopt;
    }
    std::ifstream in(count_file);
    long pixels = -1;
    in >> pixels;
    if (pixels < 0) return std::nullopt;
    return pixels > 1500;
}

// Waits, bounded, for a mapped window titled "Orvane". A single search fails
// when a window goes while xdotool walks the tree, so it is retried.
inline bool wait_for_main_window(std::chrono::seconds limit = std::chrono::seconds(60)) {
    return run("timeout " + std::to_string(limit.count()) +
               " sh -c 'until xdotool search --onlyvisible --name \"^Orvane$\" >/dev/null 2>&1; do sleep 0.2; done'") == 0;
}

}  // namespace orvane::e2e
