#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/services/desktop_toast.hpp"

namespace orvane::testing {

// Records what it shows; fails with `failure` when set.
class FakeDesktopToast : public DesktopToast {
public:
    Status setup(AppHandle&) override { return ok(); }
    Status show(const Toast& toast) override {
        if (failure) return fail(*failure);
        shown.push_back(toast);
        return ok();
    }

    std::vector<Toast> shown;
    std::optional<std::string> failure;
};

}  // namespace orvane::testing
