#pragma once

// The update component: asks the update server whether a newer version is
// offered, downloads its package into memory and accepts it only with a
// minisign signature by the configured key.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/semver/semver.hpp"
#include "updater/component/http_transport.hpp"
#include "updater/component/update_descriptor.hpp"
#include "updater/component/update_target.hpp"

namespace orvane {

// The component's own product token, sent on every request.
inline constexpr std::string_view kUpdaterUserAgent = "orvane-updater/1.0.0";

// Bounds on what a hostile or broken server can make us hold in memory.
inline constexpr std::size_t kManifestSizeLimit = std::size_t{4} << 20;
inline constexpr std::size_t kPackageSizeLimit = std::size_t{512} << 20;
inline constexpr long kMaxRedirects = 10;

struct UpdateClientSettings {
    std::vector<std::string> endpoints;  // from the configuration, asked in order
    std::string pubkey;                  // from the configuration
    SemVer current_version;
    UpdateTarget target = build_update_target();
    std::vector<std::string> process_arguments;  // carried for the installation
    std::function<void()> before_exit;           // carried for the installation
    // The installer's command line, to which the package file's path is added.
    std::vector<std::string> installer_command;
    // The private folder in which the package's folder is made (the run's
    // private folder), or why there is none.
    Result<std::string> install_temp_parent = fail("no private folder for the update package");
    // Lets tests talk to a plain-http loopback server; the program never sets it.
    bool allow_plain_http_endpoints_for_tests = false;
};

class UpdateClient {
public:
    // Fails for an empty endpoint list and for an endpoint that is not an https URL.
    static Result<UpdateClient> create(UpdateClientSettings settings, std::shared_ptr<HttpTransport> transport);

    // An update newer than the running version, std::nullopt when there is
    // none, or an error. Blocks while the server answers; a stop request on
    // `cancel` ends it at once with an error.
    Result<std::optional<UpdateDescriptor>> check(std::stop_token cancel = {}) const;

    // The whole package, verified against the descriptor's signature and key.
    // Blocks while it arrives; a stop request on `cancel` ends it at once with
    // an error.
    Result<std::vector<std::uint8_t>> download(const UpdateDescriptor& update, std::stop_token cancel = {}) const;

    // The signature check of a downloaded package, also run again before the
    // package is installed.
    static Status verify(std::span<const std::uint8_t> package, const UpdateDescriptor& update);

    // Installs a downloaded package: checks it again against the descriptor's
    // signature with the configured key before anything is written, writes it
    // to a private temporary file, runs the installer on it and waits. Ok once
    // the installer reports success; the program is then still the old one
    // and restarts into the new. Blocks for as long as the installer runs.
    Status install(const UpdateDescriptor& update, std::span<const std::uint8_t> package) const;

private:
    UpdateClient(UpdateClientSettings settings, std::vector<std::string> endpoint_urls,
                 std::shared_ptr<HttpTransport> transport);

    UpdateClientSettings settings_;
    std::vector<std::string> endpoint_urls_;  // parsed and serialised
    std::shared_ptr<HttpTransport> transport_;
};

}  // namespace orvane
