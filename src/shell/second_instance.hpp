#pragma once

#include "platform/app_shell.hpp"
#include "platform/services/single_instance_guard.hpp"

namespace orvane {

// A further launch of the program: its link (if it is one) goes to the
// deep-link service, and the main window comes back.
void on_second_instance(AppHandle& app, const SecondLaunch& launch);

}  // namespace orvane
