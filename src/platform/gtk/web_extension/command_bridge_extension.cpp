// The page side of the command bridge, in the web process. `invoke` is native
// code, defined on the top frame's window as its document starts, before any
// script of it runs. It calls no built-in a page script can replace (the
// promise, the error and the answer's JSON are the engine's own), keeps each
// pending call's settle functions here where no script reaches them, reads the
// calling document's own address from its unforgeable `location` (never the
// frame's, which during a load is the address being loaded), and carries each
// call to the page's own web view as a user message answered once. A page
// whose origin can hold no grant in its window sends nothing: the view tells
// the page its window as the page is made, and calls made before that wait
// for it. Sub-frames get nothing; a same-origin frame can call its parent's
// `invoke`, and calls as that page.

#include "platform/gtk/web_extension/command_bridge_extension.hpp"

#include <JavaScriptCore/JavaScript.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/codec/utf8.hpp"
#include "platform/gtk/command_bridge_protocol.hpp"

namespace orvane::gtk {
namespace {

// Property names, made once and kept for the life of the process.
struct Names {
    JSStringRef ipc = JSStringCreateWithUTF8CString(kIpcObjectName);
    JSStringRef invoke = JSStringCreateWithUTF8CString("invoke");
    JSStringRef object = JSStringCreateWithUTF8CString("Object");
    JSStringRef freeze = JSStringCreateWithUTF8CString("freeze");
    JSStringRef location = JSStringCreateWithUTF8CString("location");
    JSStringRef origin = JSStringCreateWithUTF8CString("origin");
    JSStringRef href = JSStringCreateWithUTF8CString("href");
};
const Names& names() {
    static const Names* n = new Names;
    return *n;
}

JSValueRef error_value(JSContextRef ctx, const char* text) {
    JSStringRef s = JSStringCreateWithUTF8CString(text);
    JSValueRef message = JSValueMakeString(ctx, s);
    JSStringRelease(s);
    return JSObjectMakeError(ctx, 1, &message, nullptr);
}

std::optional<std::string> utf8_of(JSStringRef text) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(text)),
                                             JSStringGetLength(text)));
}

std::string string_property(JSContextRef ctx, JSObjectRef object, JSStringRef name) {
    JSValueRef value = JSObjectGetProperty(ctx, object, name, nullptr);
    if (!value || !JSValueIsString(ctx, value)) return {};
    JSStringRef text = JSValueToStringCopy(ctx, value, nullptr);
    std::string out = utf8_of(text).value_or(std::string());
    JSStringRelease(text);
    return out;
}

// The origin and the address of the document of `ctx`'s window: its own, not
// the one its frame may be loading (or was refused), which a call from it
// must never carry. `location`, its `origin` and its `href` cannot be replaced
// by a page script (they are unforgeable).
struct DocumentAddress {
    std::string origin;
    std::string href;
};
DocumentAddress address_of(JSContextRef ctx) {
    const Names& n = names();
    JSValueRef location = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), n.location, nullptr);
    if (!location || !JSValueIsObject(ctx, location)) return {};
    JSObjectRef object = JSValueToObject(ctx, location, nullptr);
    return {string_property(ctx, object, n.origin), string_property(ctx, object, n.href)};
}

// A call not yet answered: its promise's settle functions, kept alive (with
// their document) until its one answer.
class PendingCall {
public:
    PendingCall(JSContextRef ctx, JSObjectRef resolve, JSObjectRef reject)
        : realm_(JSGlobalContextRetain(JSContextGetGlobalContext(ctx))), resolve_(resolve), reject_(reject) {
        JSValueProtect(realm_, resolve_);
        JSValueProtect(realm_, reject_);
    }
    ~PendingCall() {
        JSValueUnprotect(realm_, resolve_);
        JSValueUnprotect(realm_, reject_);
        JSGlobalContextRelease(realm_);
    }
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    void answer(WebKitUserMessage* reply) {
        const char* name = webkit_user_message_get_name(reply);
        GVariant* parameters = webkit_user_message_get_parameters(reply);
        const char* text = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)
                               ? g_variant_get_string(parameters, nullptr)
                               : nullptr;
        if (text && std::strcmp(name, kAnswerMessage) == 0) {
            JSStringRef json = JSStringCreateWithUTF8CString(text);
            JSValueRef value = JSValueMakeFromJSONString(realm_, json);
            JSStringRelease(json);
            settle(resolve_, value ? value : JSValueMakeNull(realm_));
        } else {
            fail(text && std::strcmp(name, kErrorMessage) == 0 ? text : "the command's answer could not be read");
        }
    }
    void fail(const std::string& text) { settle(reject_, error_value(realm_, text.c_str())); }

