// The shared web-view set-up on the test backend: the marker script, the
// handlers it installs on the main window, popups and downloads.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/testing/fake_known_folders.hpp"
#include "shell/configure_app_webview.hpp"
#include "shell/main_window_label.hpp"
#include "shell/popups_and_downloads.hpp"
#include "shell/setup_app.hpp"
#include "shell/web_process_ended.hpp"
#include "shell_test_app.hpp"

namespace orvane::testing {
namespace {

constexpr std::string_view kPiece1 = "if (window.location.origin === ";
constexpr std::string_view kPiece3 =
    " && window.self === window.top) {try { Object.defineProperty(window, '__ORVANE_NATIVE_AUTH__', { value: "
    "'desktop', configurable: false, writable: false }); } catch (_) {}}";

TEST(NativeAuthMarker, ScriptIsTheThreePiecesAroundTheOriginLiteral) {
    ASSERT_EQ(kPiece1.size(), 31u);
    ASSERT_EQ(kPiece3.size(), 171u);
    struct Case {
        std::string origin;
        std::string literal;
    };
    const std::vector<Case> cases{
        {"https://orvane.fr", "\"https://orvane.fr\""},  // 19 characters, "/" not escaped
        {"http://127.0.0.1:8080", "\"http://127.0.0.1:8080\""},
        {"http://[::1]:8080", "\"http://[::1]:8080\""},
        // JSON escapes for what a literal cannot hold as it is.
        {"a\"b\\c\n", "\"a\\\"b\\\\c\\n\""},
        {"https://xn--rvane-fta.fr", "\"https://xn--rvane-fta.fr\""},
        // Text the JSON writer refuses: the built-in origin instead.
        {"https://bad\xff.fr", "\"https://orvane.fr\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(native_auth_marker_script(c.origin), std::string(kPiece1) + c.literal + std::string(kPiece3))
            << c.origin;
    }
    EXPECT_EQ(std::string("\"https://orvane.fr\"").size(), 19u);
}

// Sets ORVANE_DESKTOP_ORIGIN (or unsets it) for one test.
class ScopedOrigin {
public:
    explicit ScopedOrigin(const char* value) {
        if (const char* old = std::getenv(kVar)) saved_ = old;
        value ? ::setenv(kVar, value, 1) : ::unsetenv(kVar);
    }
    ~ScopedOrigin() { saved_ ? ::setenv(kVar, saved_->c_str(), 1) : ::unsetenv(kVar); }

private:
    static constexpr const char* kVar = "ORVANE_DESKTOP_ORIGIN";
    std::optional<std::string> saved_;
};

struct WebviewApp {
    std::shared_ptr<TestBackend> backend = std::make_shared<TestBackend>();
    std::shared_ptr<EffectLog> effects = std::make_shared<EffectLog>();
    std::shared_ptr<FakeExternalOpener> opener = logging_opener(effects);
    std::shared_ptr<FakeKnownFolders> folders = std::make_shared<FakeKnownFolders>(std::string("/home/u/Téléchargements"));
    std::optional<App> app;

    WebviewApp() {
        AppBuilder builder(backend, TaskRuntime::create_manual());
        builder.add_service<ExternalOpener>(opener);
        builder.add_service<KnownFolders>(folders);
        ShellContext context;
        context.identifier = "com.example.webview-test";
        context.grants = std::make_shared<GrantEverything>();
        auto built = builder.build(std::move(context));
        if (built) app.emplace(std::move(*built));
    }
    AppHandle handle() const { return app->handle(); }
    // The main window as the setup step builds it.
    std::shared_ptr<TestWindowState> main() {
        AppHandle h = handle();
        EXPECT_TRUE(setup_app(h));
        return backend->window("main");
    }
};

TEST(ConfigureAppWebview, MainGetsTheMarkerForTheResolvedOriginAndAllThreeHandlers) {
    struct Case {
        const char* override_origin;
        std::string marked_origin;
    };
    for (const auto& c : std::vector<Case>{{nullptr, "https://orvane.fr"},
                                           {"http://127.0.0.1:8080/some/path?q#f", "http://127.0.0.1:8080"},
                                           {"ftp://example.com", "https://orvane.fr"}}) {
        ScopedOrigin origin(c.override_origin);
        WebviewApp t;
        ASSERT_TRUE(t.app);
        auto w = t.main();
        ASSERT_TRUE(w);
        // What the shell asks of the platform; the desktop backend's answer
        // (the first click reaches the page) is tested on the real engine in
        // page_clicks_test.
        EXPECT_TRUE(w->accept_first_mouse);
        EXPECT_EQ(w->init_scripts, std::vector<std::string>{native_auth_marker_script(c.marked_origin)});
        EXPECT_TRUE(w->on_navigation && w->navigation_verdict && w->on_new_window && w->on_download);
        // The handlers judge against the same origin text as the marker.
        auto home = Url::parse(c.marked_origin + "/calls");
        EXPECT_TRUE(t.backend->request_navigation("main", *home)) << c.marked_origin;
        EXPECT_TRUE(t.effects->empty());
    }
}

TEST(ConfigureAppWebview, RefusedNavigationsKeepThePageAndReachTheSystemOnlyForItsSchemes) {
    ScopedOrigin origin(nullptr);
    WebviewApp t;
    auto w = t.main();
    ASSERT_TRUE(w);
    const std::string start = w->url;
    struct Case {
        std::string url;
        bool opened;
        bool handoff = false;  // the system gets the login page instead
    };
    for (const auto& c : std::vector<Case>{{"https://example.com/a?b=c", true},
                                           {"http://app.orvane.fr/", true},
                                           {"mailto:cabinet@orvane.fr", true},
                                           {"tel:+33123456789", true},
                                           {"ftp://example.com/f", false},
                                           {"file:///etc/passwd", false},
                                           {"orvane://auth?code=x", false},
                                           {"http://ipc.localhost:47831/", true},
                                           {"blob:https://example.com/0b3c8a0e-1111", false},
                                           {"https://orvane.fr/connexion-app?lancer=google", false, true},
                                           {"https://accounts.google.com/o/oauth2/v2/auth", false, true}}) {
        t.effects->clear();
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url);
        EXPECT_FALSE(t.backend->request_navigation("main", *url)) << c.url;
        EXPECT_EQ(w->url, start) << c.url;
        if (c.handoff) {
            ASSERT_EQ(t.effects->size(), 1u) << c.url;
            EXPECT_TRUE(t.effects->front().starts_with("open https://orvane.fr/connexion-app?provider=google&challenge="))
                << t.effects->front();
            continue;
        }
        EXPECT_EQ(*t.effects, c.opened ? EffectLog{"open " + url->href()} : EffectLog{}) << c.url;
    }
}

TEST(Popups, EachTakesTheNextNumberStartsBlankAndGetsTheSharedSetUp) {
    ScopedOrigin origin(nullptr);
    WebviewApp t;
    ASSERT_TRUE(t.main());
    const std::uint64_t first = popup_counter.load();
    NewWindowFeatures features;
    features.size = LogicalSize{500, 300};
    features.position = LogicalPosition{20, 30};
    features.opener = std::make_shared<int>(7);

    auto popup = t.backend->request_new_window("main", *Url::parse("https://orvane.fr/popup"), features);
    ASSERT_TRUE(popup);
    const std::string label = "page-" + std::to_string(first);
    EXPECT_EQ(popup->label(), label);
    auto p = t.backend->window(label);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->url, "about:blank");
    EXPECT_EQ(p->title, "Orvane");
    ASSERT_TRUE(p->features);
    EXPECT_EQ(p->features->size->width, 500);
    EXPECT_EQ(p->features->position->y, 30);
    EXPECT_EQ(p->features->opener, features.opener);
    EXPECT_TRUE(p->accept_first_mouse);
    EXPECT_EQ(p->init_scripts, std::vector<std::string>{native_auth_marker_script("https://orvane.fr")});
    // The popup obeys the same policy and opens further popups itself.
    EXPECT_FALSE(t.backend->request_navigation(label, *Url::parse("https://example.com/")));
    EXPECT_EQ(*t.effects, EffectLog{"open https://example.com/"});
    t.effects->clear();
    EXPECT_TRUE(t.backend->request_navigation(label, *Url::parse("https://orvane.fr/tasks")));
    NewWindowFeatures from_workspace;
    from_workspace.requester_origin = "https://orvane.fr";
    auto nested = t.backend->request_new_window(label, *Url::parse("about:blank"), from_workspace);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->label(), "page-" + std::to_string(first + 1));

