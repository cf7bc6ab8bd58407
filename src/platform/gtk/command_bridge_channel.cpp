/*
 * Receives the user messages a web view gets from its page. install_command_bridge connects one
 * handler per view that sends call messages to on_page_call and window messages to
 * describe_window, and leaves any other name to other handlers. on_page_call splits a call's byte
 * string with split_page_call and hands it to the window's sink as a command, with a caller built
 * from the window's label and the page's address. The command's responder posts the reply onto the
 * backend's loop and holds its own reference to the message until then. Every reply carries one
 * UTF-8 string, and its name says whether that string is an answer or an error.
 */
#include "platform/gtk/command_bridge_channel.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/codec/local_page_url.hpp"
#include "platform/codec/utf8.hpp"
#include "platform/command_bridge.hpp"
#include "platform/gtk/command_bridge_protocol.hpp"
#include "platform/gtk/gtk_shell_backend.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace orvane::gtk {
namespace {

static_assert(kMaxCallBytes == CommandBridge::kMaxMessageBytes, "the page and the program keep one bound");

void reply(WebKitUserMessage* message, const Result<std::string>& result) {
    // On success the text is the value and on failure the error's message; the reply's name tells
    // the page which of the two it is.
    const std::string& text = result ? *result : result.error().message;
    // A message's text must be UTF-8.
    std::string repaired;
    // Only invalid text is copied and repaired; valid text leaves `repaired` empty, so the
    // original text is sent.
    if (!is_valid_utf8(text)) utf8_repair_append(repaired, text);
    GVariant* parameters = g_variant_new_string(repaired.empty() ? text.c_str() : repaired.c_str());
    webkit_user_message_send_reply(message, webkit_user_message_new(result ? kAnswerMessage : kErrorMessage, parameters));
}

void on_page_call(GtkWindowImpl& window, WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    std::optional<PageCall> call;
    // Parameters of any other type leave `call` empty and get the same refusal as malformed text.
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_variant_get_fixed_array(parameters, &size, 1));
        // A null data pointer is read as an empty string, which split_page_call refuses because it
        // has no NUL.
        call = split_page_call(std::string_view(data ? data : "", data ? size : 0));
    }
    if (!call) {
        reply(message, fail("command name and arguments must be valid UTF-8 text"));
        return;
    }
    auto* backend = &window.backend();
    // The message's own reference is dropped only when the last copy of the responder and of its
    // posted task goes, so a late reply still has a live message.
    auto shared = std::shared_ptr<WebKitUserMessage>(WEBKIT_USER_MESSAGE(g_object_ref(message)), g_object_unref);
    // Whichever thread calls the responder, reply itself runs on the backend's loop.
    auto responder = [backend, shared](Result<std::string> result) {
        backend->on_loop([shared, result = std::move(result)] { reply(shared.get(), result); });
    };
    CommandCaller caller{window.label(), window.label(), is_local_page_url(call->page_url), std::string(call->page_url)};
    window.sink().command(call->command, call->args, std::move(caller), std::move(responder));
}

// The window's label and the origins whose pages can hold a grant in it.
void describe_window(GtkWindowImpl& window, WebKitUserMessage* message) {
    std::optional<std::vector<std::string>> origins;
    // Without a grants store `origins` stays empty, so the reply says any page may hold a grant
    // and sends an empty list.
    if (const auto& grants = window.backend().grants()) origins = grants->grantable_origins(window.label());
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
    if (origins) {
        for (const auto& origin : *origins) g_variant_builder_add(&list, "s", origin.c_str());
    }
    webkit_user_message_send_reply(
        message, webkit_user_message_new(kWindowMessage, g_variant_new("(sbas)", window.label().c_str(),
                                                                       !origins.has_value(), &list)));
}

}  // namespace

// A third NUL fails the check on the arguments: UTF-8 validation refuses NUL.
std::optional<PageCall> split_page_call(std::string_view text) {
    const auto first = text.find('\0');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find('\0', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // Example: "u\0c\0{}" gives page_url "u", command "c" and args "{}"; text with only one NUL is
    // refused above.
    PageCall call{text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
    for (auto part : {call.page_url, call.command, call.args}) {
        if (!g_utf8_validate_len(part.data(), part.size(), nullptr)) return std::nullopt;
    }
    return call;
}

void install_command_bridge(WebKitWebView* view, GtkWindowImpl& window) {
    // Connected with the window as data: the window disconnects it when it goes.
    g_signal_connect(view, "user-message-received",
                     G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer self) -> gboolean {
                         auto& window = *static_cast<GtkWindowImpl*>(self);
                         const char* name = webkit_user_message_get_name(message);
                         if (std::strcmp(name, kCallMessage) == 0) {
                             on_page_call(window, message);
                         } else if (std::strcmp(name, kWindowMessage) == 0) {
                             describe_window(window, message);
                         } else {
                             // FALSE leaves a message of another name to the signal's other
                             // handlers; TRUE says this handler has answered it.
                             return FALSE;
                         }
                         return TRUE;
                     }),
                     &window);
}

}  // namespace orvane::gtk
