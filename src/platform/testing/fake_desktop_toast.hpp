#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/services/desktop_toast.hpp"

namespace orvane::testing {

// Records what it shows; fails with `failure` when set. Answers at once,
// or, with `hold`, when the test calls answer_held().
class FakeDesktopToast : public DesktopToast {
public:
    Status setup(AppHandle&) override { return ok(); }
    void show(const Toast& toast, ShowDone done) override {
        if (!failure) {
            shown.push_back(toast);
            if (on_shown) on_shown();
        }
        Status result = failure ? Status(fail(*failure)) : ok();
        if (hold) {
            held.emplace_back(std::move(done), std::move(result));
        } else if (done) {
            done(std::move(result));
        }
    }
    void answer_held() {
        auto answers = std::move(held);
        held.clear();
        for (auto& [done, result] : answers) {
            if (done) done(std::move(result));
        }
    }

    std::vector<Toast> shown;
    std::optional<std::string> failure;
    bool hold = false;
    std::vector<std::pair<ShowDone, Status>> held;
    // Told of each toast shown, for tests that order it among other effects.
    std::function<void()> on_shown;
};

}  // namespace orvane::testing
