/*
 * Opens an address with the desktop's default application through GIO. `open_url` parses the text
 * and, for any scheme but file, first checks that some application is registered for it. It then
 * launches asynchronously: directly when already on the event loop or when no app core is known,
 * otherwise by posting the launch to the loop. `setup` keeps only a weak reference to the app
 * core.
 */
#include "platform/gtk/services/gio_external_opener.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include "platform/url/url.hpp"

namespace orvane::gtk {
namespace {

void launched(GObject*, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    // The handler's own failure is its business: nobody waits for it.
    if (!g_app_info_launch_default_for_uri_finish(result, &error) && error) g_error_free(error);
}

void launch(const std::string& uri) {
    GAppLaunchContext* context = nullptr;
    // A launch context is passed only when a default display exists; this function's reference to
    // it is released right after the call.
    if (GdkDisplay* display = gdk_display_get_default()) {
        context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
    }
    g_app_info_launch_default_for_uri_async(uri.c_str(), context, nullptr, launched, nullptr);
    if (context) g_object_unref(context);
}

}  // namespace

GioExternalOpener::GioExternalOpener(GioExternalOpenerSettings settings) : settings_(settings) {}

Status GioExternalOpener::setup(AppHandle& app) {
    core_ = app.core();
    install_opener_page_script(app, settings_.open_clicked_links);
    return ok();
}

Status GioExternalOpener::open_url(const std::string& text) {
    auto url = Url::parse(text);
    if (!url) return fail("not a URL: " + text);
    std::string scheme(url->scheme());
    // file addresses skip the handler check; for other schemes the handler is only probed and then
    // released.
    if (scheme != "file") {
        GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
        if (!handler) return fail("no application opens " + scheme + ": addresses");
        g_object_unref(handler);
    }
    auto core = core_.lock();
    // A gone core or the loop thread itself launches right here; a failed post means the loop has
    // ended.
    if (!core || core->queue().is_loop_thread()) {
        launch(url->href());
        return ok();
    }
    // GIO answers on the calling thread's main context: launch from the loop.
    if (!core->queue().post([href = url->href()] { launch(href); })) return fail("the event loop has ended");
    return ok();
}

}  // namespace orvane::gtk
