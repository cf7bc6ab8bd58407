#include "platform/gtk/command_bridge_channel.hpp"

#include <memory>
#include <optional>
#include <string>

#include "platform/codec/local_page_url.hpp"
#include "platform/gtk/bridge_scripts.hpp"
#include "platform/gtk/gtk_shell_backend.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/shell_names.hpp"

namespace orvane::gtk {
namespace {

void on_page_call(GtkWindowImpl& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
        jsc_value_is_string(value) ? jsc_value_to_string_as_bytes(value) : nullptr, &g_bytes_unref);
    std::optional<PageCall> call;
    if (bytes) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
        if (data) call = split_page_call(std::string_view(data, size));
    }
    if (!call) {
        webkit_script_message_reply_return_error_message(reply, "command name and arguments must be valid UTF-8 text");
        return;
    }
    const bool local = is_local_page_url(call->page_url);

    webkit_script_message_reply_ref(reply);
    auto* backend = &window.backend();
    auto shared_reply = std::shared_ptr<WebKitScriptMessageReply>(reply, [](WebKitScriptMessageReply* r) {
        webkit_script_message_reply_unref(r);
    });
    // The answer is made in the message's own context: the engine sends a
    // value of another context more slowly.
    auto context = std::shared_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), g_object_unref);
    auto responder = [backend, shared_reply, context](Result<std::string> result) {
        backend->on_loop([shared_reply, context, result = std::move(result)] {
            if (result) {
                JSCValue* v = jsc_value_new_string(context.get(), result->c_str());
                webkit_script_message_reply_return_value(shared_reply.get(), v);
                g_object_unref(v);
            } else {
                webkit_script_message_reply_return_error_message(shared_reply.get(), result.error().message.c_str());
            }
        });
    };
    CommandCaller caller{window.label(), window.label(), local, std::string(call->page_url)};
    window.sink().command(call->command, call->args, std::move(caller), std::move(responder));
}

// A JSON string literal of `text`, for a script.
std::string json_text(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void add_start_script(WebKitUserContentManager* content, const char* source, const char* world) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

// A third NUL fails the check on the arguments: UTF-8 validation refuses NUL.
std::optional<PageCall> split_page_call(std::string_view text) {
    const auto first = text.find('\0');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find('\0', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    PageCall call{text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
    for (auto part : {call.page_url, call.command, call.args}) {
        if (!g_utf8_validate_len(part.data(), part.size(), nullptr)) return std::nullopt;
    }
    return call;
}

Status install_command_bridge(WebKitUserContentManager* content, GtkWindowImpl& window) {
    // The handler lives in its own world; the page's world cannot reach it.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kIpcHandler, kIpcWorld)) {
        return fail("cannot register the command bridge");
    }
    // Connected with the window as data: the window disconnects it when it goes.
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kIpcHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                         on_page_call(*static_cast<GtkWindowImpl*>(self), value, reply);
                         return TRUE;
                     }),
                     &window);
    const std::string max_bytes = std::to_string(CommandBridge::kMaxMessageBytes);
    std::string grantable = "null";
    if (const auto& grants = window.backend().grants()) {
        if (auto origins = grants->grantable_origins(window.label())) grantable = nlohmann::json(*origins).dump();
    }
    const std::string isolated = fill_bridge_script(
        kIsolatedBridgeScript, {{"MAX_BYTES", max_bytes}, {"GRANTABLE", grantable}, {"WINDOW", json_text(window.label())}});
    const std::string page = fill_bridge_script(kPageBridgeScript, {{"MAX_BYTES", max_bytes}});
    add_start_script(content, isolated.c_str(), kIpcWorld);
    add_start_script(content, page.c_str(), nullptr);
    return {};
}

}  // namespace orvane::gtk
