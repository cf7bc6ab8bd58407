/*
 * Serves local pages from the page store. The request path becomes a store key, and a sequence of
 * fallback keys is tried. An HTML page gets fresh nonces in place of its placeholders, plus a
 * policy naming those nonces and the page's hashes. The configured policy text is parsed anew for
 * every response, so one page's additions never reach another. Any other file is returned as
 * octet-stream with no policy.
 */
#include "context/local_page_server.hpp"

#include <array>
#include <span>
#include <vector>

#include "context/content_security_policy.hpp"
#include "context/local_page_path.hpp"
#include "context/page_placeholders.hpp"
#include "platform/codec/random_source.hpp"

namespace orvane {
namespace {

// Replaces each occurrence of `placeholder` with its own fresh nonce and
// returns the nonces in order of occurrence.
std::vector<std::string> fill_nonces(std::string& text, std::string_view placeholder,
                                     LocalPageServer::NonceSource nonce_source) {
    std::vector<std::string> nonces;
    std::size_t at = text.find(placeholder);
    while (at != std::string::npos) {
        // Each nonce is the decimal text of one 64-bit value from the source.
        std::string nonce = std::to_string(nonce_source());
        text.replace(at, placeholder.size(), nonce);
        // The search resumes after the inserted nonce, so the nonce's own text is never scanned
        // again.
        at = text.find(placeholder, at + nonce.size());
        nonces.push_back(std::move(nonce));
    }
    return nonces;
}

std::vector<std::string_view> hash_sources_of(const std::vector<CspHash>& hashes, CspHashKind kind) {
    std::vector<std::string_view> sources;
    for (const CspHash& h : hashes) {
        if (h.kind == kind) sources.push_back(h.source);
    }
    return sources;
}

}  // namespace

LocalPageServer::LocalPageServer(PageStore store, std::string csp, NonceSource nonce_source)
    : store_(store), csp_(std::move(csp)), nonce_source_(nonce_source ? nonce_source : &os_random_u64) {}

std::optional<LocalPageResponse> LocalPageServer::serve(std::string_view path_and_query) const {
    const std::string requested = local_page_key(path_and_query);
    // The last candidate is always "/index.html", so an unknown path such as "/settings" gets the
    // start page. Nothing is returned only when none of the four keys yields a decompressed page.
    const std::array<std::string, 4> candidates = {
        requested, requested + ".html", requested + "/index.html", std::string("/index.html")};

    std::optional<std::string> body;
    std::string_view key;
    for (const std::string& candidate : candidates) {
        body = store_.get(candidate);
        if (body) {
            key = candidate;
            break;
        }
    }
    if (!body) return std::nullopt;

    LocalPageResponse response;
    // The type follows the key that matched: "/app.js" is octet-stream, while "/about" served as
    // "/about.html" is HTML.
    if (!key.ends_with(".html")) {
        response.content_type = "application/octet-stream";
        response.body = std::move(*body);
        return response;
    }

    // Global hashes come first, then the page's own; below they are split by kind between
    // script-src and style-src.
    const std::vector<CspHash> hashes = store_.csp_hashes(key);
    ContentSecurityPolicy policy = ContentSecurityPolicy::parse(csp_);
    std::vector<std::string> script_nonces = fill_nonces(*body, kScriptNoncePlaceholder, nonce_source_);
    add_page_sources(policy, "script-src", script_nonces, hash_sources_of(hashes, CspHashKind::script));
    std::vector<std::string> style_nonces = fill_nonces(*body, kStyleNoncePlaceholder, nonce_source_);
    add_page_sources(policy, "style-src", style_nonces, hash_sources_of(hashes, CspHashKind::style));

    response.content_type = "text/html";
    response.body = std::move(*body);
    response.content_security_policy = policy.to_string();
    return response;
}

}  // namespace orvane
