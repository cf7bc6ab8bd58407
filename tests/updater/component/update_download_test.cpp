/*
 * These tests check UpdateClient::download and verify against a fake transport that returns
 * scripted answers. The download helper registers one answer for the package URL, creates a client
 * on the shared fake, and downloads with a descriptor carrying the given signature. The fake keeps
 * the requests it received, so tests can inspect headers and limits afterwards. A random package
 * and an empty file are signed once per suite with a fresh key, using two signature formats.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>

#include "fake_http_transport.hpp"
#include "minisign_tool.hpp"
#include "updater/component/update_client.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;

// This URL is both the key for the fake's answer and the descriptor's download URL.
constexpr const char* kPackageUrl = "https://dl.example/orvane-setup.exe";

class UpdateDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_GE(sodium_init(), 0);
        dir = std::make_unique<TempDir>();
        key = make_minisign_key(dir->path(), "release");
        package.resize(10000);
        randombytes_buf(package.data(), package.size());
        write_file(dir->path() / "pkg", package);
        // The package uses a prehashed signature and the empty file a legacy one, so both formats
        // are exercised.
        signature = base64(minisign_sign(key, dir->path() / "pkg", MinisignFormat::prehashed));
        write_file(dir->path() / "empty", std::string_view{});
        empty_signature = base64(minisign_sign(key, dir->path() / "empty", MinisignFormat::legacy));
    }
    static void TearDownTestSuite() { dir.reset(); }

    UpdateDescriptor descriptor(const std::string& sig) const {
        UpdateDescriptor u;
        u.version = "1.4.0";
        u.current_version = "1.2.3";
        u.target = "windows";
        u.download_url = kPackageUrl;
        u.signature = sig;
        u.pubkey = key.pubkey_setting();
        return u;
    }

    // Each call creates a new client on the same fake, so answers and recorded requests accumulate
    // across calls within one test.
    Result<std::vector<std::uint8_t>> download(HttpResult answer, const std::string& sig) {
        transport->answer(kPackageUrl, std::move(answer));
        UpdateClientSettings settings;
        settings.endpoints = {"https://updates.example/updater.json"};
        settings.pubkey = key.pubkey_setting();
        settings.current_version = *parse_semver("1.2.3");
        auto client = UpdateClient::create(settings, transport);
        EXPECT_TRUE(client);
        return client->download(descriptor(sig));
    }

    // The answer has no headers, only the status and the body.
    static HttpResult answer(int status, const std::vector<std::uint8_t>& body) {
        return HttpResponse{status, {}, body};
    }

    static inline std::unique_ptr<TempDir> dir;
    static inline MinisignKey key;
    static inline std::vector<std::uint8_t> package;
    static inline std::string signature, empty_signature;
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
};

TEST_F(UpdateDownload, AnySuccessStatusGivesTheVerifiedPackage) {
    // 201, 206 and 299 are accepted as well as 200, with 299 at the top edge of the 2xx range.
    for (int status : {200, 201, 206, 299}) {
        auto bytes = download(answer(status, package), signature);
        ASSERT_TRUE(bytes) << status << ": " << bytes.error().message;
        EXPECT_EQ(*bytes, package);
    }
    // An empty body is a package too, and its signature decides.
    auto empty = download(answer(204, {}), empty_signature);
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_TRUE(empty->empty());
    // The same empty 204 body fails with the package's signature, because the signature must match
    // the received bytes.
    EXPECT_FALSE(download(answer(204, {}), signature));
}

TEST_F(UpdateDownload, PartialBodyIsRefusedBySignature) {
    // The body is the first 5000 of the 10000 bytes, sent with a 206 status that is otherwise
    // accepted.
    std::vector<std::uint8_t> half(package.begin(), package.begin() + package.size() / 2);
    auto bytes = download(answer(206, half), signature);
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().message.find("signature"), std::string::npos) << bytes.error().message;
}

TEST_F(UpdateDownload, OtherStatusesFailNamingTheStatus) {
    // Known codes must include their reason phrase, while 418 and 199 need only the number. 199
    // sits just below the 2xx range.
    const std::pair<int, const char*> cases[] = {
        {304, "HTTP 304 Not Modified"}, {404, "HTTP 404 Not Found"}, {500, "HTTP 500 Internal Server Error"},
        {418, "HTTP 418"}, {199, "HTTP 199"}};
    for (const auto& [status, text] : cases) {
        auto bytes = download(answer(status, {}), signature);
        ASSERT_FALSE(bytes) << status;
        EXPECT_NE(bytes.error().message.find(text), std::string::npos) << bytes.error().message;
    }
}

TEST_F(UpdateDownload, TransportFailuresFail) {
    for (auto stage : {HttpFailureStage::setup, HttpFailureStage::request, HttpFailureStage::body}) {
        auto bytes = download(FakeHttpTransport::failure(stage, "connection reset"), signature);
        ASSERT_FALSE(bytes);
        // The transport's message must come through unchanged at every failure stage.
        EXPECT_EQ(bytes.error().message, "connection reset");
    }
}

TEST_F(UpdateDownload, RequestAsksForOctetStreamFollowingTenRedirects) {
    ASSERT_TRUE(download(answer(200, package), signature));
    auto requests = transport->requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequest& r = requests[0];
    EXPECT_EQ(r.url, kPackageUrl);
    // There must be exactly two headers, in the order Accept then User-Agent.
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0].name, "Accept");
    EXPECT_EQ(r.headers[0].value, "application/octet-stream");
    EXPECT_EQ(r.headers[1].name, "User-Agent");
    EXPECT_EQ(r.headers[1].value, kUpdaterUserAgent);
    EXPECT_EQ(r.max_redirects, 10);
    EXPECT_EQ(r.max_body_bytes, kPackageSizeLimit);
}

TEST_F(UpdateDownload, VerifyAgainBeforeInstalling) {
    auto u = descriptor(signature);
    EXPECT_TRUE(UpdateClient::verify(package, u));
    auto changed = package;
    // Flipping the lowest bit of the last byte is enough to make verification fail.
    changed.back() ^= 1;
    EXPECT_FALSE(UpdateClient::verify(changed, u));
    u.version = "1.4.1";  // no signed version in the default trusted comment
    EXPECT_TRUE(UpdateClient::verify(package, u));
}

}  // namespace
}  // namespace orvane
