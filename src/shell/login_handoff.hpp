#pragma once

// The sign-in hand-off: the identity provider's login runs in the system
// browser, and its deep link brings a one-time code back to the main window,
// whose web view holds the verifier cookie that goes with it.

#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app_shell.hpp"
#include "platform/codec/cookie.hpp"
#include "platform/monotonic_clock.hpp"
#include "platform/url/url.hpp"

namespace orvane {

// When the latest hand-off started; a deep link is accepted only within
// kLoginHandoffWindow of it. Set by every start, never cleared.
struct LoginHandoffState {
    std::mutex mutex;
    std::optional<MonotonicClock::time_point> started_at;
};

inline constexpr std::string_view kVerifierCookieName = "__Host-orvane-app-verifier";
inline constexpr std::chrono::seconds kLoginHandoffWindow{600};

// The challenge sent to the browser for a verifier: Base64url (no padding) of
// the SHA-256 of the verifier's text.
std::string login_challenge(std::string_view verifier);

// Starts a hand-off with `provider` ("microsoft", "google" or "passkey"):
// verifier cookie and waiting page in the main window (from a worker thread),
// login page in the system browser. Called by the navigation policy on the
// event loop, which refuses the navigation whatever happens here.
void start_login_handoff(const AppHandle& app, std::string_view provider);

// The hand-off's worker: the cookie first, then, only if it could be placed,
// the waiting page.
void start_login_worker(ShellWindow main, CookieRecord cookie, Url waiting_url);

// The listener of "deep-link://new-url": `payload` is a JSON array of URL
// texts; each acceptable sign-in link sends the main window to the redeem route.
void handle_auth_deep_link(const AppHandle& app, const nlohmann::json& payload);

}  // namespace orvane
