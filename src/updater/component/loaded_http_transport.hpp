#pragma once

// The update service's HTTP transport, loaded from its own module on the first
// request: nothing of libcurl is mapped or initialised while the program
// starts, and a program that never checks never loads it.

#include <memory>
#include <mutex>

#include "updater/component/curl_http_transport.hpp"
#include "updater/component/http_transport.hpp"

extern "C" orvane::HttpTransport* orvane_create_http_transport(const orvane::CurlHttpTransportSettings& settings) noexcept;

namespace orvane {

// The module's file name, found through the program's run path.
inline constexpr const char* kHttpModuleName = "liborvane_http_curl.so";

class LoadedHttpTransport final : public HttpTransport {
public:
    explicit LoadedHttpTransport(CurlHttpTransportSettings settings = {}) : settings_(std::move(settings)) {}
    HttpResult get(const HttpRequest& request) override;

private:
    CurlHttpTransportSettings settings_;
    std::once_flag once_;
    std::unique_ptr<HttpTransport> inner_;
    std::string load_error_;
};

}  // namespace orvane
