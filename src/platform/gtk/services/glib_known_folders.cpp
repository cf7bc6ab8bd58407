#include "platform/gtk/services/glib_known_folders.hpp"

#include <glib.h>

namespace orvane::gtk {

Result<std::string> GlibKnownFolders::download_dir() {
    // No fallback to the home folder: an unconfigured download folder is an error.
    const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (!dir || !*dir) return fail("the download folder is not configured");
    return std::string(dir);
}

}  // namespace orvane::gtk