    // A build that fails still uses up its number; a refused request builds
    // nothing and takes none.
    t.backend->build_failures["page-" + std::to_string(first + 2)] = "no display";
    EXPECT_FALSE(t.backend->request_new_window("main", *Url::parse("data:text/html,x"), from_workspace));
    EXPECT_FALSE(t.backend->request_new_window("main", *Url::parse("blob:https://example.com/0b3c8a0e-1111"),
                                               from_workspace));
    auto after = t.backend->request_new_window("main", *Url::parse("blob:https://orvane.fr/0b3c8a0e-1111"),
                                               from_workspace);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->label(), "page-" + std::to_string(first + 3));
    EXPECT_TRUE(t.effects->empty());
    // Another origin's blob does not load in the popup either; the
    // workspace's own does.
    EXPECT_FALSE(t.backend->request_navigation(after->label(), *Url::parse("blob:https://example.com/0b3c8a0e-1111")));
    EXPECT_TRUE(t.backend->request_navigation(after->label(), *Url::parse("blob:https://orvane.fr/0b3c8a0e-1111")));
    EXPECT_TRUE(t.effects->empty());
}

// Who asks decides: a page of ours opens what it asks for; a foreign
// document's request opens no window of ours (its web addresses go to the
// system browser, as its links would); a request the engine cannot trace to
// a document (a link) opens only what carries none of its content.
TEST(Popups, TheRequestersOriginDecidesWhatOpens) {
    using enum NewWindowDecision;
    const std::optional<std::string> unknown;
    const std::optional<std::string> workspace = "https://orvane.fr";
    const std::optional<std::string> local = "shell://localhost";
    const std::optional<std::string> foreign = "https://evil.example";
    const std::optional<std::string> opaque = "null";
    struct Case {
        std::string url;
        NewWindowDecision ours, unknown, foreign;
    };
    const std::vector<Case> cases{
        {"about:blank", open_popup, refuse, refuse},
        {"about:srcdoc", open_popup, refuse, refuse},
        {"data:text/html,<script>x</script>", open_popup, refuse, refuse},
        {"blob:https://orvane.fr/0b3c8a0e-1111", open_popup, open_popup, refuse},
        {"blob:shell://localhost/0b3c8a0e-1111", open_popup, open_popup, refuse},
        {"blob:https://evil.example/0b3c8a0e-1111", refuse, refuse, refuse},
        {"blob:shell://evil.example/0b3c8a0e-1111", refuse, refuse, refuse},
        {"blob:null/0b3c8a0e-1111", refuse, refuse, refuse},
        {"https://orvane.fr/popup", open_popup, open_popup, refuse},
        {"https://evil.example/", open_external, open_external, open_external},
        {"https://app.orvane.fr/x", open_external, open_external, open_external},
        {"mailto:a@orvane.fr", open_external, open_external, open_external},
        {"shell://localhost/index.html", open_external, open_external, open_external},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url) << c.url;
        for (const auto& ours : {workspace, local}) {
            EXPECT_EQ(decide_new_window("https://orvane.fr", ours, *url), c.ours) << c.url << " from " << *ours;
        }
        EXPECT_EQ(decide_new_window("https://orvane.fr", unknown, *url), c.unknown) << c.url;
        for (const auto& other : {foreign, opaque}) {
            EXPECT_EQ(decide_new_window("https://orvane.fr", other, *url), c.foreign) << c.url << " from " << *other;
        }
    }
    // Ours means exactly the workspace's origin or the local pages'.
    for (const std::string other : {"http://orvane.fr", "https://orvane.fr:8443", "https://app.orvane.fr",
                                    "shell://localhost:8080", "shell://evil.example", "", "https://orvane.fr/"}) {
        EXPECT_EQ(decide_new_window("https://orvane.fr", other, *Url::parse("about:blank")), refuse) << other;
    }
}

