// The sign-in hand-off on the real client against an https loopback
// workspace: the dashboard asks for a Google sign-in, the system browser (a
// fake handler of https links) gets the login page with its challenge, and a
// second launch with the deep link sends the main window to the redeem route
// with the verifier cookie.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <string>

#include "e2e_support.hpp"

namespace orvane::e2e {
namespace {

// Drives one sign-in round trip against an https loopback server that answers the health,
// dashboard, sign-in and redeem routes, while a fake browser script logs each link it is handed.
// The client is launched three times with the same temporary home. The first launch must push the
// Google link out to that log rather than load it. The second carries a 31-character code and must
// cause no redeem request. The third carries the 32-character code and must bring one, whose
// verifier cookie must hash back to the challenge read from the log.
const std::filesystem::path kOutput = std::filesystem::path(ORVANE_TEST_OUTPUT_DIR) / "e2e-login";
constexpr int kPort = ORVANE_E2E_HTTPS_WORKSPACE_PORT;
const std::string kOrigin = "https://127.0.0.1:" + std::to_string(kPort);
const std::string kCookieName = "__Host-orvane-app-verifier";

// The dashboard asks for a Google sign-in as soon as it has loaded.
const char* kDashboard = R"HTML(<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>Le fil du cabinet</title></head>
<body><h1>Le fil du cabinet</h1><script>
addEventListener('load', () => { location.href = '/connexion-app?lancer=google'; });
</script></body></html>)HTML";

const char* kPage = R"HTML(<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>Connexion</title></head>
<body><p>Connexion en cours…</p></body></html>)HTML";

// Base64url without padding of SHA-256, by OpenSSL.
std::string s256(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // EVP_EncodeBlock writes 44 characters plus a terminating NUL here, well within the 64 bytes.
    unsigned char b64[64] = {};
    // The 32 digest bytes become 44 Base64 characters ending in one '='; after the URL-safe swaps
    // and the stripped padding, the result is 43 characters, the length checked for both challenge
    // and verifier.
    int n = EVP_EncodeBlock(b64, digest, sizeof digest);
    std::string out(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

// Returns the value of the first `name=` pair in a Cookie header, or an empty string when none
// matches; e.g. "a=1; x=yz" with name "x" gives "yz". Spaces before a pair are skipped, but a
// value keeps everything up to the next ';'.
std::string cookie_value(const std::string& header, const std::string& name) {
    std::size_t pos = 0;
    while (pos < header.size()) {
        while (pos < header.size() && header[pos] == ' ') ++pos;
        auto semi = header.find(';', pos);
        std::string pair = header.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
        if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
        if (semi == std::string::npos) break;
        pos = semi + 1;
    }
    return {};
}

// The system browser: a handler of https links that writes each address it
// is given to a file, made the default through mimeapps.list.
std::filesystem::path install_fake_browser(const TempHome& home) {
    auto opened = home.root / "browser.txt";
    auto script = home.root / "browser.sh";
    // The script appends its first argument, the link it was asked to open, as one line to the log
    // returned below.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    // owner_all sets the execute bit; without it the desktop entry's Exec could not run the
    // script.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home.root / "data" / "applications");
    std::ofstream(home.root / "data" / "applications" / "fake-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Navigateur de test\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    // The mimeapps.list entries make the fake entry the default for http and https links under
    // this home.
    std::ofstream(home.root / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
           "x-scheme-handler/http=fake-browser.desktop\n";
    return opened;
}

// Rereads the file from the start every 100 ms and returns its first line once it is non-empty, or
// nullopt after `limit`; later lines are never read, so only the first link opened is seen.
std::optional<std::string> wait_for_line(const std::filesystem::path& file, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        std::string line;
        if (std::getline(in, line) && !line.empty()) return line;
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

void serve_https_workspace(Workspace& ws) {
    auto& s = ws.server();
    s.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"status":"ok"})", "application/json");
    });
    s.Get("/dashboard", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kDashboard, "text/html; charset=utf-8");
    });
    // The sign-in and redeem routes return the same static page; the test only inspects the
    // requests they receive.
    for (const char* path : {"/connexion-app", "/api/auth/app-handoff/redeem"}) {
        s.Get(path, [](const httplib::Request&, httplib::Response& res) { res.set_content(kPage, "text/html; charset=utf-8"); });
    }
}

