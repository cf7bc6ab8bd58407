/*
 * Carries a page command from the backend to its registered handler, and its single answer back.
 * CommandReply copies share one Shared block whose atomic flag lets only the first resolve or
 * reject reach the responder. When the last copy goes away unanswered, the block answers with an
 * error. CommandBridge::handle checks the size, then the grant table, then parses the arguments,
 * and only then builds a CommandInvocation for the registry; each refusal on that path rejects the
 * reply itself.
 */
#include "platform/command_bridge.hpp"

#include "platform/app_shell.hpp"
#include "platform/codec/bounded_json.hpp"

namespace orvane {

struct CommandReply::Shared {
    std::string command;
    Responder responder;
    std::atomic<bool> answered{false};

    void answer(Result<std::string> result) {
        // exchange lets only the first caller proceed, even when two threads answer at once; later
        // answers return here.
        if (answered.exchange(true)) return;
        if (responder) responder(std::move(result));
        // Dropping the responder releases whatever it captured as soon as the answer is sent.
        responder = nullptr;
    }
    ~Shared() {
        // Runs when the last CommandReply copy is destroyed; abandon sets `answered`, so an
        // abandoned call skips this error.
        if (!answered.load() && responder) {
            responder(fail("command " + command + " ended without an answer"));
        }
    }
};

CommandReply::CommandReply(std::string command, Responder responder)
    : shared_(std::make_shared<Shared>()) {
    shared_->command = std::move(command);
    shared_->responder = std::move(responder);
}

void CommandReply::resolve(const Json& value) const {
    // Text that is not UTF-8 is replaced rather than failing the answer.
    resolve_json_text(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void CommandReply::resolve_json_text(std::string text) const {
    // A default-constructed reply has no shared block, so every answer on it does nothing.
    if (shared_) shared_->answer(std::move(text));
}

void CommandReply::reject(std::string message) const {
    if (shared_) shared_->answer(fail(std::move(message)));
}

void CommandReply::answer(Result<Json> result) const {
    if (result) {
        resolve(*result);
    } else {
        reject(std::move(result.error().message));
    }
}

void CommandReply::abandon() const {
    if (shared_) shared_->answered.store(true);
}

bool CommandReply::answered() const { return shared_ && shared_->answered.load(); }

CommandInvocation::CommandInvocation(std::string command, Json args, CommandCaller caller, CommandReply reply,
                                     std::shared_ptr<AppCore> core)
    : command_(std::move(command)),
      args_(std::move(args)),
      caller_(std::move(caller)),
      reply_(std::move(reply)),
      core_(std::move(core)) {}

Result<ShellWindow> CommandInvocation::window() const {
    auto w = core_->find_window(caller_.window_label);
    if (!w) return fail(argument_error("window", "the calling web view is not a window of this application"));
    return *w;
}

AppHandle CommandInvocation::app() const { return AppHandle(core_); }

std::string CommandInvocation::argument_error(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

void CommandBridge::set_grant_check(std::shared_ptr<const GrantCheck> grant_check) {
    std::lock_guard lock(mutex_);
    grant_check_ = std::move(grant_check);
}

void CommandBridge::clear() {
    std::lock_guard lock(mutex_);
    grant_check_.reset();
    commands_.clear();
}

void CommandBridge::handle(std::string_view command, std::string_view args_json, CommandCaller caller,
                           CommandReply reply, const std::shared_ptr<AppCore>& core) const {
    // The sum is checked before any lock or parse: 1 MiB of arguments plus a one-character name is
    // already refused.
    if (command.size() + args_json.size() > kMaxMessageBytes) {
        reply.reject("command message too large (more than " + std::to_string(kMaxMessageBytes) + " bytes)");
        return;
    }
    std::shared_ptr<const GrantCheck> grant_check;
    {
        std::lock_guard lock(mutex_);
        // Only the shared pointer is copied under the lock, so the check runs without holding it,
        // and the table stays alive for this call even if it is replaced meanwhile.
        grant_check = grant_check_;
    }
    // Without a grant table nothing is allowed.
    if (!grant_check || !grant_check->allows(command, caller)) {
        reply.reject("command " + std::string(command) + " not allowed for window " + caller.window_label +
                     (caller.local ? " (local page)" : " (page " + caller.url + ")"));
        return;
    }
    Json args = Json::object();
    // Empty argument text counts as {}; non-empty text must parse, within the depth bound, to an
    // object, so "[1]" or "3" is refused.
    if (!args_json.empty()) {
        auto parsed = parse_bounded_json(args_json);
        if (!parsed || !parsed->is_object()) {
            reply.reject("invalid arguments for command " + std::string(command) + ": " +
                         (parsed ? std::string("a JSON object is expected") : parsed.error().message));
            return;
        }
        args = std::move(*parsed);
    }
    CommandInvocation invocation(std::string(command), std::move(args), std::move(caller), std::move(reply), core);
    // When no registered command takes the invocation, one of the two rejections below answers it.
    if (commands_.dispatch(invocation)) return;
    // The platform's commands that this program does not offer.
    if (command.starts_with("plugin:")) {
        invocation.reject("command " + std::string(command) + " is not available in this application");
        return;
    }
    invocation.reject("command " + std::string(command) + " not found");
}

}  // namespace orvane
