#pragma once

// The update service's HTTP transport, loaded from its own module on the first
// request: nothing of libcurl is mapped or initialised while the program
// starts, and a program that never checks never loads it.

#include <memory>
#include <mutex>

#include "updater/http_transport.hpp"

extern "C" orvane::HttpTransport* orvane_create_http_transport() noexcept;

namespace orvane {

// The module's file name, found through the program's run path.
inline constexpr const char* kHttpModuleName = "liborvane_http_curl.so";

class LoadedHttpTransport final : public HttpTransport {
public:
    HttpResult get(const HttpRequest& request) override;

private:
    std::once_flag once_;
    std::unique_ptr<HttpTransport> inner_;
    std::string load_error_;
};

}  // namespace orvane
