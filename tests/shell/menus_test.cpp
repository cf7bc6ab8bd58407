// The application menu, the zoom of the main window, and the tray with its
// menu and pointer handler, as the setup step builds them, on the test backend.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/app_menu.hpp"
#include "shell/route_url.hpp"
#include "shell/setup_app.hpp"
#include "shell/tray.hpp"
#include "platform/testing/grant_everything.hpp"
#include "platform/testing/test_backend.hpp"
#include "updater/pending/pending_update_state.hpp"

namespace orvane::testing {
namespace {

// A 2×1 image with four bytes per pixel. The tray test compares the tray's pixels against it.
RgbaImage test_icon() {
    RgbaImage icon;
    icon.width = 2;
    icon.height = 1;
    icon.pixels = {1, 2, 3, 255, 4, 5, 6, 255};
    return icon;
}

// Builds an App on the test backend and a manual task runtime. app stays empty if the build fails,
// and handle() then dereferences an empty optional, so tests assume the build succeeds.
struct MenuApp {
    std::shared_ptr<TestBackend> backend = std::make_shared<TestBackend>();
    std::shared_ptr<TaskRuntime> tasks = TaskRuntime::create_manual();
    std::optional<App> app;

    // The PNG bytes come in as a span. The PNG test shows the tray keeps the same data pointer, so
    // the caller's buffer has to outlive the app.
    explicit MenuApp(std::optional<RgbaImage> icon = test_icon(), std::span<const std::uint8_t> icon_png = {}) {
        AppBuilder builder(backend, tasks);
        ShellContext context;
        context.identifier = "com.example.menu-test";
        context.grants = std::make_shared<GrantEverything>();
        context.default_window_icon = std::move(icon);
        context.default_window_icon_png = icon_png;
        auto built = builder.build(std::move(context));
        if (built) app.emplace(std::move(*built));
    }
    AppHandle handle() const { return app->handle(); }
    Status setup() {
        AppHandle h = handle();
        // setup_app's status is returned after pumping, so menus and the tray exist by the time
        // the test looks.
        auto st = setup_app(h);
        backend->pump();
        return st;
    }
    // Returns a reference, so clear() empties the backend's own log.
    std::vector<std::string>& log(const std::string& label) { return backend->window(label)->log; }
    std::shared_ptr<TestTrayState> tray() const { return backend->tray("orvane-tray"); }
};

// Puts the zoom back to 100 through the real path (it is process-wide).
void reset_zoom(MenuApp& t) {
    // Zoom is process-wide, so each test that checks a percent resets it first or it inherits the
    // last test's value.
    AppHandle h = t.handle();
    step_main_zoom(h, ZoomKind::reset);
}

TEST(AppMenu, HasTheThreeSubmenusWithTheirTextsIdentifiersAndAccelerators) {
    MenuApp t;
    ASSERT_TRUE(t.setup());
    ASSERT_TRUE(t.backend->app_menu);
    // The outline lists one entry per line, with submenu children indented two spaces. Predefined
    // items carry no identifier or accelerator.
    EXPECT_EQ(menu_outline(t.backend->app_menu->items),
              "submenu \"Édition\" enabled\n"
              "  predefined undo \"Annuler\"\n"
              "  predefined redo \"Rétablir\"\n"
              "  separator\n"
              "  predefined cut \"Couper\"\n"
              "  predefined copy \"Copier\"\n"
              "  predefined paste \"Coller\"\n"
              "  predefined select-all \"Tout sélectionner\"\n"
              "submenu \"Présentation\" enabled\n"
              "  item view-reload \"Recharger la page\" enabled Control+R\n"
              "  item view-home \"Accueil Orvane\" enabled Control+Shift+H\n"
              "  separator\n"
              "  item view-back \"Précédent\" enabled Control+[\n"
              "  item view-forward \"Suivant\" enabled Control+]\n"
              "  separator\n"
              "  item view-zoom-in \"Zoom avant\" enabled Control+=\n"
              "  item view-zoom-out \"Zoom arrière\" enabled Control+-\n"
              "  item view-zoom-reset \"Taille réelle\" enabled Control+0\n"
              "  separator\n"
              "  predefined fullscreen \"Plein écran\"\n"
              "submenu \"Fenêtre\" enabled\n"
              "  predefined minimize \"Réduire\"\n"
              "  predefined maximize \"Agrandir\"\n"
              "  separator\n"
              "  predefined close-window \"Fermer la fenêtre\"\n");
    // "É" is the precomposed capital letter.
    EXPECT_EQ(std::get<Submenu>(t.backend->app_menu->items[0].value).text.substr(0, 2), "\xC3\x89");
    // Only the main window shows it: not its popups.
    EXPECT_TRUE(t.backend->window("main")->app_menu);
    // A popup requested from main by a local page is made, but it gets no application menu.
    NewWindowFeatures from_local_page;
    from_local_page.requester_origin = "shell://localhost";
    auto popup = t.backend->request_new_window("main", *Url::parse("about:blank"), from_local_page);
    ASSERT_TRUE(popup);
    EXPECT_FALSE(t.backend->window(popup->label())->app_menu);
}

TEST(Tray, HasTheNineItemsTheTooltipTheIconAndOpensItsMenuOnlyOnTheRightButton) {
    MenuApp t;
    ASSERT_TRUE(t.setup());
    auto tray = t.tray();
    ASSERT_TRUE(tray);
    ASSERT_TRUE(tray->menu);
    // "Nine" counts the two separators. menu_on_left_click being false is what keeps a left click
    // from opening the menu.
    EXPECT_EQ(menu_outline(tray->menu->items),
              "item open \"Ouvrir Orvane\" enabled\n"
              "item flow \"Le fil du cabinet\" enabled Control+Shift+Space\n"
              "item calls \"Appels\" enabled\n"
              "item mails \"Mails\" enabled\n"
              "item tasks \"Tâches\" enabled\n"
              "separator\n"
              "item check-update \"Vérifier les mises à jour\" enabled\n"
              "separator\n"
              "item quit \"Quitter Orvane\" enabled\n");
    EXPECT_EQ(tray->tooltip, "Orvane");
    EXPECT_FALSE(tray->menu_on_left_click);
    ASSERT_TRUE(tray->image);
    EXPECT_EQ(tray->image->pixels, test_icon().pixels);
    // Setup makes exactly one tray.
    EXPECT_EQ(t.backend->trays.size(), 1u);
}

TEST(Tray, WithoutAnIconInTheContextHasNoImage) {
    // With neither an image nor PNG bytes in the context, the tray gets neither.
    MenuApp t(std::nullopt);
    ASSERT_TRUE(t.setup());
    ASSERT_TRUE(t.tray());
    EXPECT_FALSE(t.tray()->image);
    EXPECT_TRUE(t.tray()->image_png.empty());
}

TEST(Tray, TakesTheContextsIconAsPngBytesWhereTheContextCarriesItEncoded) {
    static const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The static array lives for the whole program, which matters because the tray keeps pointing
    // at these bytes.
    MenuApp t(std::nullopt, png);
    ASSERT_TRUE(t.setup());
    ASSERT_TRUE(t.tray());
    // Encoded bytes are passed on as they are, without being turned into an image.
    EXPECT_FALSE(t.tray()->image);
    EXPECT_EQ(t.tray()->image_png.data(), png);
    EXPECT_EQ(t.tray()->image_png.size(), sizeof png);
}

TEST(Tray, TheUpdateServiceHoldsTheCheckUpdateItemOfTheMenuItself) {
    MenuApp t;
    ASSERT_TRUE(t.setup());
    auto state = t.handle().state<PendingUpdateState>();
    ASSERT_TRUE(state);
    // The tray's item changes with no pump in between, so the state acts on the menu item
    // directly.
    set_update_menu_text(*state, "Recherche de mise à jour…");
    EXPECT_EQ(t.tray()->menu->find("check-update")->text(), "Recherche de mise à jour…");
}

TEST(Setup, AMenuOrTrayThatCannotBeMadeEndsTheSetupWithItsError) {
    // The tray step runs after the menu step. Trays stay empty even when only the application menu
    // fails, because setup stops at the first error.
    for (const char* what : {"app_menu", "tray"}) {
        MenuApp t;
        t.backend->menu_failures[what] = std::string("no ") + what;
        auto st = t.setup();
        ASSERT_FALSE(st) << what;
        EXPECT_EQ(st.error().message, std::string("no ") + what);
        // Nothing after the failing step exists.
        EXPECT_TRUE(t.backend->trays.empty()) << what;
    }
}

// effects is the expected log of "main" in order. quits expects the backend to record a quit code.
struct IdCase {
    std::string id;
    std::vector<std::string> effects;  // on "main", in order
    bool quits = false;
};

std::string navigate(std::string_view route) { return "navigate " + route_url(route).href(); }
// The three steps that bring main back, in the order the backend logs them.
const std::vector<std::string> kShow{"unminimize", "show", "focus"};
// Navigation is logged before the window is shown.
std::vector<std::string> with_show(std::vector<std::string> first) {
    first.insert(first.end(), kShow.begin(), kShow.end());
    return first;
}

// Each handler acts on its own identifiers only; the other menu's, unknown
// ones and near misses do nothing.
TEST(MenuHandlers, EachIdentifierHasItsEffectOnMainAndNoOther) {
    using Handler = void (*)(AppHandle&, const MenuActivation&);
    // Zoom in from the reset 100 logs 1.1. Identifiers belonging to the tray, empty, upper-case,
    // trailing-space and prefix near misses all leave main untouched.
    const std::vector<IdCase> app_cases = {
        {"view-home", with_show({navigate("/dashboard?source=desktop")})},
        {"view-back", {"eval window.history.back()"}},
        {"view-forward", {"eval window.history.forward()"}},
        {"view-reload", {"reload"}},
        {"view-zoom-in", {"zoom 1.1"}},
        {"view-zoom-out", {"zoom 0.9"}},
        {"view-zoom-reset", {"zoom 1"}},
        {"open", {}}, {"calls", {}}, {"quit", {}}, {"check-update", {}},
        {"", {}}, {"VIEW-HOME", {}}, {"view-home ", {}}, {"view-zoom", {}},
    };
    // Open only shows main. Quit acts on no window but exits with code 0. Application-menu
    // identifiers do nothing here.
    const std::vector<IdCase> tray_cases = {
        {"open", kShow},
        {"flow", with_show({navigate("/dashboard?source=desktop")})},
        {"calls", with_show({navigate("/calls")})},
        {"mails", with_show({navigate("/mails")})},
        {"tasks", with_show({navigate("/tasks")})},
        {"quit", {}, true},
        {"view-home", {}}, {"view-zoom-in", {}}, {"view-reload", {}},
        {"", {}}, {"Open", {}}, {"quit ", {}}, {"appels", {}},
    };
    for (const auto& [name, handler, cases] :
         {std::tuple<std::string, Handler, std::vector<IdCase>>{"app", &on_app_menu_event, app_cases},
          {"tray", &on_tray_menu_event, tray_cases}}) {
        for (const auto& c : cases) {
            // A fresh app per case with a second window, page-1, which must never receive any
            // effect.
            MenuApp t;
            ASSERT_TRUE(t.setup());
            t.handle().build_window(ShellWindowSpec("page-1", PageAddress::app("index.html")));
            reset_zoom(t);
            t.log("main").clear();
            t.log("page-1").clear();
            AppHandle h = t.handle();
            handler(h, MenuActivation{c.id});
            t.backend->pump();
            EXPECT_EQ(t.log("main"), c.effects) << name << " " << c.id;
            EXPECT_TRUE(t.log("page-1").empty()) << name << " " << c.id;
            // Only quit sets a quit code.
            EXPECT_EQ(t.backend->quit_code.has_value(), c.quits) << name << " " << c.id;
            if (c.quits) {
                EXPECT_EQ(*t.backend->quit_code, 0);
            }
        }
    }
}

TEST(MenuHandlers, WithoutMainNothingHappensAndTheZoomKeepsItsValue) {
    MenuApp t;
    ASSERT_TRUE(t.setup());
    reset_zoom(t);
    AppHandle h = t.handle();
    // Zoom is moved to 110 so a later change would show; after main is gone every identifier must
    // leave it at 110.
    step_main_zoom(h, ZoomKind::step, 10);
    ASSERT_EQ(main_zoom_percent(), 110);
    (void)t.handle().get_window("main")->hide();
    t.backend->emit_window_event("main", WindowDestroyed{});
    t.backend->pump();
    // The destroyed event removes main from the handle.
    ASSERT_FALSE(t.handle().get_window("main"));
    for (const char* id : {"view-home", "view-back", "view-forward", "view-reload", "view-zoom-in", "view-zoom-out",
                           "view-zoom-reset"}) {
        on_app_menu_event(h, MenuActivation{id});
        EXPECT_EQ(main_zoom_percent(), 110) << id;
    }
    // Without main, these only have to neither fail nor quit.
    for (const char* id : {"open", "flow", "calls", "mails", "tasks"}) on_tray_menu_event(h, MenuActivation{id});
    t.backend->pump();
    EXPECT_FALSE(t.backend->quit_code);
}

// The one list of application-wide handlers: an activation from either menu
// reaches both handlers, and the one it belongs to acts.
TEST(MenuHandlers, ActivationsFromEitherMenuReachTheHandlerThatOwnsTheIdentifier) {
    MenuApp t;
    ASSERT_TRUE(t.setup());
    reset_zoom(t);
    t.log("main").clear();
    // An application-menu identifier sent from the tray and a tray identifier sent from the
    // application menu both act. The log follows the order of the activations: zoom, then navigate
    // and show.
    t.backend->activate_tray_menu_item("orvane-tray", "view-zoom-in");
    t.backend->activate_app_menu_item("calls");
    t.backend->pump();
    EXPECT_EQ(t.log("main"), with_show({"zoom 1.1", navigate("/calls")}));
}

TEST(Zoom, StepsByTenWithin75And150AndResetsTo100) {
    struct Case {
        std::string name;
        std::vector<std::int32_t> steps;  // 0 means a reset
        std::vector<std::int32_t> percents;
    };
    // Steps clamp rather than stop. From 80, −10 gives 75 (not 70). From 75, +10 gives 85, so
    // later steps start from the clamped value. The extreme ints end at 150 and 75 without
    // overflowing.
    const Case cases[] = {
        {"six steps in", {10, 10, 10, 10, 10, 10}, {110, 120, 130, 140, 150, 150}},
        {"four steps out", {-10, -10, -10, -10}, {90, 80, 75, 75}},
        {"out from the top", {10, 10, 10, 10, 10, -10}, {110, 120, 130, 140, 150, 140}},
        {"in from the bottom", {-10, -10, -10, 10}, {90, 80, 75, 85}},
        {"reset from the top", {10, 10, 10, 10, 10, 0}, {110, 120, 130, 140, 150, 100}},
        {"reset from the bottom", {-10, -10, -10, 0}, {90, 80, 75, 100}},
        {"reset at 100", {0}, {100}},
        {"huge deltas stay in range", {2147483647, -2147483647 - 1}, {150, 75}},
    };
    for (const auto& c : cases) {
        MenuApp t;
        ASSERT_TRUE(t.setup());
        reset_zoom(t);
        AppHandle h = t.handle();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            // A zero in steps stands for a reset, as the field's comment says.
            if (c.steps[i] == 0) {
                step_main_zoom(h, ZoomKind::reset);
            } else {
                step_main_zoom(h, ZoomKind::step, c.steps[i]);
            }
            EXPECT_EQ(main_zoom_percent(), c.percents[i]) << c.name << " step " << i;
            // The window's zoom factor is the percent divided by 100.
            EXPECT_DOUBLE_EQ(t.backend->window("main")->zoom, c.percents[i] / 100.0) << c.name << " step " << i;
        }
    }
}

TEST(Zoom, AFailedZoomKeepsTheNewPercentAndPopupsAreNeverZoomed) {
    MenuApp t;
    ASSERT_TRUE(t.setup());
    reset_zoom(t);
    t.handle().build_window(ShellWindowSpec("page-1", PageAddress::app("index.html")));
    // The backend refuses the zoom, yet the stored percent still moves to 110. The next step then
    // starts from 110 and reaches 120 (factor 1.2), while page-1 stays at 1.0.
    t.backend->window("main")->failures["zoom"] = "refused";
    AppHandle h = t.handle();
    step_main_zoom(h, ZoomKind::step, 10);
    EXPECT_EQ(main_zoom_percent(), 110);
    t.backend->window("main")->failures.clear();
    step_main_zoom(h, ZoomKind::step, 10);
    EXPECT_EQ(main_zoom_percent(), 120);
    EXPECT_DOUBLE_EQ(t.backend->window("main")->zoom, 1.2);
    EXPECT_DOUBLE_EQ(t.backend->window("page-1")->zoom, 1.0);
}

TEST(TrayPointer, OnlyALeftButtonReleaseBringsTheMainWindowBack) {
    using K = NotifyIconPointer::Kind;
    using B = PointerButton;
    using S = PointerButtonState;
    struct Case {
        std::string name;
        NotifyIconPointer pointer;
        bool shows;
    };
    // Only a plain click released with the left button shows main. The icon id in the event is not
    // checked, and a double click does not count.
    const Case cases[] = {
        {"left release", {K::click, "orvane-tray", B::left, S::released, {}}, true},
        {"left release, other icon id", {K::click, "another", B::left, S::released, {}}, true},
        {"left press", {K::click, "orvane-tray", B::left, S::pressed, {}}, false},
        {"right release", {K::click, "orvane-tray", B::right, S::released, {}}, false},
        {"right press", {K::click, "orvane-tray", B::right, S::pressed, {}}, false},
        {"middle release", {K::click, "orvane-tray", B::middle, S::released, {}}, false},
        {"left double click", {K::double_click, "orvane-tray", B::left, S::released, {}}, false},
        {"enter", {K::enter, "orvane-tray", B::left, S::released, {}}, false},
        {"move", {K::move, "orvane-tray", B::left, S::released, {}}, false},
        {"leave", {K::leave, "orvane-tray", B::left, S::released, {}}, false},
    };
    for (const auto& c : cases) {
        MenuApp t;
        ASSERT_TRUE(t.setup());
        (void)t.handle().get_window("main")->hide();
        t.backend->window("main")->minimized = true;
        t.log("main").clear();
        t.backend->tray_pointer("orvane-tray", c.pointer);
        t.backend->pump();
        EXPECT_EQ(t.log("main"), c.shows ? kShow : std::vector<std::string>{}) << c.name;
        // Visibility afterwards must match whether the show steps were logged.
        EXPECT_EQ(t.backend->window("main")->visible, c.shows) << c.name;
    }
}

}  // namespace
}  // namespace orvane::testing

