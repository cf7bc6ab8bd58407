// The tray on the desktop backend, read and clicked over D-Bus by a tray host
// of the test's own. Runs under Xvfb and a private session bus.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <thread>

#include "desktop_test_support.hpp"
#include "fake_status_notifier_watcher.hpp"

// Set by a test: the next proxy made for the tray host is lost, as when the
// indicator library makes it before it has its connection (no proxy, no
// callback).
std::atomic<bool> g_lose_next_host_proxy{false};

// Takes the place of GIO's for the whole test binary (the library calls it
// through the executable's symbol first); every other call goes to GIO's.
extern "C" void g_dbus_proxy_new(GDBusConnection* connection, GDBusProxyFlags flags, GDBusInterfaceInfo* info,
                                 const gchar* name, const gchar* object_path, const gchar* interface_name,
                                 GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
    using Real = void (*)(GDBusConnection*, GDBusProxyFlags, GDBusInterfaceInfo*, const gchar*, const gchar*,
                          const gchar*, GCancellable*, GAsyncReadyCallback, gpointer);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "g_dbus_proxy_new"));
    if (g_strcmp0(interface_name, "org.kde.StatusNotifierWatcher") == 0 && g_lose_next_host_proxy.exchange(false)) {
        return;
    }
    real(connection, flags, info, name, object_path, interface_name, cancellable, callback, user_data);
}

namespace orvane::desktop_test {
namespace {

using namespace std::chrono_literals;
using tray_test::FakeStatusNotifierWatcher;
using tray_test::LayoutItem;
using tray_test::RegisteredItem;

std::vector<std::string> labels(const std::vector<LayoutItem>& layout) {
    std::vector<std::string> out;
    for (const auto& i : layout) out.push_back(i.type == "separator" ? "—" : i.label);
    return out;
}

std::optional<std::vector<LayoutItem>> layout_with(GDBusConnection* bus, const RegisteredItem& item,
                                                   const std::function<bool(const std::vector<LayoutItem>&)>& pred) {
    for (int i = 0; i < 100; ++i) {
        auto layout = FakeStatusNotifierWatcher::menu_layout(bus, item);
        if (layout && pred(*layout)) return layout;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

TEST(DesktopTray, ExportsItsMenuFollowsTextsSetFromAnyThreadAndReportsClicks) {
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.ready()) << "no session bus: run under dbus-run-session";
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);

    std::vector<std::string> activations;  // loop thread
    int left_clicks = 0;                    // loop thread
    std::optional<MenuItem> status;
    std::thread worker;
    std::vector<std::string> failures;  // worker, read after the loop
    std::optional<std::vector<LayoutItem>> first;
    std::optional<std::vector<LayoutItem>> changed;
    std::atomic<bool> text_set_returned{false};

    DesktopRun run;
    run.limit = 40000ms;
    run.setup = [&](AppHandle& app) -> Status {
        auto a = MenuItem::create(app, "first", "Première entrée", true);
        auto b = MenuItem::create(app, "status", "Vérifier les mises à jour", true);
        auto c = MenuItem::create(app, "shortcut", "Raccourci", true, "CmdOrCtrl+Shift+Space");
        if (!a || !b || !c) return fail("items");
        status = *b;
        auto menu = Menu::create(app, {*a, MenuSeparator{}, *b, *c});
        if (!menu) return std::unexpected(menu.error());
        NotifyIconSpec description("test-tray");
        description.menu = *menu;
        description.tooltip = "Orvane";
        description.menu_on_left_click = false;
        RgbaImage icon;
        icon.width = icon.height = 16;
        icon.pixels.assign(16 * 16 * 4, 200);
        description.image = icon;
        description.on_menu_event = [&](AppHandle&, const MenuActivation& m) { activations.push_back(m.id); };
        description.on_pointer_event = [&](AppHandle&, const NotifyIconPointer& p) {
            if (p.kind == NotifyIconPointer::Kind::click && p.button == PointerButton::left &&
                p.state == PointerButtonState::released) {
                ++left_clicks;
            }
        };
        auto built = app.build_tray_icon(std::move(description));
        if (!built) return std::unexpected(built.error());

        worker = std::thread([&, app] {
            auto item = watcher.wait_for_item(20s);
            if (!item) {
                failures.push_back("no registration");
                app.exit(1);
                return;
            }
            first = layout_with(bus, *item, [](const auto& l) { return l.size() == 4; });
            // From this worker: waits for the loop, which applies the text.
            auto st = status->set_text("Recherche de mise à jour…");
            text_set_returned = static_cast<bool>(st);
            changed = layout_with(bus, *item, [](const auto& l) { return l.size() == 4 && l[2].label.starts_with("Recherche"); });
            if (first) FakeStatusNotifierWatcher::click(bus, *item, (*first)[2].id);
            FakeStatusNotifierWatcher::secondary_activate(bus, *item);
            // The clicks are handled on the loop; end after them.
            app.run_on_main_thread([app] {
                g_timeout_add(500, +[](gpointer p) -> gboolean {
                    auto* a = static_cast<AppHandle*>(p);
                    a->exit(0);
                    delete a;
                    return G_SOURCE_REMOVE;
                }, new AppHandle(app));
            });
        });
        return ok();
    };
    EXPECT_EQ(run.run(), 0) << (failures.empty() ? "" : failures.front());
    if (worker.joinable()) worker.join();
    g_object_unref(bus);

    ASSERT_TRUE(first) << "no layout";
    EXPECT_EQ(labels(*first), (std::vector<std::string>{"Première entrée", "—", "Vérifier les mises à jour", "Raccourci"}));
    EXPECT_TRUE(text_set_returned);
    ASSERT_TRUE(changed) << "the new text never reached the exported menu";
    EXPECT_EQ((*changed)[2].label, "Recherche de mise à jour…");
    EXPECT_EQ(status->text(), "Recherche de mise à jour…");
    // The click on the item, then the host's other activation, which picks
    // the first item (there is no primary click to report).
    EXPECT_EQ(activations, (std::vector<std::string>{"status", "first"}));
    EXPECT_EQ(left_clicks, 0);
}

// The indicator library's proxy for the tray host is lost (its own race at
// start, on a busy machine): the tray makes its indicator anew, which
// registers with the host and exports the whole menu.
TEST(DesktopTray, AnIndicatorThatLostItsHostProxyIsMadeAgainAndRegisters) {
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.ready()) << "no session bus: run under dbus-run-session";
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);

