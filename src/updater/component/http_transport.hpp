#pragma once

// The HTTP GET that the update component needs, behind an interface so tests
// can answer it without a network.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string url;
    std::vector<HttpHeader> headers;
    // Redirects followed in a row; one more fails the request.
    long max_redirects = 0;
    // The body is refused as soon as it grows past this many bytes.
    std::size_t max_body_bytes = 0;
    // Redirects may lead only to https addresses (an https request is never
    // carried on in the clear).
    bool https_redirects_only = false;
    // A stop request ends the request at once, failing with kHttpCancelledMessage.
    std::stop_token cancel{};
};

inline constexpr std::string_view kHttpCancelledMessage = "request cancelled";

// The final answer. Only a 2xx answer has its body read; any other status
// comes back with an empty body.
struct HttpResponse {
    int status = 0;
    std::vector<HttpHeader> headers;
    std::vector<std::uint8_t> body;
};

// Where a request failed: the client could not be set up, no final status
// line and headers came back, or the body of a 2xx answer broke off (or
// outgrew its limit). The update check treats the three differently.
enum class HttpFailureStage { setup, request, body };

struct HttpFailure {
    HttpFailureStage stage;
    std::string message;
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Blocks until the answer is complete or has failed.
    virtual HttpResult get(const HttpRequest& request) = 0;
};

}  // namespace orvane
