#pragma once

// HttpTransport over libcurl: TLS peer and host checks on, http and https only
// (redirects included; an address without one of these schemes is refused,
// never guessed), the proxies that the environment names.

#include <chrono>
#include <optional>
#include <string>

#include "updater/component/http_transport.hpp"

namespace orvane {

struct CurlHttpTransportSettings {
    // Without these a server that accepts the connection and then goes quiet
    // would hold the request, and the update check with it, indefinitely.
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // The request fails when fewer than low_speed_bytes per second arrive on
    // average over low_speed_window (waiting for the answer counts as zero).
    long low_speed_bytes = 1024;
    std::chrono::seconds low_speed_window{30};
    // Certificates to trust instead of the system's; empty: the system's. Tests
    // set it to trust their own loopback server.
    std::string ca_file{};
    // Test builds only: a PEM certificate trusted besides the system's store.
    std::string extra_trusted_cert_file = {};
};

class CurlHttpTransport final : public HttpTransport {
public:
    explicit CurlHttpTransport(CurlHttpTransportSettings settings = {});
    HttpResult get(const HttpRequest& request) override;

private:
    CurlHttpTransportSettings settings_;
    // The system's bundle and the extra certificate, when one is given.
    std::string ca_bundle_;
    std::optional<std::string> ca_bundle_error_;
};

}  // namespace orvane
