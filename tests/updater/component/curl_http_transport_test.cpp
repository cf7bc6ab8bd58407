#include "updater/component/curl_http_transport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>

#include "loopback_server.hpp"
#include "stopped_request.hpp"

namespace orvane {
namespace {

using testing::LoopbackServer;
using namespace std::chrono_literals;

constexpr std::string_view kAnswerBody = "the answer's body";

void serve_bytes(httplib::Response& res, std::size_t n, bool chunked, bool sized) {
    auto provide = [n](std::size_t offset, httplib::DataSink& sink) {
        const std::string piece(std::min<std::size_t>(4096, n - offset), 'x');
        sink.write(piece.data(), piece.size());
        if (offset + piece.size() == n) sink.done();
        return true;
    };
    if (sized) {
        res.set_content_provider(n, "application/octet-stream",
                                 [n](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     const std::string piece(std::min<std::size_t>(4096, n - offset), 'x');
                                     sink.write(piece.data(), piece.size());
                                     return true;
                                 });
    } else if (chunked) {
        res.set_chunked_content_provider("application/octet-stream", provide);
    } else {
        res.set_content_provider("application/octet-stream", provide);
    }
}

class CurlTransport : public ::testing::Test {
protected:
    void SetUp() override {
        auto& r = server.routes();
        r.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content(std::string(kAnswerBody), "text/plain");
        });
        // A chain of redirects, with every redirecting status in turn.
        r.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int left = std::stoi(req.matches[1]);
            static constexpr int statuses[] = {301, 302, 303, 307, 308};
            if (left > 0) {
                res.set_redirect("/redirect/" + std::to_string(left - 1), statuses[left % 5]);
            } else {
                res.set_content("arrived", "text/plain");
            }
        });
        r.Get("/redirect-to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/hostname");
        });
        r.Get(R"(/(sized|chunked|unsized)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            serve_bytes(res, std::stoul(req.matches[2]), req.matches[1] == "chunked", req.matches[1] == "sized");
        });
        r.Get("/stall-head", [this](const httplib::Request&, httplib::Response& res) {
            ++stalls;
            server.stall();
            res.set_content("late", "text/plain");
        });
        r.Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write("abc", 3);
                    return true;
                }
                ++stalls;
                server.stall();
                sink.done();
                return true;
            });
        });
        // Without a length the end of the body is the end of the connection,
        // which the server library closes only once no further request may come.
        r.set_keep_alive_max_count(1);
        server.start();
    }

    HttpResult get(const std::string& path, long max_redirects = 10, std::size_t max_body = 1 << 20) {
        return transport.get(HttpRequest{server.url(path), {}, max_redirects, max_body});
    }

    static std::string text(const HttpResponse& r) { return std::string(r.body.begin(), r.body.end()); }

    LoopbackServer server;
    // Answers that have reached their stall, the head and first chunk sent.
    std::atomic<int> stalls{0};
    // A stalled answer is cut after one second without a byte.
    CurlHttpTransport transport{CurlHttpTransportSettings{std::chrono::seconds(5), 1, std::chrono::seconds(1)}};
};

TEST_F(CurlTransport, SuccessStatusesCarryTheirBody) {
    for (int status : {200, 201, 206, 299}) {
        auto r = get("/status/" + std::to_string(status));
        ASSERT_TRUE(r) << status << ": " << r.error().message;
        EXPECT_EQ(r->status, status);
        EXPECT_EQ(text(*r), kAnswerBody) << status;
    }
    auto no_content = get("/status/204");
    ASSERT_TRUE(no_content);
    EXPECT_EQ(no_content->status, 204);
    EXPECT_TRUE(no_content->body.empty());
}

TEST_F(CurlTransport, OtherStatusesComeBackWithoutTheirBody) {
    for (int status : {300, 304, 400, 404, 500, 503}) {
        auto r = get("/status/" + std::to_string(status));
        ASSERT_TRUE(r) << status << ": " << r.error().message;
        EXPECT_EQ(r->status, status);
        EXPECT_TRUE(r->body.empty()) << status;
    }
}

TEST_F(CurlTransport, TenRedirectsAreFollowedNotEleven) {
    auto ten = get("/redirect/10");
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(ten->status, 200);
    EXPECT_EQ(text(*ten), "arrived");

    auto eleven = get("/redirect/11");
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().stage, HttpFailureStage::request);
}

TEST_F(CurlTransport, RedirectsOnlyToHttpOrHttps) {
    auto r = get("/redirect-to-file");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, HttpFailureStage::request);
}

TEST_F(CurlTransport, OnlyHttpAndHttpsAreFetched) {
    auto r = transport.get(HttpRequest{"file:///etc/hostname", {}, 10, 1 << 20});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, HttpFailureStage::request);
}

// Without the cut these would wait for the server's release, and succeed.
TEST_F(CurlTransport, StalledHeadIsCut) {
    auto head = get("/stall-head");
    ASSERT_FALSE(head) << "status " << head->status;
    EXPECT_EQ(head.error().stage, HttpFailureStage::request);
}

TEST_F(CurlTransport, StalledBodyIsCut) {
    auto body = get("/stall-body");
    ASSERT_FALSE(body) << "status " << body->status;
    EXPECT_EQ(body.error().stage, HttpFailureStage::body);
}