private:
    void settle(JSObjectRef with, JSValueRef value) { JSObjectCallAsFunction(realm_, with, nullptr, 1, &value, nullptr); }

    JSGlobalContextRef realm_;
    JSObjectRef resolve_;
    JSObjectRef reject_;
};

// A call checked in the page, ready to leave it.
struct Call {
    std::unique_ptr<PendingCall> pending;
    std::string origin;
    std::string address;
    std::string command;
    std::string args;
};

// One page of this process and what its window lets it call.
struct PageBridge {
    WebKitWebPage* page = nullptr;
    bool window_known = false;
    std::string label;
    // Whether a page of any origin may hold a grant in the window; when not,
    // the origins whose pages may.
    bool any_origin = false;
    std::vector<std::string> origins;
    // Calls made before the window was known.
    std::vector<Call> held;
};
std::vector<std::unique_ptr<PageBridge>> g_pages;

PageBridge* bridge_of(WebKitWebPage* page) {
    for (auto& bridge : g_pages) {
        if (bridge->page == page) return bridge.get();
    }
    return nullptr;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// The page whose top frame shows the document of `realm`. A function kept
// from a document its frame has since left belongs to no page.
PageBridge* bridge_of(JSGlobalContextRef realm) {
    WebKitScriptWorld* world = webkit_script_world_get_default();
    for (auto& bridge : g_pages) {
        WebKitFrame* frame = webkit_web_page_get_main_frame(bridge->page);
        if (frame && webkit_frame_get_javascript_context_for_script_world(frame, world) == realm) return bridge.get();
    }
    return nullptr;
}
#pragma GCC diagnostic pop

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (!reply) {
        call->fail(std::string("the command got no answer: ") + (error ? error->message : ""));
        if (error) g_error_free(error);
        return;
    }
    call->answer(reply);
    g_object_unref(reply);
}

// Sends `call` to the page's view, unless its page can hold no grant there.
void send(const PageBridge& bridge, Call call) {
    if (!bridge.any_origin && std::find(bridge.origins.begin(), bridge.origins.end(), call.origin) == bridge.origins.end()) {
        call.pending->fail("command " + call.command + " not allowed for window " + bridge.label + " (page " +
                           call.address + ")");
        return;
    }
    auto* message = new std::string(std::move(call.address));
    message->reserve(message->size() + call.command.size() + call.args.size() + 2);
    *message += '\0';
    *message += call.command;
    *message += '\0';
    *message += call.args;
    GBytes* bytes = g_bytes_new_with_free_func(message->data(), message->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, message);
    GVariant* parameters = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
    g_bytes_unref(bytes);
    webkit_web_page_send_message_to_view(bridge.page, webkit_user_message_new(kCallMessage, parameters), nullptr,
                                         on_answer, call.pending.release());
}

