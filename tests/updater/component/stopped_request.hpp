#pragma once

// The check that a stop request ends a transfer at once, wherever it stands.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>

#include "updater/component/http_transport.hpp"

namespace orvane {

// Asks `stop`, then expects `result` to have failed as cancelled at `stage`;
// `took` is how long it took to be ready. Its fatal failures end only this
// helper: call it under ASSERT_NO_FATAL_FAILURE.
inline void expect_stop_ends_request(std::stop_source& stop, std::future<HttpResult>& result,
                                     HttpFailureStage stage, std::chrono::steady_clock::duration& took) {
    using namespace std::chrono_literals;
    const auto stopped = std::chrono::steady_clock::now();
    stop.request_stop();
    // The future of std::async waits for its task when it goes: bounded here.
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    took = std::chrono::steady_clock::now() - stopped;
    auto r = result.get();
    ASSERT_FALSE(r) << "status " << r->status;
    EXPECT_EQ(r.error().message, kHttpCancelledMessage);
    EXPECT_EQ(r.error().stage, stage);
}

// The same, and expects it ready within `bound` of the stop.
inline void expect_stop_ends_request(std::stop_source& stop, std::future<HttpResult>& result,
                                     HttpFailureStage stage, std::chrono::milliseconds bound) {
    std::chrono::steady_clock::duration took{};
    ASSERT_NO_FATAL_FAILURE(expect_stop_ends_request(stop, result, stage, took));
    EXPECT_LT(took, bound);
}

}  // namespace orvane
