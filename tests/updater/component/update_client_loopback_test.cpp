// The update client over the real HTTP transport, against a loopback server.

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>

#include "loopback_server.hpp"
#include "minisign_tool.hpp"
#include "updater/component/curl_http_transport.hpp"
#include "updater/component/update_client.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;

// Fixture that serves one signed package and its manifest from a loopback HTTP server, and builds
// clients on the real curl transport. The key, package and signature are made once for the suite,
// while the server, its routes and the manifest are rebuilt for each test.
class UpdateClientLoopback : public ::testing::Test {
protected:
    // sodium_init must succeed before randombytes_buf fills the package. The package is 300 KiB
    // plus one byte, so its size is not a multiple of the 8192-byte chunks used by the chunked
    // route.
    static void SetUpTestSuite() {
        ASSERT_GE(sodium_init(), 0);
        dir = std::make_unique<TempDir>();
        key = make_minisign_key(dir->path(), "release");
        package.resize(300 * 1024 + 1);
        randombytes_buf(package.data(), package.size());
        write_file(dir->path() / "orvane-setup.exe", package);
        // This is a prehashed signature whose trusted comment carries version:1.4.0, the same
        // version the manifest announces.
        signature = base64(minisign_sign(key, dir->path() / "orvane-setup.exe", MinisignFormat::prehashed,
                                         "timestamp:1700000000\tversion:1.4.0"));
    }
    static void TearDownTestSuite() { dir.reset(); }