TEST_F(CurlTransport, BodyUpToTheCapWhateverTheFraming) {
    for (const char* framing : {"sized", "chunked", "unsized"}) {
        const std::string base = std::string("/") + framing + "/";
        auto at_cap = get(base + "100000", 10, 100000);
        ASSERT_TRUE(at_cap) << framing << ": " << at_cap.error().message;
        EXPECT_EQ(at_cap->body.size(), 100000u) << framing;

        auto over = get(base + "100001", 10, 100000);
        ASSERT_FALSE(over) << framing;
        EXPECT_EQ(over.error().stage, HttpFailureStage::body) << framing;
        EXPECT_NE(over.error().message.find("larger than 100000"), std::string::npos) << over.error().message;
    }
}

// Waits until every connection to `port` has had what arrived on it read by
// its client (the receive queues of the loopback's open connections are empty).
bool wait_until_read(int port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);  // the heading
        int open = 0;
        int unread = 0;
        while (std::getline(table, line)) {
            // "sl local_address rem_address st tx_queue:rx_queue ...", in hex.
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            const auto colon = remote.find(':');
            if (colon == std::string::npos || state != "01") continue;
            if (std::stoi(remote.substr(colon + 1), nullptr, 16) != port) continue;
            ++open;
            if (std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) != 0) ++unread;
        }
        if (open > 0 && unread == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The application's end stops a request wherever it stands, even one over
// which nothing arrives: no cut by the low-speed rule decides here. The stop
// comes once the server has answered as far as it will and the client has read
// it, so the transfer waits in its poll: a stop that does not wake that wait
// lands only when the poll times out, which libcurl shortens to its own 200 ms
// here, still past the bound.
TEST_F(CurlTransport, AStopRequestEndsTheRequestAtOnce) {
    struct Case {
        const char* path;
        bool stopped_before;
        HttpFailureStage stage;
    };
    const Case cases[] = {
        {"/stall-head", false, HttpFailureStage::request},
        {"/stall-body", false, HttpFailureStage::body},
        {"/status/200", true, HttpFailureStage::request},
    };
    // The wake-up takes a millisecond or two, and this is half libcurl's
    // shortest wait. A loaded machine can hold either thread back for longer
    // than that in one round, but not in each of several: the fastest round
    // counts. A stop that did not wake the wait would lose every round.
    constexpr auto kBound = 100ms;
    // Each round leaves a server thread stalled until the end: few rounds.
    constexpr int kRounds = 3;
    CurlHttpTransport patient{CurlHttpTransportSettings{std::chrono::seconds(30), 1, std::chrono::seconds(60)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto fastest = std::chrono::steady_clock::duration::max();
        for (int round = 0; round < kRounds && fastest >= kBound; ++round) {
            std::stop_source stop;
            if (c.stopped_before) stop.request_stop();
            const int stalls_before = stalls;
            auto result = std::async(std::launch::async, [&] {
                return patient.get(HttpRequest{server.url(c.path), {}, 10, 1 << 20, false, stop.get_token()});
            });
            // A failed assertion still ends the request before the future waits for it.
            struct StopOnExit {
                std::stop_source& source;
                ~StopOnExit() { source.request_stop(); }
            } stop_on_exit{stop};
            if (!c.stopped_before) {
                for (int i = 0; i < 10000 && stalls == stalls_before; ++i) std::this_thread::sleep_for(1ms);
                ASSERT_GT(stalls, stalls_before) << "the server never reached its stall";
                ASSERT_TRUE(wait_until_read(server.port(), 10s)) << "the client did not read the answer";
            }
            std::chrono::steady_clock::duration took{};
            ASSERT_NO_FATAL_FAILURE(expect_stop_ends_request(stop, result, c.stage, took));
            fastest = std::min(fastest, took);
        }
        EXPECT_LT(fastest, kBound) << "the fastest of " << kRounds << " stops took "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(fastest).count() << " ms";
    }
}

TEST_F(CurlTransport, ConnectionRefused) {
    LoopbackServer closed;
    closed.start();
    const std::string url = closed.url("/x");
    closed.routes().stop();
    auto r = transport.get(HttpRequest{url, {}, 10, 1 << 20});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, HttpFailureStage::request);
}

// An https loopback server with the fixtures' self-signed certificate.
class CurlTransportTls : public ::testing::Test {
protected:
    void SetUp() override {
        auto tls = std::make_unique<httplib::SSLServer>((fixtures + "/loopback-cert.pem").c_str(),
                                                        (fixtures + "/loopback-key.pem").c_str());
        ASSERT_TRUE(tls->is_valid());
        tls->Get("/updater.json",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
        server.emplace(std::move(tls), "https");
        server->start();
    }

    HttpRequest request() const { return HttpRequest{server->url("/updater.json"), {}, 10, 1 << 20}; }

    const std::string fixtures = ORVANE_UPDATER_FIXTURES;
    std::optional<LoopbackServer> server;
};

TEST_F(CurlTransportTls, UntrustedCertificateIsRefused) {
    auto r = CurlHttpTransport().get(request());
    ASSERT_FALSE(r) << "a self-signed certificate was trusted";
    EXPECT_EQ(r.error().stage, HttpFailureStage::request);
}

TEST_F(CurlTransportTls, ATestBuildsTrustedCertificateIsAcceptedAndAMissingOneIsAnError) {
    CurlHttpTransportSettings trusting;
    trusting.extra_trusted_cert_file = fixtures + "/loopback-cert.pem";
    auto r = CurlHttpTransport(trusting).get(request());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);

    CurlHttpTransportSettings missing;
    missing.extra_trusted_cert_file = fixtures + "/no-such-cert.pem";
    auto m = CurlHttpTransport(missing).get(request());
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().stage, HttpFailureStage::setup);
    EXPECT_NE(m.error().message.find("no-such-cert.pem"), std::string::npos) << m.error().message;
}

}  // namespace
}  // namespace orvane
