#pragma once

// Asking the user to look at a window (taskbar flash, urgency hint).
// TODO: the window layer has no such operation yet; once ShellWindow offers
// request_user_attention, call it there and drop this service.

#include "platform/app_shell.hpp"

namespace orvane {

enum class UserAttentionType { critical, informational };

class WindowAttention : public Service {
public:
    Status setup(AppHandle&) override { return ok(); }
    virtual Status request_user_attention(const ShellWindow& window, UserAttentionType type) = 0;
};

// Fails when no attention service is registered.
Status request_user_attention(const AppHandle& app, const ShellWindow& window, UserAttentionType type);

}  // namespace orvane
