#include "shell/login_handoff.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/codec/base64_url.hpp"
#include "platform/codec/random_source.hpp"
#include "platform/codec/sha256_digest.hpp"
#include "platform/services/external_opener.hpp"
#include "shell/append_query_pairs.hpp"
#include "shell/main_window_label.hpp"
#include "shell/route_url.hpp"

namespace orvane {
namespace {

constexpr std::string_view kRedeemRoute = "/api/auth/app-handoff/redeem";
constexpr std::size_t kCodeLength = 32;

std::string make_verifier() {
    // Takes 32 bytes from the OS random source. Base64url without padding turns them into a
    // 43-character verifier.
    std::array<std::uint8_t, 32> bytes{};
    os_random_bytes(bytes.data(), bytes.size());
    return base64url_encode(bytes);
}

Url with_pairs(std::string_view route, std::vector<FormPair> pairs) {
    return append_query_pairs(route_url(route), pairs);
}

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The code of a sign-in link, or nullopt when the link is not one.
std::optional<std::string> auth_code(const Url& url) {
    if (url.scheme() != "orvane" || !url.has_host() || url.host() != "auth") return std::nullopt;
    for (auto& [name, value] : form_urlencoded_parse(url.query().value_or(""))) {
        if (name != "code") continue;
        // The first pair named "code" decides; later ones are never looked at.
        if (value.size() != kCodeLength) return std::nullopt;
        // A code of any other length, or one holding a character outside A-Z, a-z and 0-9, makes
        // the whole link yield nullopt.
        for (char c : value) {
            if (!is_ascii_alnum(c)) return std::nullopt;
        }
        return std::move(value);
    }
    return std::nullopt;
}

// Prints the error, then ends the process with status 101 through _Exit, so no destructors or
// atexit handlers run.
[[noreturn]] void worker_start_failed(const Error& e) {
    std::fprintf(stderr, "orvane: cannot start the sign-in worker thread: %s\n", e.message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace

std::string login_challenge(std::string_view verifier) { return base64url_encode(sha256_digest(verifier)); }

void start_login_handoff(const AppHandle& app, std::string_view provider) {
    std::string verifier = make_verifier();

    auto state = app.state<LoginHandoffState>();
    auto main = app.get_window(kMainWindowLabel);
    // Without the state or a main window nothing is started, and the browser is not opened either.
    if (!state || !main) return;

    Url origin = route_url("/");
    // The cookie's Domain is taken from the route's host, so a route URL with no host ends the
    // hand-off here.
    if (!origin.has_host() || origin.host().empty()) return;

    // Max-Age equals kLoginHandoffWindow (600 s), so the cookie lapses at the same moment deep
    // links stop being accepted.
    std::string text = std::string(kVerifierCookieName) + "=" + verifier + "; Domain=" + std::string(origin.host()) +
                       "; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=" +
                       std::to_string(kLoginHandoffWindow.count());
    auto cookie = parse_cookie(text);
    if (!cookie) return;

    {
        std::lock_guard lock(state->mutex);
        // The start is stamped before the worker starts and before the browser opens, so a link
        // returning from this login is measured against this start.
        state->started_at = app.now();
    }

    // Only the browser URL carries the challenge. The waiting URL, loaded in the main window,
    // carries attente=1 instead.
    Url browser_url = with_pairs(kLoginRoute, {{"provider", std::string(provider)}, {"challenge", login_challenge(verifier)}});
    Url waiting_url = with_pairs(kLoginRoute, {{"provider", std::string(provider)}, {"attente", "1"}});

    // The cookie and the waiting page are handed to a worker thread; if the thread cannot be
    // started, worker_start_failed ends the process.
    auto started = app.spawn_thread([main = *main, cookie = std::move(*cookie), waiting_url = std::move(waiting_url)] {
        start_login_worker(main, cookie, waiting_url);
    });
    if (!started) worker_start_failed(started.error());

    // When no opener service exists, the browser step is skipped, and the result of open_url is
    // ignored.
    if (auto opener = app.service<ExternalOpener>()) (void)opener->open_url(browser_url.href());
}

void start_login_worker(ShellWindow main, CookieRecord cookie, Url waiting_url) {
    // From this thread both calls are queued to the event loop in this order,
    // so they run after the navigation handler has refused the navigation.
    if (!main.set_cookie(std::move(cookie))) return;
    (void)main.navigate(waiting_url);
}

void handle_auth_deep_link(const AppHandle& app, const nlohmann::json& payload) {
    // A payload that is not a list of URLs is ignored whole.
    if (!payload.is_array()) return;
    std::vector<Url> urls;
    for (const auto& item : payload) {
        if (!item.is_string()) return;
        auto url = Url::parse(item.get_ref<const std::string&>());
        if (!url) return;
        urls.push_back(std::move(*url));
    }

    // Each link that passes is handled on its own, so several valid links in one payload each
    // navigate the main window.
    for (const auto& url : urls) {
        auto code = auth_code(url);
        if (!code) continue;

        auto state = app.state<LoginHandoffState>();
        if (!state) continue;
        std::optional<MonotonicClock::time_point> started_at;
        {
            std::lock_guard lock(state->mutex);
            started_at = state->started_at;
        }
        // For example, a link arriving 601 s after the start falls past the 600 s window and is
        // skipped. If no start was ever recorded, started_at is empty and the link is skipped too.
        if (!started_at || app.now() - *started_at > kLoginHandoffWindow) continue;

        Url redeem = with_pairs(kRedeemRoute, {{"code", std::move(*code)}, {"source", "desktop"}});
        // After navigating to the redeem route, the main window is restored, shown and focused.
        // The result of each of these calls is ignored.
        auto main = app.get_window(kMainWindowLabel);
        if (!main) continue;
        (void)main->navigate(redeem);
        (void)main->unminimize();
        (void)main->show();
        (void)main->set_focus();
    }
}

}  // namespace orvane