// Only a page of ours shows a dialog; one of unknown origin does not.
TEST(ScriptDialogs, OnlyOurPagesShowThem) {
    ScopedOrigin origin(nullptr);
    WebviewApp t;
    auto w = t.main();
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->on_script_dialog);
    for (const auto& [requester, shown] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {"https://orvane.fr", true},
             {"shell://localhost", true},
             {std::nullopt, false},
             {"null", false},
             {"https://evil.example", false},
             {"https://app.orvane.fr", false},
             {"shell://localhost.example", false}}) {
        EXPECT_EQ(w->on_script_dialog(requester), shown) << requester.value_or("(unknown)");
    }
}

TEST(Popups, AddressesOffTheWorkspaceOriginOpenNoPopup) {
    ScopedOrigin origin(nullptr);
    WebviewApp t;
    ASSERT_TRUE(t.main());
    struct Case {
        std::string url;
        bool opened;
    };
    // A subdomain of the workspace may load in place, but never in a popup.
    // A provider's sign-in page goes to the system as it is: a window request
    // starts no hand-off.
    for (const auto& c : std::vector<Case>{{"https://app.orvane.fr/x", true},
                                           {"http://orvane.fr/", true},
                                           {"https://example.com/", true},
                                           {"https://accounts.google.com/o/oauth2/v2/auth", true},
                                           {"mailto:a@orvane.fr", true},
                                           {"tel:+331", true},
                                           {"ftp://orvane.fr/", false},
                                           {"shell://localhost/index.html", false},
                                           {"orvane://auth?code=x", false}}) {
        t.effects->clear();
        const std::uint64_t before = popup_counter.load();
        auto url = Url::parse(c.url);
        EXPECT_FALSE(t.backend->request_new_window("main", *url)) << c.url;
        EXPECT_EQ(popup_counter.load(), before) << c.url;
        EXPECT_EQ(*t.effects, c.opened ? EffectLog{"open " + url->href()} : EffectLog{}) << c.url;
    }
}