// invoke(name, args): a promise of the command's answer.
JSValueRef invoke(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                  JSValueRef* exception) {
    JSObjectRef resolve = nullptr;
    JSObjectRef reject = nullptr;
    JSObjectRef promise = JSObjectMakeDeferredPromise(ctx, &resolve, &reject, exception);
    if (!promise) return nullptr;
    auto refuse = [&](JSValueRef reason) -> JSValueRef {
        // A document its frame has left runs no promise reaction again while
        // it is kept for going back (nor ever, once gone): a promise of its
        // own would not settle. Whoever called through a kept function gets
        // the error at once, in its own code.
        if (!bridge_of(JSContextGetGlobalContext(ctx))) {
            if (exception) *exception = reason;
            return nullptr;
        }
        JSObjectCallAsFunction(ctx, reject, nullptr, 1, &reason, nullptr);
        return promise;
    };
    JSValueRef thrown = nullptr;
    std::optional<std::string> args = "{}";
    if (argc > 1 && !JSValueIsUndefined(ctx, argv[1])) {
        JSStringRef json = JSValueCreateJSONString(ctx, argv[1], 0, &thrown);
        if (thrown) return refuse(thrown);
        // Nothing that JSON can write (a function): no arguments.
        if (json) {
            args = utf8_of(json);
            JSStringRelease(json);
        }
    }
    JSStringRef name_text = JSValueToStringCopy(ctx, argc > 0 ? argv[0] : JSValueMakeUndefined(ctx), &thrown);
    if (!name_text) return refuse(thrown);
    std::optional<std::string> name = utf8_of(name_text);
    JSStringRelease(name_text);
    // JSON escapes what UTF-8 cannot carry: only the name can hold it.
    if (!name || !args) return refuse(error_value(ctx, "command name and arguments must be valid Unicode text"));
    if (name->size() + args->size() > kMaxCallBytes) {
        return refuse(error_value(
            ctx, ("command message too large (more than " + std::to_string(kMaxCallBytes) + " bytes), not sent").c_str()));
    }

    // Looked for once the page's own code (toString, toJSON) has run.
    PageBridge* bridge = bridge_of(JSContextGetGlobalContext(ctx));
    if (!bridge) return refuse(error_value(ctx, "this page is no longer shown: the command was not sent"));
    DocumentAddress address = address_of(ctx);
    Call call{std::make_unique<PendingCall>(ctx, resolve, reject), std::move(address.origin),
              std::move(address.href), std::move(*name), std::move(*args)};
    if (bridge->window_known) {
        send(*bridge, std::move(call));
    } else {
        bridge->held.push_back(std::move(call));
    }
    return promise;
}

void on_window(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (error) g_error_free(error);
    PageBridge* bridge = bridge_of(WEBKIT_WEB_PAGE(source));
    if (!bridge) {
        if (reply) g_object_unref(reply);
        return;
    }
    // Without an answer the page can hold no grant anywhere.
    bridge->window_known = true;
    GVariant* window = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (window && g_variant_is_of_type(window, G_VARIANT_TYPE("(sbas)"))) {
        const gchar* label = nullptr;
        gboolean any = FALSE;
        GVariantIter* origins = nullptr;
        g_variant_get(window, "(&sbas)", &label, &any, &origins);
        bridge->label = label;
        bridge->any_origin = any;
        const gchar* origin = nullptr;
        while (g_variant_iter_loop(origins, "&s", &origin)) bridge->origins.emplace_back(origin);
        g_variant_iter_free(origins);
    }
    if (reply) g_object_unref(reply);
    for (Call& call : std::exchange(bridge->held, {})) send(*bridge, std::move(call));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    JSGlobalContextRef ctx = webkit_frame_get_javascript_context_for_script_world(frame, world);
    const Names& n = names();
    JSObjectRef window = JSContextGetGlobalObject(ctx);
    // A window that goes on from the document before (an opened window's
    // first, blank one) keeps the object it has.
    if (JSObjectHasProperty(ctx, window, n.ipc)) return;
    JSObjectRef ipc = JSObjectMake(ctx, nullptr, nullptr);
    JSObjectSetProperty(ctx, ipc, n.invoke, JSObjectMakeFunctionWithCallback(ctx, n.invoke, invoke),
                        kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete, nullptr);
    // No script of the document has run yet: Object.freeze is the engine's.
    JSValueRef object = JSObjectGetProperty(ctx, window, n.object, nullptr);
    JSValueRef freeze = object && JSValueIsObject(ctx, object)
                            ? JSObjectGetProperty(ctx, JSValueToObject(ctx, object, nullptr), n.freeze, nullptr)
                            : nullptr;
    if (freeze && JSValueIsObject(ctx, freeze)) {
        JSValueRef target = ipc;
        JSObjectCallAsFunction(ctx, JSValueToObject(ctx, freeze, nullptr), nullptr, 1, &target, nullptr);
    }
    JSObjectSetProperty(ctx, window, n.ipc, ipc,
                        kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum | kJSPropertyAttributeDontDelete,
                        nullptr);
}
#pragma GCC diagnostic pop

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    auto bridge = std::make_unique<PageBridge>();
    bridge->page = page;
    g_pages.push_back(std::move(bridge));
    g_object_weak_ref(
        G_OBJECT(page),
        [](gpointer, GObject* gone) {
            std::erase_if(g_pages, [&](const auto& b) { return b->page == reinterpret_cast<WebKitWebPage*>(gone); });
        },
        nullptr);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(kWindowMessage, nullptr), nullptr, on_window,
                                         nullptr);
}

}  // namespace

void install_page_command_bridge(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}

}  // namespace orvane::gtk
