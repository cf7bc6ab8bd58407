// The desktop services that need no display: accelerators, the download
// folder, and a shortcut asked for where there is no display.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <glib.h>

#include "platform/gtk/services/glib_known_folders.hpp"
#include "platform/gtk/services/keybinder_accelerator.hpp"
#include "platform/gtk/services/keybinder_hotkey_registry.hpp"
#include "platform/testing/test_backend.hpp"

namespace orvane::testing {
namespace {

// Set by main before GLib reads it: GLib keeps the first value it sees.
std::string g_config_home;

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
    };
    for (const auto& c : cases) {
        auto k = keybinder_keystring(c.accelerator);
        ASSERT_TRUE(k) << c.accelerator;
        EXPECT_EQ(*k, c.keystring) << c.accelerator;
    }
    for (const char* bad : {"", "Control+", "Control+Shift", "Hyper+Space", "Control+Spacebar", "Control+F25",
                            "Control+F0", "Control+F01", "Control++Space", "Control+Shift+Space+A", "Ctrl+é"}) {
        EXPECT_FALSE(keybinder_keystring(bad)) << bad;
    }
}

TEST(KnownFolders, TheDownloadFolderIsTheConfiguredOneOrAnError) {
    GlibKnownFolders folders;
    std::string dirs_file = g_config_home + "/user-dirs.dirs";
    std::filesystem::remove(dirs_file);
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

}  // namespace
}  // namespace orvane::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-config-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 2;
    orvane::testing::g_config_home = pattern;
    ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    int code = RUN_ALL_TESTS();
    std::filesystem::remove_all(pattern);
    return code;
}