TEST(Downloads, NameFromTheProposalThenTheUrlThenTheDefault) {
    struct Case {
        std::string proposed;
        std::string url;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"rapport.pdf", "https://orvane.fr/x/y", "rapport.pdf"},
        {"/tmp/engine/rapport.pdf", "https://orvane.fr/x/y", "rapport.pdf"},
        {"", "https://orvane.fr/export/rapport%20final.pdf", "rapport%20final.pdf"},
        {"", "https://orvane.fr/export/rapport.pdf?v=2#p", "rapport.pdf"},
        {"", "https://orvane.fr/export/", "orvane-export"},
        {"", "https://orvane.fr/", "orvane-export"},
        {"", "blob:https://orvane.fr/0b3c8a0e-1111", "orvane-export"},
        {"", "data:application/pdf;base64,AAAA", "orvane-export"},
        // A segment that looks like a drive is still one plain name here.
        {"", "https://orvane.fr/c:rapport.pdf", "c:rapport.pdf"},
        // Names that would leave the folder or name no file count as none.
        {".", "https://orvane.fr/export/a.csv", "a.csv"},
        {"..", "https://orvane.fr/export/a.csv", "a.csv"},
        {"/tmp/engine/..", "https://orvane.fr/export/a.csv", "a.csv"},
        {"/tmp/engine/", "https://orvane.fr/export/a.csv", "a.csv"},
        {std::string("a\0b.pdf", 7), "https://orvane.fr/export/a.csv", "a.csv"},
        {"..", "https://orvane.fr/", "orvane-export"},
        {"", "https://orvane.fr/export/%2e%2e", "orvane-export"},
        {"", "https://orvane.fr/export/..%2f..%2fetc", "..%2f..%2fetc"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(download_file_name(c.proposed, *url), c.expected) << c.proposed << " | " << c.url;
    }
}

