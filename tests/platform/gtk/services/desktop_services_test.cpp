// The desktop services that need no display: accelerators, the download
// folder, a shortcut asked for where there is no display, and the installed
// launcher as the handler of "orvane:" links.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>

#include "platform/gtk/services/glib_known_folders.hpp"
#include "platform/gtk/services/keybinder_accelerator.hpp"
#include "platform/gtk/services/keybinder_hotkey_registry.hpp"
#include "platform/testing/test_backend.hpp"

namespace orvane::testing {
namespace {

using namespace orvane::gtk;

// Set by main before GLib reads them: GLib keeps the first values it sees.
std::string g_config_home;
// The script named orvane-desktop in main's bin folder writes its argument count and arguments
// here.
std::string g_launched_file;  // where the stand-in program writes its arguments

// Modifiers come out in a fixed order and spelling whatever the input: "shift+control+space" gives
// "<Ctrl><Shift>space". Letter keys come out in lower case, and aliases map to X key names, such
// as Enter to Return and ArrowLeft to Left.
TEST(KeybinderAccelerator, TranslatesModifiersAndKeys) {
    struct Case {
        const char* accelerator;
        const char* keystring;
    } cases[] = {
        {"Control+Shift+Space", "<Ctrl><Shift>space"},
        {"CmdOrCtrl+Shift+Space", "<Ctrl><Shift>space"},
        {"shift+control+space", "<Ctrl><Shift>space"},
        {"Alt+F4", "<Alt>F4"},
        {"Super+F24", "<Super>F24"},
        {"Ctrl+A", "<Ctrl>a"},
        {"Control+7", "<Ctrl>7"},
        {"Control+PageDown", "<Ctrl>Page_Down"},
        {"Control+Enter", "<Ctrl>Return"},
        {"Control+Backspace", "<Ctrl>BackSpace"},
        {"Shift+ArrowLeft", "<Shift>Left"},
        {"Escape", "Escape"},
        {"esc", "Escape"},
        {"Control+Home", "<Ctrl>Home"},
        {"CmdOrCtrl+[", "<Ctrl>bracketleft"},
        {"CmdOrCtrl+=", "<Ctrl>equal"},
        {"Control+Plus", "<Ctrl>plus"},
        {"Option+Command+x", "<Alt><Super>x"},
    };
    for (const auto& c : cases) {
        auto k = keybinder_keystring(c.accelerator);
        ASSERT_TRUE(k) << c.accelerator;
        EXPECT_EQ(*k, c.keystring) << c.accelerator;
    }
    // These are rejected: no key, modifiers only, an unknown modifier or key, F keys out of range
    // or zero-padded, an empty segment, two keys, a repeated modifier under another name, and keys
    // outside the accepted set.
    for (const char* bad : {"", "Control+", "Control+Shift", "Hyper+Space", "Control+Spacebar", "Control+F25",
                            "Control+F0", "Control+F01", "Control++Space", "Control+Shift+Space+A", "Ctrl+é",
                            "Control+Ctrl+Space", "Control+~"}) {
        EXPECT_FALSE(keybinder_keystring(bad)) << bad;
    }
}

// Menus and the shortcut share the key names: each must be a key GTK knows.
TEST(KeybinderAccelerator, EveryKeyNameIsAKeysymGtkKnows) {
    // Each name is prefixed with Control+ and parsed back by GTK. A non-zero keyval shows GTK
    // knows the key. A mask of exactly Control shows the translation added no modifier of its own.
    for (const char* key : {"A", "z", "0", "9", "[", "]", "=", "-", ",", ".", "/", ";", "'", "\\", "`", "Space",
                            "Enter", "Return", "Tab", "Escape", "Esc", "Backspace", "Delete", "Insert", "Home", "End",
                            "PageUp", "PageDown", "Up", "Down", "Left", "Right", "ArrowUp", "ArrowDown", "ArrowLeft",
                            "ArrowRight", "Plus", "F1", "F12", "F24"}) {
        auto k = keybinder_keystring(std::string("Control+") + key);
        ASSERT_TRUE(k) << key;
        guint keyval = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(k->c_str(), &keyval, &mods);
        EXPECT_NE(keyval, 0u) << key << " as " << *k;
        EXPECT_EQ(mods, GDK_CONTROL_MASK) << key;
    }
}

// With no user-dirs.dirs, the download folder must be an error rather than falling back to home.
// With the file present, the path must be expanded from $HOME.
TEST(KnownFolders, TheDownloadFolderIsTheConfiguredOneOrAnError) {
    GlibKnownFolders folders;
    std::string dirs_file = g_config_home + "/user-dirs.dirs";
    std::filesystem::remove(dirs_file);
    // GLib caches the special folders, so every change to the file is followed by a reload.
    g_reload_user_special_dirs_cache();
    auto none = folders.download_dir();
    ASSERT_FALSE(none) << "not the home folder: " << *none;

    std::ofstream(dirs_file) << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
    g_reload_user_special_dirs_cache();
    auto dir = folders.download_dir();
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(*dir, std::string(g_get_home_dir()) + "/Téléchargements");
    std::filesystem::remove(dirs_file);
    g_reload_user_special_dirs_cache();
}

// main never calls gtk_init, so there is no display. Registration must fail with a message, an
// unparsable accelerator must fail too, and the callback must never run.
TEST(KeybinderHotkeys, WithoutADisplayRegistrationFailsAndNothingElseHappens) {
    int presses = 0;
    auto registry = std::make_shared<KeybinderHotkeyRegistry>(
        KeybinderHotkeyRegistrySettings{[&](AppHandle&, const HotkeyPress&) { ++presses; }});
    auto backend = std::make_shared<TestBackend>();
    AppBuilder builder(backend, TaskRuntime::create_manual());
    builder.add_service<HotkeyRegistry>(registry);
    auto app = builder.build(ShellContext{});
    ASSERT_TRUE(app);
    auto st = registry->register_shortcut("Control+Shift+Space");
    ASSERT_FALSE(st);
    EXPECT_FALSE(st.error().message.empty());
    EXPECT_FALSE(registry->register_shortcut("Control+Nope"));
    EXPECT_EQ(presses, 0);
}

TEST(DesktopFile, IsAValidLauncher) {
    std::string validate = std::string("desktop-file-validate '") + ORVANE_DESKTOP_FILE + "'";
    // std::system returns 0 only when the validator exits with 0.
    EXPECT_EQ(std::system(validate.c_str()), 0);
}

// The handler comes from the mimeinfo cache that main built from the copied launcher. Launching it
// must run the orvane-desktop script first on PATH with the link alone.
TEST(DesktopFile, MakesTheProgramTheHandlerOfOrvaneLinksWithTheLinkAsItsOnlyArgument) {
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme("orvane");
    ASSERT_NE(handler, nullptr);
    EXPECT_STREQ(g_app_info_get_id(handler), "orvane-desktop.desktop");
    const std::string link = "orvane://auth?code=abcdefghijklmnopqrstuvwxyz012345";
    GList* uris = g_list_append(nullptr, const_cast<char*>(link.c_str()));
    GError* error = nullptr;
    bool launched = g_app_info_launch_uris(handler, uris, nullptr, &error);
    g_list_free(uris);
    g_object_unref(handler);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    std::string args;
    // Polls for up to 500 × 10 ms = 5 s. Reading up to '\0' takes the whole file, which has no
    // newline.
    for (int i = 0; i < 500 && args.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(g_launched_file);
        std::getline(in, args, '\0');
    }
    // One argument after the program: what the deep-link rule delivers.
    EXPECT_EQ(args, "1 " + link);
}

}  // namespace
}  // namespace orvane::testing

