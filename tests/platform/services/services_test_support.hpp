/*
 * Helpers for service tests: a scratch folder that deletes itself, a spawned child process whose
 * standard input and output are pipes, a byte-exact text form of argument lists, and a
 * loop-pumping wait for the test backend. TempDir and Child own system resources and cannot be
 * copied; their destructors remove the tree, or kill and reap a child still running and close the
 * pipe ends. Child keeps unread output in buffer_ across read_line calls, and status_ records a
 * reaped child so that wait, kill_hard and the destructor do not reap it twice.
 */
#pragma once

// Temporary folders, child processes and waiting on the test backend's loop.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/test_backend.hpp"

// Declared so that Child can copy the parent's environment into the spawned process.
extern char** environ;

namespace orvane::testing {

// A fresh folder removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-services-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in the buffer itself, so the buffer becomes the path; if it
        // fails, path_ stays empty.
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // Gives the owner full rights on the top folder before removal, since a test may have
        // changed its mode; errors go into ec, so the destructor never throws.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A child process with its standard input and output on pipes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
        int out[2], in[2];
        // Both pipes are close-on-exec so that the parent's ends do not reach the child; a
        // descriptor made by dup2 does not inherit that flag, so the child keeps 0 and 1 across
        // exec.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        std::vector<std::string> env_text;
        // The extra entries come after the inherited ones, for example XDG_RUNTIME_DIR pointing at
        // a test folder.
        for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
        for (const auto& e : extra_env) env_text.push_back(e);
        std::vector<char*> args, env;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        // posix_spawn does not search PATH, so argv[0] must be a path to the program.
        if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        // The parent keeps the read end of the child's stdout and the write end of its stdin.
        out_ = out[0];
        in_ = in[1];
    }
    ~Child() {
        // status_ is set once wait or kill_hard has reaped the child; only an unreaped child is
        // killed here.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        // Closing our end gives the child end-of-file on its standard input.
        close_input();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void close_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // The next line of output, waiting up to `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            // Lines already buffered are returned first; bytes read past a newline wait for the
            // next call.
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            // A poll timeout or an interruption goes round again, and the deadline check then ends
            // the wait.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(out_, buf, sizeof buf);
            // A read of 0 means the child closed its output; a last line without a newline is
            // never returned.
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // The exit code, waiting up to `timeout`; nullopt when it did not end normally in time.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = st;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A child ended by a signal, as after kill_hard, has no exit code, so this gives nullopt.
        if (!WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }
    void kill_hard() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
            status_ = st;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

// An argument list as text, byte for byte: ["a","b"], with '"' and '\'
// escaped and every byte outside printable ASCII written \xNN, so that bytes
// that are not UTF-8 show as they are.
inline std::string launch_text(const std::vector<std::string>& args) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Every argument after the first is preceded by a comma, so {"a","b"} gives ["a","b"].
        out += i ? ",\"" : "\"";
        for (unsigned char c : args[i]) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c > 0x7e) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '"';
    }
    return out + "]";
}

// Pumps the test backend's loop until `done` or the timeout: for work that
// another thread posts to the loop.
inline bool pump_until(TestBackend& backend, const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The loop pumps before it checks, so done is tested at least once, even with a zero
        // timeout.
        backend.pump();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace orvane::testing