TEST(Downloads, RequestedDownloadsGoToTheDownloadFolderOrAreRefused) {
    WebviewApp t;
    ASSERT_TRUE(t.app);
    DownloadEvent requested = DownloadRequested{*Url::parse("https://orvane.fr/export/x"), "rapport.pdf", {}};
    EXPECT_TRUE(on_download_requested(t.handle(), requested));
    EXPECT_EQ(std::get<DownloadRequested>(requested).destination, "/home/u/Téléchargements/rapport.pdf");

    DownloadEvent finished = DownloadFinished{*Url::parse("https://orvane.fr/export/x"), "/x/rapport.pdf", false};
    EXPECT_TRUE(on_download_requested(t.handle(), finished));

    t.folders->download = fail("the download folder is not configured");
    DownloadEvent refused = DownloadRequested{*Url::parse("https://orvane.fr/export/x"), "rapport.pdf", {}};
    EXPECT_FALSE(on_download_requested(t.handle(), refused));
    EXPECT_EQ(std::get<DownloadRequested>(refused).destination, "rapport.pdf");
    EXPECT_EQ(std::get<DownloadRequested>(refused).refusal, "the download folder is not configured");
}

// The windows the setup step and the pages build: the main window comes back
// on its start page, a popup closes and leaves the main window as it was.
TEST(WebProcessEnded, TheMainWindowReloadsItsStartPageAndAPopupCloses) {
    ScopedOrigin origin(nullptr);
    WebviewApp t;
    auto main = t.main();
    ASSERT_TRUE(main);
    auto popup = t.backend->request_new_window("main", *Url::parse("https://orvane.fr/popup"));
    ASSERT_TRUE(popup);
    auto p = t.backend->window(popup->label());
    main->log.clear();
    p->log.clear();

    t.backend->emit_window_event(popup->label(), WebProcessEnded{WebProcessEnded::Reason::memory_limit});
    t.backend->pump();
    EXPECT_EQ(p->log, std::vector<std::string>{"close"});
    EXPECT_TRUE(p->destroyed);
    EXPECT_TRUE(main->log.empty());

    t.backend->emit_window_event("main", WebProcessEnded{});
    t.backend->pump();
    EXPECT_EQ(main->log, std::vector<std::string>{"navigate shell://localhost/index.html"});
    EXPECT_FALSE(main->destroyed);
}

// Which top-level documents may open the engine's password dialog: those at
// an address that the navigation policy keeps in the window, in the main
// window and its popups alike; deciding starts nothing.
TEST(ConfigureAppWebview, OnlyAddressesThePolicyKeepsMayAskForCredentials) {
    ScopedOrigin origin(nullptr);
    WebviewApp t;
    auto main = t.main();
    ASSERT_TRUE(main);
    ASSERT_TRUE(t.backend->request_new_window("main", *Url::parse("https://orvane.fr/popup")));
    auto popup = t.backend->window(t.backend->built.back());
    struct Case {
        std::string url;
        bool may_ask;
    };
    for (const auto& c : std::vector<Case>{{"https://orvane.fr/dashboard", true},
                                           {"https://app.orvane.fr/", true},
                                           {"https://challenges.cloudflare.com/x", true},
                                           {"https://example.com/", false},
                                           {"http://orvane.fr/", false},
                                           {"https://orvane.fr/connexion-app?lancer=google", false},
                                           {"https://accounts.google.com/o/oauth2/v2/auth", false}}) {
        for (const auto& w : {main, popup}) {
            ASSERT_TRUE(w->on_authentication) << w->label;
            EXPECT_EQ(w->on_authentication(*Url::parse(c.url)), c.may_ask) << w->label << " " << c.url;
        }
    }
    EXPECT_TRUE(t.effects->empty());
}

}  // namespace
}  // namespace orvane::testing
