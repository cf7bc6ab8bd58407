#include "updater/install_pending_update.hpp"

#include "platform/app_shell.hpp"

namespace orvane {
namespace {

// TODO: the installation itself (caller guard, taking the pending update out,
// installer, restart) replaces this answer.
Task<void> answer_installation_unavailable(CommandInvocation invocation) {
    invocation.reject("install_pending_update is not available yet in this build");
    co_return;
}

}  // namespace

void install_pending_update(CommandInvocation invocation) {
    auto app = invocation.app();
    app.tasks().spawn(answer_installation_unavailable(std::move(invocation)));
}

}  // namespace orvane