    void SetUp() override {
        auto& r = server.routes();
        // The handler reads the manifest member when each request arrives, so it serves the value
        // assigned after start(). It records headers so tests can compare the exact set that
        // arrived.
        r.Get("/updater.json", [this](const httplib::Request& req, httplib::Response& res) {
            server.record(req);
            res.set_content(manifest, "text/plain");  // read as JSON whatever its type
        });
        r.Get("/orvane-setup.exe", [this](const httplib::Request& req, httplib::Response& res) {
            server.record(req);
            res.set_content(reinterpret_cast<const char*>(package.data()), package.size(), "application/octet-stream");
        });
        // The body comes from a chunked content provider, so there is no Content-Length. This
        // route records nothing, and the lambda captures nothing because package is static.
        r.Get("/chunked/orvane-setup.exe", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
                // Each call writes at most 8192 bytes from offset. For 307201 bytes that is 37
                // full chunks and then 4097 bytes, and done() is called once offset + n reaches
                // the size.
                const std::size_t n = std::min<std::size_t>(8192, package.size() - offset);
                sink.write(reinterpret_cast<const char*>(package.data()) + offset, n);
                if (offset + n == package.size()) sink.done();
                return true;
            });
        });
        // /hop/N redirects to /hop/N-1, and /hop/1 redirects to the package, so /hop/N costs
        // exactly N redirects. For example, /hop/10 passes through /hop/9 down to /hop/1 before
        // reaching the package.
        r.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int left = std::stoi(req.matches[1]);
            res.set_redirect(left > 1 ? "/hop/" + std::to_string(left - 1) : "/orvane-setup.exe");
        });
        // The status is taken from the path, and the body is plain text rather than the package.
        r.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("not a package", "text/plain");
        });
        // The body is one byte over kManifestSizeLimit, so it exceeds the client's manifest limit
        // by the smallest possible amount.
        r.Get("/huge.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(kManifestSizeLimit + 1, ' '), "application/json");
        });
        // The port is only known after start(), so the manifest and its package URL are built
        // afterwards.
        server.start();
        manifest = manifest_for(server.url("/orvane-setup.exe"));
    }

    // The version carries a leading "v", and two platform keys point at the same URL and
    // signature.
    std::string manifest_for(const std::string& url) const {
        return nlohmann::json{{"version", "v1.4.0"},
                              {"notes", "Nouveautés"},
                              {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", signature}}},
                                             {"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
            .dump();
    }

    // The client has a single endpoint on this server. The current version 1.2.3 is older than the
    // manifest's 1.4.0. Plain http must be allowed because the loopback server does not use TLS.
    UpdateClient client(const std::string& path = "/updater.json") {
        UpdateClientSettings settings;
        settings.endpoints = {server.url(path)};
        settings.pubkey = key.pubkey_setting();
        settings.current_version = *parse_semver("1.2.3");
        settings.allow_plain_http_endpoints_for_tests = true;
        auto c = UpdateClient::create(settings, std::make_shared<CurlHttpTransport>());
        EXPECT_TRUE(c) << c.error().message;
        return std::move(*c);
    }

    // This skips check() so that download can be pointed at any route while keeping the suite's
    // signature and key.
    UpdateDescriptor descriptor_for(const std::string& path) {
        UpdateDescriptor u;
        u.version = "1.4.0";
        u.download_url = server.url(path);
        u.signature = signature;
        u.pubkey = key.pubkey_setting();
        return u;
    }

    // These static members are shared by every test and set in SetUpTestSuite.
    static inline std::unique_ptr<TempDir> dir;
    static inline MinisignKey key;
    static inline std::vector<std::uint8_t> package;
    static inline std::string signature;
    LoopbackServer server;
    std::string manifest;
};

TEST_F(UpdateClientLoopback, CheckDownloadAndVerifyAgain) {
    UpdateClient c = client();
    auto update = c.check();
    // The outer result reports that the check succeeded, and the inner optional reports that an
    // update exists.
    ASSERT_TRUE(update && *update) << (update ? "no update" : update.error().message);
    EXPECT_EQ((*update)->version, "1.4.0");
    // The non-ASCII notes must arrive unchanged through the real transport.
    EXPECT_EQ((*update)->notes, std::optional<std::string>("Nouveautés"));

    auto bytes = c.download(**update);  // a plain http package URL is fetched; the signature decides
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, package);
    EXPECT_TRUE(UpdateClient::verify(*bytes, **update));
}

TEST_F(UpdateClientLoopback, ServerSeesOnlyTheNamedHeaders) {
    UpdateClient c = client();
    auto update = c.check();
    ASSERT_TRUE(update && *update);
    ASSERT_TRUE(c.download(**update));

    // The expected Host value is host:port, found by stripping the scheme from the server's base
    // URL.
    const std::string host = server.url("").substr(std::string("http://").size());
    const std::string agent(kUpdaterUserAgent);
    // The whole header list is compared, so any extra header sent by curl would fail the test.
    EXPECT_EQ(server.recorded("/updater.json"),
              (LoopbackServer::Headers{{"Accept", "application/json"}, {"Host", host}, {"User-Agent", agent}}));
    EXPECT_EQ(server.recorded("/orvane-setup.exe"),
              (LoopbackServer::Headers{{"Accept", "application/octet-stream"}, {"Host", host}, {"User-Agent", agent}}));
}

// /hop/11 needs eleven redirects, one more than /hop/10, which succeeds.
TEST_F(UpdateClientLoopback, DownloadFollowsTenRedirectsNotEleven) {
    UpdateClient c = client();
    auto ten = c.download(descriptor_for("/hop/10"));
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(*ten, package);
    EXPECT_FALSE(c.download(descriptor_for("/hop/11")));
}

TEST_F(UpdateClientLoopback, DownloadWithoutContentLength) {
    auto bytes = client().download(descriptor_for("/chunked/orvane-setup.exe"));
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, package);
}

TEST_F(UpdateClientLoopback, DownloadStatusOutsideSuccess) {
    auto bytes = client().download(descriptor_for("/status/404"));
    ASSERT_FALSE(bytes);
    // The message must name both the status code and its reason phrase.
    EXPECT_NE(bytes.error().message.find("404 Not Found"), std::string::npos) << bytes.error().message;
}

