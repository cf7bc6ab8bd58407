// The entry point of the HTTP module: the update service loads libcurl, its
// TLS and its directory libraries only when the first update request is made.

#include "updater/component/curl_http_transport.hpp"
#include "updater/component/loaded_http_transport.hpp"

extern "C" orvane::HttpTransport* orvane_create_http_transport(
    const orvane::CurlHttpTransportSettings& settings) noexcept {
    try {
        return new orvane::CurlHttpTransport(settings);
    } catch (...) {
        return nullptr;
    }
}
