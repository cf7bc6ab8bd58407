#pragma once

#include "platform/services/single_instance_guard.hpp"

namespace orvane::testing {

// Stands for the guard of the running instance: a test hands it a second
// launch, which reaches the program as the real guard's would, on the loop.
class FakeSingleInstanceGuard : public SingleInstanceGuard {
public:
    explicit FakeSingleInstanceGuard(Callback on_second_instance) : callback_(std::move(on_second_instance)) {}

    Status setup(AppHandle&) override { return ok(); }

    // Posts the launch to the loop (pump the test backend to deliver it).
    bool inject(AppHandle& app, SecondLaunch launch) const {
        std::weak_ptr<AppCore> weak = app.core();
        return app.run_on_main_thread([weak, callback = callback_, launch = std::move(launch)] {
            if (auto core = weak.lock()) {
                AppHandle app(core);
                deliver_second_launch(app, callback, launch);
            }
        });
    }

private:
    Callback callback_;
};

}  // namespace orvane::testing
