/*
 * Builds an update client from the configured endpoints, then drives the check, download and
 * install steps through the shared HTTP transport. check asks each endpoint in order until one
 * gives a valid manifest, compares its version with the running one, and picks the platform entry.
 * The resulting descriptor feeds download, which fetches and verifies the package. It also feeds
 * install, which verifies the package again with the configured key before running the installer.
 */
#include "updater/component/update_client.hpp"

#include <utility>

#include "platform/codec/bounded_json.hpp"
#include "platform/url/url.hpp"
#include "updater/install/package_installer.hpp"
#include "updater/component/http_reason_phrase.hpp"
#include "updater/component/update_manifest.hpp"
#include "updater/component/update_signature.hpp"
#include "updater/component/update_version.hpp"

namespace orvane {
namespace {

// The same User-Agent goes with every request; only the Accept type differs between the manifest
// and the package.
std::vector<HttpHeader> request_headers(std::string_view accept) {
    return {{"Accept", std::string(accept)}, {"User-Agent", std::string(kUpdaterUserAgent)}};
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

}  // namespace

UpdateClient::UpdateClient(UpdateClientSettings settings, std::vector<std::string> endpoint_urls,
                           std::shared_ptr<HttpTransport> transport)
    : settings_(std::move(settings)), endpoint_urls_(std::move(endpoint_urls)), transport_(std::move(transport)) {}

// Each endpoint must parse as a URL with scheme https, or http when the test flag is set, and is
// stored re-serialised through href(). The first bad endpoint fails the whole creation.
Result<UpdateClient> UpdateClient::create(UpdateClientSettings settings, std::shared_ptr<HttpTransport> transport) {
    if (!transport) return fail("updater: no HTTP transport");
    if (settings.endpoints.empty()) return fail("updater: no endpoints");
    std::vector<std::string> urls;
    for (const std::string& endpoint : settings.endpoints) {
        auto url = Url::parse(endpoint);
        if (!url) return fail("updater: invalid endpoint URL " + endpoint);
        const bool plain_http_allowed = settings.allow_plain_http_endpoints_for_tests && url->scheme() == "http";
        if (url->scheme() != "https" && !plain_http_allowed) {
            return fail("updater: endpoint is not https: " + endpoint);
        }
        urls.push_back(url->href());
    }
    return UpdateClient(std::move(settings), std::move(urls), std::move(transport));
}

Result<std::optional<UpdateDescriptor>> UpdateClient::check(std::stop_token cancel) const {
    std::optional<Error> remembered;
    std::optional<nlohmann::json> accepted_json;
    std::optional<UpdateManifest> accepted;

    // Endpoint outcomes are tiered. A request-stage failure or an unusable manifest is remembered
    // and the next endpoint is tried. A setup or body failure, a cancellation, a body that fails
    // bounded JSON parsing, or a 204 ends the check at once.
    for (const std::string& url : endpoint_urls_) {
        // An https endpoint's answer is not taken from a plain http address it redirects to.
        HttpResult answer = transport_->get(HttpRequest{url, request_headers("application/json"), kMaxRedirects,
                                                        kManifestSizeLimit, url.starts_with("https:"), cancel});
        if (!answer) {
            // A cancelled check asks no further endpoint.
            if (answer.error().stage == HttpFailureStage::request && !cancel.stop_requested()) {
                remembered = Error{answer.error().message};
                continue;
            }
            return fail(answer.error().message);  // no client, the body broke off, or cancelled
        }
        const int status = answer->status;
        // 204 means the server offers nothing, so the check returns no update without asking the
        // remaining endpoints.
        if (status == 204) return std::optional<UpdateDescriptor>{};
        // Any other non-2xx status moves on without remembering anything, so if every endpoint
        // answers 404 the result is "no valid update manifest found", while an error remembered
        // earlier is still reported.
        if (status < 200 || status > 299) continue;

        const auto& body = answer->body;
        // Bounded: the descriptor keeps the whole manifest, and copying a deep one would overflow the stack.
        auto parsed = parse_bounded_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        if (!parsed) return fail("update manifest is " + parsed.error().message);
        nlohmann::json json = std::move(*parsed);
        auto manifest = parse_update_manifest(json);
        if (!manifest) {
            remembered = manifest.error();
            continue;
        }
        // A valid manifest clears earlier endpoint errors so they cannot hide it.
        remembered.reset();
        accepted_json = std::move(json);
        accepted = std::move(*manifest);
        break;
    }
    // Only the most recent remembered failure is returned: if endpoint A times out and B sends an
    // invalid manifest, B's manifest error is reported.
    if (remembered) return std::unexpected(*remembered);
    if (!accepted) return fail("no valid update manifest found");

    // An offered version equal to or older than the running one is no update.
    if (compare_update_versions(accepted->version, settings_.current_version) <= 0) {
        return std::optional<UpdateDescriptor>{};
    }

    const PlatformEntry* chosen = nullptr;
    PlatformEntry top_level;
    // Keys are tried in the order update_platform_keys gives them, and the first key present in
    // the manifest wins.
    if (accepted->platforms) {
        const auto keys = update_platform_keys(settings_.target);
        for (const std::string& key : keys) {
            if (auto it = accepted->platforms->find(key); it != accepted->platforms->end()) {
                chosen = &it->second;
                break;
            }
        }
        if (!chosen) return fail("no platform entry in the update manifest for " + join(keys));
    } else {
        // parse_update_manifest fails when platforms is absent unless the top-level url and
        // signature are both present, so both hold values here.
        top_level = PlatformEntry{*accepted->url, *accepted->signature};
        chosen = &top_level;
    }

    UpdateDescriptor update;
    update.version = accepted->version.to_string();
    update.current_version = settings_.current_version.to_string();
    update.notes = accepted->notes;
    update.pub_date = accepted->pub_date;
    update.target = std::string(settings_.target.target);
    update.download_url = chosen->url;
    update.signature = chosen->signature;
    // The parsed JSON is moved in whole, so accepted_json is not used after this.
    update.manifest = std::move(*accepted_json);
    update.pubkey = settings_.pubkey;
    update.process_arguments = settings_.process_arguments;
    update.before_exit = settings_.before_exit;
    return std::optional<UpdateDescriptor>(std::move(update));
}

Result<std::vector<std::uint8_t>> UpdateClient::download(const UpdateDescriptor& update,
                                                         std::stop_token cancel) const {
    // Unlike the manifest request, redirects are not limited to https here; the body is returned
    // only after verify passes.
    HttpResult answer = transport_->get(HttpRequest{update.download_url, request_headers("application/octet-stream"),
                                                    kMaxRedirects, kPackageSizeLimit, false, std::move(cancel)});
    if (!answer) return fail(answer.error().message);
    if (answer->status < 200 || answer->status > 299) {
        std::string message = "download failed: HTTP " + std::to_string(answer->status);
        // For example, a 404 answer gives "download failed: HTTP 404 Not Found", and an unknown
        // code gives just the number.
        if (auto phrase = http_reason_phrase(answer->status); !phrase.empty()) {
            message += " " + std::string(phrase);
        }
        return fail(std::move(message));
    }
    if (auto verified = verify(answer->body, update); !verified) return std::unexpected(verified.error());
    return std::move(answer->body);
}

// Uses the key carried in the descriptor, which check copied from the settings.
Status UpdateClient::verify(std::span<const std::uint8_t> package, const UpdateDescriptor& update) {
    return verify_update_signature(package, update.signature, update.pubkey, update.version);
}

Status UpdateClient::install(const UpdateDescriptor& update, std::span<const std::uint8_t> package) const {
    // The configured key, not one the descriptor might carry.
    if (auto verified = verify_update_signature(package, update.signature, settings_.pubkey, update.version); !verified) {
        return verified;
    }
    // The shell's clean-up (the descriptor's before_exit) is not run here: the
    // installer does not end this process, and the restart that follows a
    // successful installation runs it.
    if (!settings_.install_temp_parent) {
        return fail("Impossible de créer le dossier temporaire de la mise à jour : " +
                    settings_.install_temp_parent.error().message + ".");
    }
    return run_package_installer(package, settings_.installer_command, *settings_.install_temp_parent);
}

}  // namespace orvane
