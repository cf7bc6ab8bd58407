#pragma once

// Page commands: a page calls `invoke(name, args)` on the IPC object that the
// shell injects; the native side answers once with a JSON value or an error.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/page_command_registry.hpp"
#include "platform/shell_context.hpp"

namespace orvane {

class AppCore;
class AppHandle;
class ShellWindow;

using Json = nlohmann::json;

// The page's answer channel: the first answer wins, later ones are ignored.
// Usable from any thread (the backend delivers on the loop). An invocation
// whose reply is dropped unanswered is answered with an error, so no page
// promise is left pending.
class CommandReply {
public:
    // Receives the answer as JSON text, or the error text.
    using Responder = std::function<void(Result<std::string>)>;
    CommandReply() = default;
    explicit CommandReply(std::string command, Responder responder);

    void resolve(const Json& value) const;
    // Answers with JSON text exactly as written (valid JSON, its bytes kept).
    void resolve_json_text(std::string text) const;
    void reject(std::string message) const;
    void answer(Result<Json> result) const;
    // For a call during which the process is replaced: it gets no answer, not
    // even the error that dropping an unanswered reply sends.
    void abandon() const;
    bool answered() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

class CommandInvocation {
public:
    CommandInvocation(std::string command, Json args, CommandCaller caller, CommandReply reply,
                      std::shared_ptr<AppCore> core);

    const std::string& command() const { return command_; }
    const Json& args() const { return args_; }
    const CommandCaller& caller() const { return caller_; }
    const CommandReply& reply() const { return reply_; }

    // The calling window ("window" argument): fails when the calling web view
    // is not a whole window.
    Result<ShellWindow> window() const;
    // The application handle ("app" argument).
    AppHandle app() const;
    // The JSON argument `key` read as T; the error names the key and the command.
    template <class T>
    Result<T> arg(std::string_view key) const;
    // The JSON argument `key` itself, not copied; it lives as long as the invocation.
    Result<const Json*> arg_value(std::string_view key) const;
    // Error text for an argument that could not be read.
    std::string argument_error(std::string_view key, std::string_view reason) const;

    void resolve(const Json& value) const { reply_.resolve(value); }
    void resolve_json_text(std::string text) const { reply_.resolve_json_text(std::move(text)); }
    void reject(std::string message) const { reply_.reject(std::move(message)); }

private:
    std::string command_;
    Json args_;
    CommandCaller caller_;
    CommandReply reply_;
    std::shared_ptr<AppCore> core_;
};

inline Result<const Json*> CommandInvocation::arg_value(std::string_view key) const {
    auto it = args_.is_object() ? args_.find(key) : args_.end();
    if (it == args_.end()) return fail(argument_error(key, "missing required key " + std::string(key)));
    return &*it;
}

template <class T>
Result<T> CommandInvocation::arg(std::string_view key) const {
    static_assert(!std::is_same_v<T, Json>, "read a JSON argument with arg_value: a page's JSON is not copied");
    auto found = arg_value(key);
    if (!found) return std::unexpected(found.error());
    const Json& value = **found;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        // Integers only: no fraction, no exponent, no silent wrap-around.
        if constexpr (std::is_unsigned_v<T>) {
            // A page's integer is signed only when written with a minus sign:
            // "-0" is a negative sign on zero, refused like any other.
            if (value.type() == Json::value_t::number_integer && value.template get<std::int64_t>() == 0) {
                return fail(argument_error(key, "expected a non-negative integer, found -0"));
            }
        }
        bool in_range = false;
        if (value.is_number_unsigned()) {
            in_range = value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
        } else if (value.is_number_integer()) {
            auto v = value.get<std::int64_t>();
            in_range = v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                       (v < 0 || static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
        } else {
            return fail(argument_error(key, "expected an integer, found " + std::string(value.type_name())));
        }
        if (!in_range) return fail(argument_error(key, "integer out of range: " + value.dump()));
        return value.is_number_unsigned() ? static_cast<T>(value.template get<std::uint64_t>())
                                          : static_cast<T>(value.template get<std::int64_t>());
    } else {
        try {
            return value.template get<T>();
        } catch (const nlohmann::json::exception& e) {
            return fail(argument_error(key, e.what()));
        }
    }
}

// The native side of the bridge: size cap, the grant check, argument
// parsing, then the registered command.
class CommandBridge {
public:
    static constexpr std::size_t kMaxMessageBytes = 1024 * 1024;

    void set_grant_check(std::shared_ptr<const GrantCheck> grant_check);
    // The page commands; filled while the application is built, read on the loop.
    PageCommandRegistry& commands() { return commands_; }
    const PageCommandRegistry& commands() const { return commands_; }

    // Called on the event-loop thread for every page call.
    void handle(std::string_view command, std::string_view args_json, CommandCaller caller, CommandReply reply,
                const std::shared_ptr<AppCore>& core) const;

    void clear();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const GrantCheck> grant_check_;
    PageCommandRegistry commands_;
};

}  // namespace orvane
