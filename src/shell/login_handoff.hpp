#pragma once

#include <string_view>

#include "platform/app_shell.hpp"

namespace orvane {

void start_login_handoff(const AppHandle& app, std::string_view provider);

}  // namespace orvane
