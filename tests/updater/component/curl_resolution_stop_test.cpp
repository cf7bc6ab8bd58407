// A stop request while the server's name is being resolved, against a name
// server that reads the queries and never answers. Runs in namespaces of its
// own where the system's resolver asks only 127.0.0.1
// (with_silent_name_server.sh); elsewhere it skips, never asking a real one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <stop_token>
#include <thread>

#include "stopped_request.hpp"
#include "updater/component/curl_http_transport.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Reads every query sent to 127.0.0.1:53 and answers none.
class SilentNameServer {
public:
    SilentNameServer() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        reader_ = std::jthread([this](std::stop_token stop) {
            char query[512];
            while (!stop.stop_requested()) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) == 1 && recv(fd_, query, sizeof query, 0) > 0) ++queries_;
            }
        });
    }
    ~SilentNameServer() {
        reader_ = {};  // stops and joins the reader before the socket goes
        if (fd_ >= 0) close(fd_);
    }
    bool listening() const { return reader_.joinable(); }
    int queries() const { return queries_; }

private:
    int fd_ = -1;
    std::atomic<int> queries_{0};
    std::jthread reader_;
};

// Without a quick exit libcurl waits for its resolver's thread, which the
// silent server holds for the resolver's whole timeout (2 rounds of 5 s).
TEST(CurlTransportResolution, AStopWhileTheNameIsResolvedEndsTheRequestAtOnce) {
    if (!std::getenv("ORVANE_SILENT_NAME_SERVER")) {
        GTEST_SKIP() << "needs network and mount namespaces of its own (root): with_silent_name_server.sh";
    }
    SilentNameServer names;
    ASSERT_TRUE(names.listening()) << "cannot bind 127.0.0.1:53";

    CurlHttpTransport transport;
    std::stop_source stop;
    auto result = std::async(std::launch::async, [&] {
        return transport.get(HttpRequest{"http://updates.example/updater.json", {}, 0, 1024, false, stop.get_token()});
    });
    for (int i = 0; i < 5000 && names.queries() == 0; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_GT(names.queries(), 0) << "the name was never asked of the silent server";

    // Generous, and far below the resolver's 10 s.
    ASSERT_NO_FATAL_FAILURE(expect_stop_ends_request(stop, result, HttpFailureStage::request, 2s));
}

}  // namespace
}  // namespace orvane
