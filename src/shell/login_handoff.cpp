#include "shell/login_handoff.hpp"

namespace orvane {

void start_login_handoff(const AppHandle&, std::string_view) {}

}  // namespace orvane