// Copies the launcher into a temporary XDG data folder and puts an orvane-desktop script first on
// PATH. It then builds the handler cache and sets the XDG variables before any test lets GLib read
// them.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-config-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 2;
    orvane::testing::g_config_home = pattern + "/config";
    orvane::testing::g_launched_file = pattern + "/launched";
    // The launcher as installed, in front of a stand-in for the program.
    std::filesystem::create_directories(pattern + "/config");
    std::filesystem::create_directories(pattern + "/data/applications");
    std::filesystem::create_directories(pattern + "/bin");
    // The launcher is installed under the name whose id the handler test expects.
    std::filesystem::copy_file(ORVANE_DESKTOP_FILE, pattern + "/data/applications/orvane-desktop.desktop");
    std::ofstream(pattern + "/bin/orvane-desktop")
        << "#!/bin/sh\nprintf '%s %s' \"$#\" \"$*\" > '" << orvane::testing::g_launched_file << "'\n";
    std::filesystem::permissions(pattern + "/bin/orvane-desktop", std::filesystem::perms::owner_all);
    // What an install does after copying the launcher: the handler cache.
    std::string update = "update-desktop-database -q '" + pattern + "/data/applications'";
    // update-desktop-database writes the mimeinfo.cache that GIO consults for scheme handlers.
    // Without it there is no handler, so main stops with 2.
    if (std::system(update.c_str()) != 0) {
        std::fprintf(stderr, "update-desktop-database failed (package desktop-file-utils)\n");
        return 2;
    }
    ::setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    ::setenv("PATH", (pattern + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
    int code = RUN_ALL_TESTS();
    // The temporary tree is removed after all tests, whatever their results.
    std::filesystem::remove_all(pattern);
    return code;
}
