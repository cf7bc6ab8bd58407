#pragma once

#include "context/app_context.hpp"
#include "platform/shell_context.hpp"

namespace orvane {

// The context as the shell reads it: identity, services' settings, the
// default window icon (decoded when the context has it, else as PNG bytes)
// and the local-page server over the page store under the policy.
// Consumes the context: its grant tables move into the command bridge.
ShellContext make_shell_context(AppContext&& context);

}  // namespace orvane
