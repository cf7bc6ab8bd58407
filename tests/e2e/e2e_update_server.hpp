#pragma once

// The update server of the e2e build on its fixed loopback port: it answers
// the manifest request and serves one package, signed with the e2e test key
// by the real `minisign` tool, and records every request with the moment it
// arrived. Link a test with `orvane_e2e_update_server(<target>)` (CMake),
// which supplies the port, the key and the library.
//
//     UpdateServer updates;
//     updates.offer("9.9.9", package_bytes, "Corrections");   // or no_update()
//     ASSERT_TRUE(updates.start());
//     auto first = updates.wait_for("/updater.json", 20s);

#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace orvane::e2e {

// Bytes that stand for an update package: the same for the same seed.
inline std::vector<std::uint8_t> random_package(std::size_t size, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

class UpdateServer {
public:
    using Clock = std::chrono::steady_clock;

    struct Request {
        std::string method;
        std::string path;
        std::string accept;
        std::string user_agent;
        Clock::time_point at;
    };

    enum class Signature {
        valid,       // signs the package that is served
        other_bytes  // a well-formed signature by the right key, of other bytes
    };

    static constexpr const char* kManifestPath = "/updater.json";

    explicit UpdateServer(int port = ORVANE_E2E_UPDATE_PORT,
                          std::filesystem::path secret_key = ORVANE_E2E_UPDATE_SECRET_KEY)
        : port_(port), secret_key_(std::move(secret_key)) {
        char tmpl[] = "/tmp/orvane-e2e-updates-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("cannot make a temporary folder");
        dir_ = tmpl;
    }
    ~UpdateServer() {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // The package's address as the manifest names it.
    std::string package_url(const std::string& version) const {
        return base_url() + package_path(version);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    static std::string package_path(const std::string& version) { return "/orvane-" + version + ".deb"; }

    // From now on the manifest offers `version`, and its package is served.
    void offer(const std::string& version, std::vector<std::uint8_t> package, const std::string& notes = {},
               Signature signature = Signature::valid) {
        const std::string text = sign(signature == Signature::valid ? package : other_bytes(package));
        nlohmann::json entry = {{"url", package_url(version)}, {"signature", base64(text)}};
        nlohmann::json manifest = {{"version", version},
                                   {"pub_date", "2026-12-01T10:00:00Z"},
                                   {"platforms", {{platform_key(), entry}}}};
        if (!notes.empty()) manifest["notes"] = notes;
        std::lock_guard lock(mutex_);
        manifest_status_ = 200;
        manifest_ = manifest.dump();
        packages_[package_path(version)] = std::move(package);
    }
    // From now on the manifest request is answered 204: nothing to offer.
    void no_update() {
        std::lock_guard lock(mutex_);
        manifest_status_ = 204;
        manifest_.clear();
    }
    // From now on the manifest request gets `status` with `body` as it is.
    void answer_manifest(int status, std::string body) {
        std::lock_guard lock(mutex_);
        manifest_status_ = status;
        manifest_ = std::move(body);
    }

    // From now on packages are sent at `bytes_per_second`, in sixteen pieces a
    // second; 0: at once.
    void pace(std::size_t bytes_per_second) {
        std::lock_guard lock(mutex_);
        pace_ = bytes_per_second;
    }

    bool start() {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        if (!server_.bind_to_port("127.0.0.1", port_)) return false;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return server_.is_running();
    }
    void stop() {
        stopping_ = true;  // a paced package stops at its next piece
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t count(const std::string& path) const {
        std::size_t n = 0;
        for (const Request& r : requests()) n += r.path == path;
        return n;
    }
    // The `nth` (from 1) request to `path`, once it has arrived within `limit`.
    std::optional<Request> wait_for(const std::string& path, std::chrono::milliseconds limit, std::size_t nth = 1) {
        std::unique_lock lock(mutex_);
        std::optional<Request> found;
        cv_.wait_for(lock, limit, [&] {
            std::size_t seen = 0;
            for (const Request& r : requests_) {
                if (r.path == path && ++seen == nth) {
                    found = r;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The platform key under which the e2e build looks for its package.
    static std::string platform_key() {
#if defined(__aarch64__)
        return "linux-aarch64-deb";
#else
        return "linux-x86_64-deb";
#endif
    }

    // Base64 (standard, padded), as the manifest carries signatures.
    static std::string base64(const std::string& bytes) {
        static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t i = 0;
        for (; i + 2 < bytes.size(); i += 3) {
            const unsigned n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
            for (int s : {18, 12, 6, 0}) out += alphabet[(n >> s) & 63];
        }
        if (i + 1 == bytes.size()) {
            const unsigned n = std::uint8_t(bytes[i]) << 16;
            out += alphabet[(n >> 18) & 63];
            out += alphabet[(n >> 12) & 63];
            out += "==";
        } else if (i + 2 == bytes.size()) {
            const unsigned n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
            out += alphabet[(n >> 18) & 63];
            out += alphabet[(n >> 12) & 63];
            out += alphabet[(n >> 6) & 63];
            out += '=';
        }
        return out;
    }

private:
    void serve(const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        requests_.push_back(Request{req.method, req.path, req.get_header_value("Accept"),
                                    req.get_header_value("User-Agent"), Clock::now()});
        cv_.notify_all();
        if (req.path == kManifestPath) {
            res.status = manifest_status_;
            if (!manifest_.empty()) res.set_content(manifest_, "application/json");
            return;
        }
        auto it = packages_.find(req.path);
        if (it == packages_.end()) {
            res.status = 404;
            return;
        }
        // Served from a copy: the package may be replaced meanwhile.
        auto body = std::make_shared<std::string>(it->second.begin(), it->second.end());
        const std::size_t pace = pace_;
        lock.unlock();
        if (pace == 0) {
            res.set_content(std::move(*body), "application/octet-stream");
            return;
        }
        const std::size_t piece = std::max<std::size_t>(1, pace / 16);
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [this, body, piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     std::this_thread::sleep_for(std::chrono::microseconds(62500));
                                     if (stopping_) return false;
                                     return sink.write(body->data() + offset, std::min(piece, body->size() - offset));
                                 });
    }

    static std::vector<std::uint8_t> other_bytes(std::vector<std::uint8_t> package) {
        package.push_back(0x2a);
        return package;
    }

    // The text of the .minisig file that `minisign -S` makes for `bytes`.
    std::string sign(const std::vector<std::uint8_t>& bytes) {
        const std::filesystem::path file = dir_ / ("package-" + std::to_string(++signed_));
        {
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        const std::filesystem::path sig = file.string() + ".minisig";
        std::vector<std::string> args = {"minisign", "-S", "-s", secret_key_.string(), "-m", file.string(),
                                         "-x", sig.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("minisign -S failed for " + file.string());
        }
        std::ifstream in(sig, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    int port_;
    std::filesystem::path secret_key_;
    std::filesystem::path dir_;
    int signed_ = 0;
    httplib::Server server_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> stopping_{false};
    std::size_t pace_ = 0;
    int manifest_status_ = 204;
    std::string manifest_;
    std::map<std::string, std::vector<std::uint8_t>> packages_;
    std::vector<Request> requests_;
};

}  // namespace orvane::e2e
