// The wrappers are page script, made in each frame's own realm before any of
// its scripts runs. They hold the engine's functions and two native ones in
// their closure, which no page script reaches, so a document can only call
// the engine's functions through them or not at all; and the native ones read
// the origin from the realm they were made in, never from an argument. The
// closure holds nothing outside its own realm: a document that is left goes
// with everything made for it.

#include "platform/gtk/web_extension/requester_extension.hpp"

#include <JavaScriptCore/JavaScript.h>

#include <string>

#include "platform/codec/utf8.hpp"
#include "platform/gtk/requester_protocol.hpp"

namespace orvane::gtk {
namespace {

WebKitWebExtension* g_extension = nullptr;

// Not strict: a bare open() calls the engine's with the window as `this`.
constexpr const char* kWrapperSource = R"JS((function (note, over) {
  const apply = Reflect.apply;
  const own = Object.getOwnPropertyDescriptor;
  const define = Object.defineProperty;
  const up = Object.getPrototypeOf;
  const wrap = (start, name) => {
    let holder = start;
    while (holder && !own(holder, name)) holder = up(holder);
    const found = holder && own(holder, name);
    if (!found || typeof found.value !== 'function') return;
    const engine = found.value;
    const wrapped = { [name](...args) {
      note();
      try { return apply(engine, this, args); } finally { over(); }
    } }[name];
    define(holder, name, { value: wrapped, writable: found.writable, enumerable: found.enumerable, configurable: false });
  };
  wrap(window, 'open');
  wrap(window, 'alert');
  wrap(window, 'confirm');
  wrap(window, 'prompt');
  wrap(Document.prototype, 'open');
}))JS";

// The page a note or an "over" is for, by id: a function kept after its page
// went finds none and sends nothing.
WebKitWebPage* page_of(JSObjectRef function) {
    auto* id = static_cast<guint64*>(JSObjectGetPrivate(function));
    return id && g_extension ? webkit_web_extension_get_page(g_extension, *id) : nullptr;
}

std::string origin_of(JSContextRef ctx) {
    JSStringRef location_name = JSStringCreateWithUTF8CString("location");
    JSStringRef origin_name = JSStringCreateWithUTF8CString("origin");
    std::string origin;
    JSValueRef location = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), location_name, nullptr);
    if (location && JSValueIsObject(ctx, location)) {
        JSValueRef value = JSObjectGetProperty(ctx, JSValueToObject(ctx, location, nullptr), origin_name, nullptr);
        if (value && JSValueIsString(ctx, value)) {
            JSStringRef text = JSValueToStringCopy(ctx, value, nullptr);
            origin = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(text)),
                                                       JSStringGetLength(text)))
                         .value_or(std::string());
            JSStringRelease(text);
        }
    }
    JSStringRelease(location_name);
    JSStringRelease(origin_name);
    return origin;
}

JSValueRef note(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    if (WebKitWebPage* page = page_of(function)) {
        std::string origin = origin_of(ctx);
        webkit_web_page_send_message_to_view(
            page, webkit_user_message_new(kRequesterMessage, g_variant_new_string(origin.c_str())), nullptr, nullptr,
            nullptr);
    }
    return JSValueMakeUndefined(ctx);
}

JSValueRef over(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    if (WebKitWebPage* page = page_of(function)) {
        webkit_web_page_send_message_to_view(page, webkit_user_message_new(kRequesterOverMessage, nullptr), nullptr,
                                             nullptr, nullptr);
    }
    return JSValueMakeUndefined(ctx);
}

JSClassRef function_class(JSObjectCallAsFunctionCallback call) {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.callAsFunction = call;
    definition.finalize = [](JSObjectRef object) { delete static_cast<guint64*>(JSObjectGetPrivate(object)); };
    return JSClassCreate(&definition);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    static JSClassRef note_class = function_class(note);
    static JSClassRef over_class = function_class(over);
    JSGlobalContextRef ctx = webkit_frame_get_javascript_context_for_script_world(frame, world);
    if (!ctx) return;
    JSStringRef source = JSStringCreateWithUTF8CString(kWrapperSource);
    JSValueRef made = JSEvaluateScript(ctx, source, nullptr, nullptr, 0, nullptr);
    JSStringRelease(source);
    if (!made || !JSValueIsObject(ctx, made)) return;
    const guint64 id = webkit_web_page_get_id(page);
    JSValueRef arguments[2] = {JSObjectMake(ctx, note_class, new guint64(id)), JSObjectMake(ctx, over_class, new guint64(id))};
    JSObjectCallAsFunction(ctx, JSValueToObject(ctx, made, nullptr), nullptr, 2, arguments, nullptr);
}
#pragma GCC diagnostic pop

}  // namespace

void install_requester_notes(WebKitWebExtension* extension) {
    g_extension = extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}

}  // namespace orvane::gtk