TEST(E2eLogin, GoogleSignInThroughTheSystemBrowserAndBackByDeepLink) {
    std::filesystem::create_directories(kOutput);
    TempHome home;
    auto browser = install_fake_browser(home);
    // The workspace serves TLS with the test certificate, so the client has to reach it over https
    // at kOrigin.
    Workspace ws(kPort, std::make_unique<httplib::SSLServer>(ORVANE_E2E_TLS_CERT, ORVANE_E2E_TLS_KEY));
    serve_https_workspace(ws);
    ASSERT_TRUE(ws.start());

    ClientProcess client(ORVANE_E2E_CLIENT, {}, home.env(), kOutput / "client.stderr");
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(ws.wait_for_path("/dashboard", 60s)) << "the start page did not reach the https workspace";

    // The dashboard's link is refused in the program and handed off.
    auto login = wait_for_line(browser, 30s);
    ASSERT_TRUE(login) << "the system browser was not asked to open anything";
    const std::string prefix = kOrigin + "/connexion-app?provider=google&challenge=";
    ASSERT_TRUE(login->starts_with(prefix)) << *login;
    const std::string challenge = login->substr(prefix.size());
    // 43 is the length s256 yields, so the challenge has the shape of a Base64url SHA-256 digest.
    EXPECT_EQ(challenge.size(), 43u) << challenge;

    auto waiting = ws.wait_for([](const Seen& s) { return s.path == "/connexion-app" && s.params.contains("attente"); }, 30s);
    ASSERT_TRUE(waiting) << "the main window did not reach the waiting page";
    using Params = std::multimap<std::string, std::string>;
    // The waiting page must carry exactly attente=1 and provider=google; any extra or repeated
    // parameter fails the multimap comparison.
    EXPECT_EQ(waiting->params, (Params{{"attente", "1"}, {"provider", "google"}}));
    for (const auto& s : ws.seen()) {
        // No request for the sign-in route with lancer may appear at all, which shows the
        // dashboard's redirect was never loaded in the program.
        EXPECT_FALSE(s.path == "/connexion-app" && s.params.contains("lancer"))
            << "the sign-in link was loaded in the program: " << s.target;
    }

    // A code one character short is skipped: no redeem request follows.
    const std::string code = "Zx9Yw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe";
    // substr(1) drops the first character, leaving 31 of the code's 32.
    ClientProcess short_link(ORVANE_E2E_CLIENT, {"orvane://auth?code=" + code.substr(1)}, home.env(),
                             kOutput / "short-link.stderr");
    ASSERT_TRUE(short_link.started());
    EXPECT_EQ(short_link.wait_exit(30s), 0);
    // A short 3 s wait is enough for this negative check because the launch has already exited.
    EXPECT_FALSE(ws.wait_for_path("/api/auth/app-handoff/redeem", 3s)) << "a 31-character code was redeemed";

    ClientProcess link(ORVANE_E2E_CLIENT, {"orvane://auth?code=" + code}, home.env(), kOutput / "link.stderr");
    ASSERT_TRUE(link.started());
    EXPECT_EQ(link.wait_exit(30s), 0);
    auto redeem = ws.wait_for_path("/api/auth/app-handoff/redeem", 30s);
    ASSERT_TRUE(redeem) << "the deep link did not reach the redeem route";
    EXPECT_EQ(redeem->params, (Params{{"code", code}, {"source", "desktop"}}));
    // The verifier arrives only in the Cookie header under the __Host- name, not in the query
    // parameters checked above.
    const std::string verifier = cookie_value(redeem->cookie, kCookieName);
    ASSERT_EQ(verifier.size(), 43u) << "Cookie: " << redeem->cookie;
    // Hashing the verifier must reproduce the challenge from the browser link, tying this redeem
    // request to the sign-in started by the first launch.
    EXPECT_EQ(s256(verifier), challenge);
    // Neither deep-link launch may have ended the first client.
    EXPECT_TRUE(client.running());
}

}  // namespace
}  // namespace orvane::e2e
