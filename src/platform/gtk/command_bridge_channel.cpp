#include "platform/gtk/command_bridge_channel.hpp"

#include <memory>
#include <string>

#include "platform/gtk/bridge_scripts.hpp"
#include "platform/gtk/gtk_shell_backend.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/shell_names.hpp"

namespace orvane::gtk {
namespace {

std::string string_property(JSCValue* value, const char* name) {
    if (!jsc_value_is_object(value)) return {};
    JSCValue* v = jsc_value_object_get_property(value, name);
    std::string out;
    if (v && jsc_value_is_string(v)) {
        char* s = jsc_value_to_string(v);
        out = s ? s : "";
        g_free(s);
    }
    if (v) g_object_unref(v);
    return out;
}

void on_page_call(GtkWindowImpl& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    std::string command = string_property(value, "cmd");
    std::string args = string_property(value, "args");
    std::string page_url = string_property(value, "url");
    auto parsed = Url::parse(page_url);
    bool local = parsed && parsed->scheme() == kLocalScheme && parsed->host() == "localhost";

    webkit_script_message_reply_ref(reply);
    auto* backend = &window.backend();
    auto shared_reply = std::shared_ptr<WebKitScriptMessageReply>(reply, [](WebKitScriptMessageReply* r) {
        webkit_script_message_reply_unref(r);
    });
    auto responder = [backend, shared_reply](Result<std::string> result) {
        backend->on_loop([backend, shared_reply, result = std::move(result)] {
            if (result) {
                JSCValue* v = jsc_value_new_string(backend->reply_context(), result->c_str());
                webkit_script_message_reply_return_value(shared_reply.get(), v);
                g_object_unref(v);
            } else {
                webkit_script_message_reply_return_error_message(shared_reply.get(), result.error().message.c_str());
            }
        });
    };
    CommandCaller caller{window.label(), window.label(), local, page_url};
    window.sink().command(command, args, std::move(caller), std::move(responder));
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
    add_start_script(content, kIsolatedBridgeScript, kIpcWorld);
    add_start_script(content, kPageBridgeScript, nullptr);
    return {};
}

}  // namespace orvane::gtk
