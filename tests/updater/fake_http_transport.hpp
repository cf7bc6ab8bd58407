/*
 * Stands in for the HTTP layer in updater tests. A test registers a canned HttpResult for each
 * exact URL with answer(). Each get() logs the request under the mutex and returns a copy of the
 * registered result, so repeated calls give the same answer, while an unregistered URL gets a
 * request-stage failure. requests() and urls_asked() return snapshots of the log in call order.
 */
#pragma once

// An HttpTransport that answers from a table and records what it was asked.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "updater/component/http_transport.hpp"

namespace orvane::testing {

class FakeHttpTransport final : public HttpTransport {
public:
    // A later answer for the same URL replaces the earlier one.
    void answer(const std::string& url, HttpResult result) { answers_[url] = std::move(result); }

    static HttpResult status(int code, std::string_view body = {}) {
        // Copies the body's characters into the response bytes next to the status code.
        return HttpResponse{code, {}, std::vector<std::uint8_t>(body.begin(), body.end())};
    }
    static HttpResult failure(HttpFailureStage stage, std::string message) {
        return std::unexpected(HttpFailure{stage, std::move(message)});
    }

    HttpResult get(const HttpRequest& request) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        auto it = answers_.find(request.url);
        // The message names the URL, so a failing test shows which route was never registered.
        if (it == answers_.end()) return failure(HttpFailureStage::request, "no route to " + request.url);
        return it->second;
    }

    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> urls_asked() const {
        std::vector<std::string> out;
        for (const HttpRequest& r : requests()) out.push_back(r.url);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, HttpResult> answers_;
    std::vector<HttpRequest> requests_;
};

}  // namespace orvane::testing
