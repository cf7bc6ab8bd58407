#pragma once

#include <string>

#include "platform/error.hpp"

namespace orvane {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else <home>/.config, where home is $HOME when absolute, else the
// account's home folder. Arguments are the environment's values (may be null).
Result<std::string> user_config_dir(const char* xdg_config_home, const char* home);

// The user's cache folder by the same rules: $XDG_CACHE_HOME, else <home>/.cache.
Result<std::string> user_cache_dir(const char* xdg_cache_home, const char* home);

}  // namespace orvane
