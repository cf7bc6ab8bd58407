// The bare engine, as the yardstick for the client's start-up and bridge: one
// GTK window, one web view, one page of a custom scheme, nothing of ours.
//   bare_engine_probe script        ends when the page's first script runs
//   bare_engine_probe paint         ends once the page has been painted
//   bare_engine_probe bridge N      N batches of 100 sequential page → native →
//                                   page round trips through a bare reply
//                                   handler; prints each batch's ms per call
//   bare_engine_probe idle [URL]    loads the start page (or URL) and stays,
//                                   for measuring memory at rest
// The page is the client's start page at the client's window size, so the
// only difference left is the client itself. Run under a display.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bare_engine_page.hpp"

namespace {

constexpr const char* kAtFirstScript = "window.webkit.messageHandlers.probe.postMessage('ready');";
constexpr const char* kAtFirstPaint = R"JS(document.addEventListener('DOMContentLoaded', () => {
  requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.probe.postMessage('ready')));
});)JS";

// The same batches as the client's bridge benchmark, against a handler that
// answers at once.
std::string bridge_script(int batches) {
    return R"JS(
window.addEventListener('load', async () => {
  const h = window.webkit.messageHandlers.ping;
  for (let i = 0; i < 200; i++) await h.postMessage({ i: i });
  const times = [];
  for (let b = 0; b < )JS" +
           std::to_string(batches) + R"JS(; b++) {
    const t0 = performance.now();
    for (let i = 0; i < 100; i++) await h.postMessage({ i: i });
    times.push((performance.now() - t0) / 100);
  }
  window.webkit.messageHandlers.probe.postMessage(times.join(' '));
});)JS";
}

// The bridge is timed on an empty page, as the client's bridge benchmark is:
// the start page's own work would be timed with it.
constexpr const char* kEmptyPage = "<!doctype html><html><head><title>bridge</title></head><body></body></html>";

void serve_page(WebKitURISchemeRequest* request, gpointer page) {
    const auto* text = static_cast<const char*>(page);
    GInputStream* stream = g_memory_input_stream_new_from_data(text, static_cast<gssize>(std::strlen(text)), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(text)), "text/html");
    g_object_unref(stream);
}

void on_probe(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    if (std::strcmp(text, "ready") != 0) {
        std::printf("%s\n", text);
        std::fflush(stdout);
    }
    g_free(text);
    // Tearing the engine down is not part of what is measured.
    std::_Exit(0);
}

gboolean on_ping(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* answer = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "script";
    const int batches = mode == "bridge" && argc > 2 ? std::atoi(argv[2]) : 40;
    if (!gtk_init_check(nullptr, nullptr)) return 101;

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(
        context, "bare", serve_page,
        const_cast<char*>(mode == "bridge" ? kEmptyPage : orvane_bench::kStartPage), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_probe), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "probe");
    std::string script;
    if (mode == "bridge") {
        g_signal_connect(content, "script-message-with-reply-received::ping", G_CALLBACK(on_ping), nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "ping", nullptr);
        script = bridge_script(batches);
    } else if (mode == "paint") {
        script = kAtFirstPaint;
    } else if (mode == "script") {
        script = kAtFirstScript;
    }
    if (!script.empty()) {
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Orvane");
    gtk_window_set_default_size(GTK_WINDOW(window), 1360, 880);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    const bool idle_elsewhere = mode == "idle" && argc > 2;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), idle_elsewhere ? argv[2] : "bare://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 1;
}