TEST_F(UpdateClientLoopback, OversizedManifestEndsTheCheck) {
    auto update = client("/huge.json").check();
    ASSERT_FALSE(update);
    EXPECT_NE(update.error().message.find("larger than"), std::string::npos) << update.error().message;
}

TEST_F(UpdateClientLoopback, StatusOutsideSuccessFromTheOnlyEndpoint) {
    auto update = client("/status/404").check();
    ASSERT_FALSE(update);
    // With only one endpoint, a 404 surfaces as the general manifest failure rather than the
    // status.
    EXPECT_NE(update.error().message.find("no valid update manifest"), std::string::npos);
}

// libcurl would guess http for these and send the request (with "mailto:u"
// as credentials for the second): the address must say http or https.
TEST_F(UpdateClientLoopback, ADownloadAddressThatIsNotHttpOrHttpsIsNeverAskedFor) {
    // The address is split at the first colon to get the port for the "localhost:" form.
    const std::string host_port = server.url("").substr(std::string("http://").size());
    const std::string port = host_port.substr(host_port.find(':') + 1);
    for (const std::string& url : {"localhost:" + port + "/orvane-setup.exe",
                                   "mailto:u@" + host_port + "/orvane-setup.exe",
                                   host_port + "/orvane-setup.exe",
                                   "//" + host_port + "/orvane-setup.exe"}) {
        UpdateDescriptor u = descriptor_for("/orvane-setup.exe");
        u.download_url = url;
        auto bytes = client().download(u);
        ASSERT_FALSE(bytes) << url;
        EXPECT_NE(bytes.error().message.find("not an http or https address"), std::string::npos)
            << url << ": " << bytes.error().message;
        // Only the package route records requests, so an empty record shows that no URL reached
        // the server.
        EXPECT_TRUE(server.recorded("/orvane-setup.exe").empty()) << url << " reached the server";
    }
}

TEST_F(UpdateClientLoopback, AnHttpsCheckIsNotRedirectedToPlainHttp) {
    const std::string fixtures = ORVANE_UPDATER_FIXTURES;
    auto tls_routes = std::make_unique<httplib::SSLServer>((fixtures + "/loopback-cert.pem").c_str(),
                                                           (fixtures + "/loopback-key.pem").c_str());
    ASSERT_TRUE(tls_routes->is_valid());
    const std::string plain = server.url("/updater.json");
    // /to-plain.json redirects to the plain http server, while /to-tls.json redirects within the
    // https server.
    tls_routes->Get("/to-plain.json", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain); });
    tls_routes->Get("/to-tls.json", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/manifest.json"); });
    tls_routes->Get("/manifest.json", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(manifest, "application/json");
    });
    LoopbackServer tls(std::move(tls_routes), "https");
    tls.start();
    // This client has no plain-http allowance, and its transport trusts the fixture certificate
    // through ca_file.
    auto check = [&](const std::string& path) {
        UpdateClientSettings settings;
        settings.endpoints = {tls.url(path)};
        settings.pubkey = key.pubkey_setting();
        settings.current_version = *parse_semver("1.2.3");
        CurlHttpTransportSettings trust;
        trust.ca_file = fixtures + "/loopback-cert.pem";
        auto c = UpdateClient::create(settings, std::make_shared<CurlHttpTransport>(trust));
        EXPECT_TRUE(c) << c.error().message;
        return c->check();
    };
    // The same-server https redirect succeeds, which shows that the downgrade below fails only
    // because of the scheme change.
    auto kept = check("/to-tls.json");
    ASSERT_TRUE(kept && *kept) << (kept ? "no update" : kept.error().message);
    auto downgraded = check("/to-plain.json");
    EXPECT_FALSE(downgraded) << "an https check took its answer from " << plain;
    // The plain server never saw a manifest request, so the redirect to it was not followed.
    EXPECT_TRUE(server.recorded("/updater.json").empty());
}

}  // namespace
}  // namespace orvane
