#pragma once

// A cpp-httplib server on 127.0.0.1 and a free port, running on its own
// thread for the life of the object. Handlers that must stall wait for
// release(), which the destructor calls, so no test waits on a stuck server.
// Declare what its handlers use before it: they run until it is destroyed.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "gate.hpp"

namespace orvane::testing {

class LoopbackServer {
public:
    using Headers = std::multimap<std::string, std::string>;

    explicit LoopbackServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
                            std::string scheme = "http")
        : server_(std::move(server)), scheme_(std::move(scheme)) {}

    ~LoopbackServer() {
        release();
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    httplib::Server& routes() { return *server_; }

    // Call after the routes are in place. Returns once the server runs: a
    // stop before that would be lost, and the destructor would wait forever.
    void start() {
        // A loaded CI machine can take seconds to start a TLS handshake: the
        // server's default 5 s to read it made such runs fail at random.
        server_->set_read_timeout(30, 0);
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
        thread_ = std::thread([this] {
            server_->listen_after_bind();
            listened_ = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!server_->is_running()) {
            if (listened_) {
                thread_.join();
                throw std::runtime_error("the loopback server could not listen");
            }
            if (std::chrono::steady_clock::now() > deadline) {
                // Neither running nor ended: nothing could stop it.
                std::fprintf(stderr, "LoopbackServer: the server did not start within 30 s\n");
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Blocks a handler until release(), or at most `limit`.
    void stall(std::chrono::seconds limit = std::chrono::seconds(20)) { released_.wait(limit); }
    void release() { released_.open(); }

    // The request headers of the last request to each path, without the
    // pseudo-headers that the server library adds itself.
    void record(const httplib::Request& req) {
        Headers headers;
        for (const auto& [name, value] : req.headers) {
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
            headers.emplace(name, value);
        }
        std::lock_guard lock(mutex_);
        recorded_[req.path] = std::move(headers);
    }
    Headers recorded(const std::string& path) {
        std::lock_guard lock(mutex_);
        return recorded_[path];
    }

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    std::thread thread_;
    std::atomic<bool> listened_{false};
    int port_ = 0;
    std::mutex mutex_;
    testing::Gate released_;
    std::map<std::string, Headers> recorded_;
};

}  // namespace orvane::testing
