#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/app_shell.hpp"

namespace orvane {

// What a second launch of the program hands to the running one.
struct SecondLaunch {
    std::vector<std::string> args;  // argv, program path first
    std::string cwd;
};

// Keeps one running instance: a second launch forwards its arguments and
// working directory to the first and ends with exit code 0.
class SingleInstanceGuard : public Service {
public:
    using Callback = std::function<void(AppHandle&, const SecondLaunch&)>;
};

// What the running instance does with a second launch, on the event loop: the
// program's callback.
void deliver_second_launch(AppHandle& app, const SingleInstanceGuard::Callback& callback, const SecondLaunch& launch);

}  // namespace orvane