namespace orvane::testing {
namespace {

// With an update pending, the tray's update item brings the main window back
// and offers the pill even if it was dismissed; with none it starts a check.
TEST(Tray, TheUpdateItemOffersAPendingUpdateOverADismissal) {
    MenuApp t;
    ASSERT_TRUE(t.setup());
    auto state = t.handle().state<PendingUpdateState>();
    ASSERT_TRUE(state);
    {
        std::lock_guard lock(state->pending_mutex);
        // The last field is true, so this update has been dismissed, and the item must still offer
        // it.
        state->pending = PendingUpdate{"9.9.9", "", UpdateDescriptor{}, std::vector<std::uint8_t>{1, 2, 3}, true};
    }
    (void)t.handle().get_window("main")->hide();
    t.backend->pump();
    AppHandle h = t.handle();
    // The item's handler is called directly rather than through the tray's activation path.
    on_tray_menu_event(h, MenuActivation{"check-update"});
    t.backend->pump();
    // Main comes back from hidden as well as the pill being offered.
    EXPECT_TRUE(t.handle().get_window("main")->is_visible().value_or(false));
    auto pill = t.handle().get_window(std::string(kUpdatePillLabel));
    ASSERT_TRUE(pill) << "the pill was not offered";
    EXPECT_TRUE(pill->is_visible().value_or(false));
}

}  // namespace
}  // namespace orvane::testing