    std::thread worker;
    std::optional<RegisteredItem> item;
    std::optional<std::vector<LayoutItem>> layout;
    std::vector<std::string> activations;  // loop thread

    DesktopRun run;
    run.limit = 40000ms;
    run.setup = [&](AppHandle& app) -> Status {
        auto a = MenuItem::create(app, "first", "Première entrée", true);
        auto b = MenuItem::create(app, "second", "Deuxième entrée", true);
        if (!a || !b) return fail("items");
        auto menu = Menu::create(app, {*a, MenuSeparator{}, *b});
        if (!menu) return std::unexpected(menu.error());
        NotifyIconSpec description("lost-proxy-tray");
        description.menu = *menu;
        // The click, handled on the loop, ends the run.
        description.on_menu_event = [&](AppHandle& handle, const MenuActivation& m) {
            activations.push_back(m.id);
            handle.exit(0);
        };
        g_lose_next_host_proxy = true;
        auto built = app.build_tray_icon(std::move(description));
        if (!built) return std::unexpected(built.error());
        worker = std::thread([&, app]() mutable {
            item = watcher.wait_for_item(30s);
            if (item) layout = layout_with(bus, *item, [](const auto& l) { return l.size() == 3; });
            if (!layout || !FakeStatusNotifierWatcher::click(bus, *item, (*layout)[2].id)) app.exit(1);
        });
        return ok();
    };
    EXPECT_EQ(run.run(), 0);
    if (worker.joinable()) worker.join();
    g_object_unref(bus);

    EXPECT_FALSE(g_lose_next_host_proxy) << "the indicator never asked for its host proxy";
    ASSERT_TRUE(item) << "the tray never registered";
    ASSERT_TRUE(layout) << "no layout";
    EXPECT_EQ(labels(*layout), (std::vector<std::string>{"Première entrée", "—", "Deuxième entrée"}));
    EXPECT_EQ(activations, (std::vector<std::string>{"second"}));
}

}  // namespace
}  // namespace orvane::desktop_test
