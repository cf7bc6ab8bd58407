// Runs on a session bus of its own (dbus-run-session), where the test plays
// the notification server, or stays away to leave the bus without one.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gio/gio.h>

#include "platform/gtk/services/dbus_desktop_toast.hpp"
#include "platform/testing/test_backend.hpp"

namespace orvane::testing {
namespace {

using namespace orvane::gtk;

using namespace std::chrono_literals;

// Exercises the D-Bus desktop toast service against a notification server run by the test itself.
// FakeNotificationServer claims the standard notification name on a second session-bus connection,
// driven by its own thread and main context, and records each Notify call under a mutex so the
// test thread can read it. The test thread spins its default main context with run_loop_for and
// run_loop_until, because the service's answers arrive through that loop rather than inline. Each
// ToastTest builds an app holding one DbusDesktopToast, and show waits at most 5 s for its
// callback, so a missing answer gives a failure message of its own.
struct Notified {
    std::string app_name;
    std::string summary;
    std::string body;
    std::optional<std::string> sound;
};

// Introspection data for the four exported methods; on_call dispatches on the method name, and the
// Notify arguments listed here must match the format string its g_variant_get uses.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)XML";

// A notification server on its own connection and thread.
class FakeNotificationServer {
public:
    // Silent: never answers GetCapabilities. Holding: answers Notify only
    // when the test releases it.
    enum class Mode { Plain, Markup, Silent, Holding };

    // Starts run on a new thread and waits up to 5 s for the bus name outcome; ok_ stays false on
    // a timeout, on a lost name, or when no connection could be made.
    explicit FakeNotificationServer(Mode mode) : mode_(mode) {
        std::promise<bool> ready;
        auto owned = ready.get_future();
        thread_ = std::thread([this, &ready] { run(ready); });
        ok_ = owned.wait_for(5s) == std::future_status::ready && owned.get();
    }
    // Quits the loop from inside the server's own context, so run leaves g_main_loop_run and does
    // its cleanup on that thread before join returns.
    ~FakeNotificationServer() {
        if (context_) {
            g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, loop_);
        }
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return ok_; }
    // Returns a copy taken under the lock, so the test can inspect it while the server thread
    // keeps appending.
    std::vector<Notified> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    int capability_queries() {
        std::lock_guard lock(mutex_);
        return capability_queries_;
    }
    std::size_t held() {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    // Answers the held Notify calls, on the server's own thread.
    void release() {
        // The swap under the lock empties held_ before any reply, so calls arriving afterwards are
        // held again rather than answered twice; each held call gets the id 1.
        g_main_context_invoke(context_, +[](gpointer self) -> gboolean {
            auto* s = static_cast<FakeNotificationServer*>(self);
            std::vector<GDBusMethodInvocation*> held;
            {
                std::lock_guard lock(s->mutex_);
                held.swap(s->held_);
            }
            for (auto* invocation : held) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
            return G_SOURCE_REMOVE;
        }, this);
    }

private:
    // Makes a private context thread-default, so this connection's callbacks and on_call are
    // dispatched on this thread, and opens a fresh connection to the session bus address instead
    // of sharing the test thread's connection.
    void run(std::promise<bool>& ready) {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                             address,
                                             static_cast<GDBusConnectionFlags>(
                                                 G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, nullptr)
                                       : nullptr;
        g_free(address);
        // Without a connection, failure is reported at once and the context and loop are still
        // released.
        if (!bus) {
            ready.set_value(false);
            cleanup(nullptr, 0, 0);
            return;
        }
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        // Static, because the vtable pointer must stay valid for as long as the object is
        // registered.
        static const GDBusInterfaceVTable vtable{&FakeNotificationServer::on_call, nullptr, nullptr, {}};
        guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                                         &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        // Exposed only now so the name callbacks can settle the promise; each one clears the
        // pointer, so the promise is set at most once even if the name is acquired and later lost.
        ready_ = &ready;
        guint name = g_bus_own_name_on_connection(
            bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, gpointer self) {
                auto* s = static_cast<FakeNotificationServer*>(self);
                if (s->ready_) s->ready_->set_value(true);
                s->ready_ = nullptr;
            },
            +[](GDBusConnection*, const gchar*, gpointer self) {
                auto* s = static_cast<FakeNotificationServer*>(self);
                if (s->ready_) s->ready_->set_value(false);
                s->ready_ = nullptr;
            },
            this, nullptr);
        // Serves calls until the destructor quits the loop.
        g_main_loop_run(loop_);
        cleanup(bus, object, name);
    }

    // Releases the name first so clients see the server leave, then unregisters the object and
    // flushes before closing so replies already queued still reach the bus; Notify calls still
    // held are ended with an error so no caller is left waiting.
    void cleanup(GDBusConnection* bus, guint object, guint name) {
        if (name) g_bus_unown_name(name);
        if (bus) {
            g_dbus_connection_unregister_object(bus, object);
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        for (auto* pending : silent_) g_object_unref(pending);
        for (auto* invocation : held_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "gone");
        }
        held_.clear();
        // Let the bus's last messages go before the context goes.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    // Runs on the server thread for every call; GetCapabilities is counted in every mode, which
    // lets tests check that the service asks only once.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<FakeNotificationServer*>(self_ptr);
        std::string m = method;
        if (m == "GetCapabilities") {
            {
                std::lock_guard lock(self->mutex_);
                ++self->capability_queries_;
            }
            if (self->mode_ == Mode::Silent) {
                // Never answered: the caller must not wait for ever.
                self->silent_.push_back(G_OBJECT(g_object_ref(invocation)));
                return;
            }
            // Plain servers advertise body and sound, and only Markup adds body-markup, which the
            // markup test relies on to see the body escaped.
            GVariantBuilder caps;
            g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
            g_variant_builder_add(&caps, "s", "body");
            g_variant_builder_add(&caps, "s", "sound");
            if (self->mode_ == Mode::Markup) g_variant_builder_add(&caps, "s", "body-markup");
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
        } else if (m == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
        } else if (m == "Notify") {
            const gchar *app, *icon, *summary, *body;
            guint32 replaces;
            gint32 timeout;
            GVariant *actions, *hints;
            // The &s strings are borrowed from params, which lives as long as this call, while
            // actions and hints come out as new references and are released below.
            g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                          &timeout);
            // Notified copies the borrowed strings, so the record stays valid after params is
            // gone.
            Notified n{app, summary, body, std::nullopt};
            const gchar* sound = nullptr;
            // A toast without a sound sends no sound-name hint, which is recorded as nullopt.
            if (g_variant_lookup(hints, "sound-name", "&s", &sound)) n.sound = sound;
            g_variant_unref(actions);
            g_variant_unref(hints);
            // The lock covers both the push and the hold, so held() never counts a call that
            // received() lacks.
            std::lock_guard lock(self->mutex_);
            self->received_.push_back(std::move(n));
            // A held invocation is answered later by release, or failed in cleanup if the server
            // stops first.
            if (self->mode_ == Mode::Holding) {
                self->held_.push_back(invocation);
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
        } else {
            // Any other method, CloseNotification included, gets an empty reply.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    Mode mode_;
    bool ok_ = false;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    // Points at the constructor's promise only while the name is being acquired.
    std::promise<bool>* ready_ = nullptr;
    // Unanswered GetCapabilities calls, kept referenced until cleanup.
    std::vector<GObject*> silent_;
    // Guards received_, capability_queries_ and held_, which the test thread reads while on_call
    // writes them.
    std::mutex mutex_;
    std::vector<Notified> received_;
    int capability_queries_ = 0;
    std::vector<GDBusMethodInvocation*> held_;
};

// Runs this thread's main context, as the event loop would, for `span`.
void run_loop_for(std::chrono::milliseconds span) {
    // Iterates without blocking and sleeps 5 ms when nothing was pending, so the deadline is
    // checked even when no event arrives.
    auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
    }
}

// Lets the bus's signals about the server's name arrive.
void settle() { run_loop_for(100ms); }

// Runs the loop until `done` holds, at most `limit`.
bool run_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
    }
    // Checked once more after the loop, so a condition met on the final iteration still counts as
    // success.
    return done();
}

struct ToastTest : ::testing::Test {
    std::shared_ptr<TestBackend> backend = std::make_shared<TestBackend>();
    // The holding test replaces this with a 10 s setting because there the answers must wait on
    // the server.
    std::shared_ptr<DbusDesktopToast> toast = std::make_shared<DbusDesktopToast>(DbusDesktopToastSettings{300ms});
    std::optional<App> app;

    void SetUp() override {
        AppBuilder builder(backend, TaskRuntime::create_manual());
        // Registers this toast instance as the DesktopToast service; a test that later replaces
        // toast calls the new instance directly, outside the app.
        builder.add_service<DesktopToast>(toast);
        ShellContext context;
        context.product_name = "Orvane";
        auto built = builder.build(std::move(context));
        ASSERT_TRUE(built);
        app.emplace(std::move(*built));
    }

    // Shows, and runs the loop until the answer comes.
    Status show(const Toast& t) {
        // Shared with the callback, so a callback arriving after the 5 s wait gives up writes to
        // live storage, not to this frame.
        auto answer = std::make_shared<std::optional<Status>>();
        toast->show(t, [answer](Status s) { *answer = std::move(s); });
        if (!run_loop_until([&] { return answer->has_value(); })) return fail("no answer within 5 s");
        return **answer;
    }
};

// No server is started, so the bus has no owner for the name; the service must report its own
// error rather than leave show to time out.
TEST_F(ToastTest, WithoutANotificationServerShowIsAnErrorAndNothingElse) {
    auto st = show(Toast{"Orvane", "Nouvelle activité dans Orvane.", "Default"});
    EXPECT_FALSE(st);
    EXPECT_NE(st.error().message, "no answer within 5 s");
}

TEST_F(ToastTest, AServerThatNeverAnswersIsGivenUpOn) {
    FakeNotificationServer server(FakeNotificationServer::Mode::Silent);
    ASSERT_TRUE(server.ok());
    // With the silent server, GetCapabilities is never answered, so the error must come from the
    // service giving up, and no Notify may follow.
    auto st = show(Toast{"Titre", "Corps", std::nullopt});
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message, "no answer within 5 s");
    EXPECT_TRUE(server.received().empty());
}

// The loop goes on while the server takes its time; the answer comes when
// the server's does, and the capabilities are asked only once.
TEST_F(ToastTest, ShowReturnsAtOnceAndAnswersWhenTheServerHas) {
    // The server starts before the 10 s toast is created, and settle lets the name-owner signals
    // arrive before the first show.
    FakeNotificationServer server(FakeNotificationServer::Mode::Holding);
    ASSERT_TRUE(server.ok());
    toast = std::make_shared<DbusDesktopToast>(DbusDesktopToastSettings{10s});
    settle();
    std::vector<Status> answers;
    for (const char* title : {"Un", "Deux"}) {
        // Both shows are issued before any loop iteration, so neither callback can have run yet.
        toast->show(Toast{title, "Corps", std::nullopt}, [&](Status s) { answers.push_back(std::move(s)); });
    }
    EXPECT_TRUE(answers.empty()) << "show waited for the server";
    ASSERT_TRUE(run_loop_until([&] { return server.held() == 2; }));
    // Other work of the loop runs while both notifications wait.
    bool idle_ran = false;
    // An idle source that runs only if the loop is still dispatching other work while both Notify
    // calls wait.
    g_idle_add(+[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &idle_ran);
    run_loop_for(100ms);
    EXPECT_TRUE(idle_ran);
    EXPECT_TRUE(answers.empty()) << "answered before the server did";

    server.release();
    ASSERT_TRUE(run_loop_until([&] { return answers.size() == 2; }));
    EXPECT_TRUE(answers[0] && answers[1]);
    // One capability query for two shows means the first answer served both pending notifications.
    EXPECT_EQ(server.capability_queries(), 1);
}

TEST_F(ToastTest, ShowsTitleBodyAndSoundAndEscapesTheBodyOnlyForAMarkupServer) {
    // Contains <, >, & and a double quote, so escaping changes it visibly.
    const std::string body = "Réunion <b>à 10 h</b> & \"café\"";
    {
        FakeNotificationServer server(FakeNotificationServer::Mode::Plain);
        ASSERT_TRUE(server.ok());
        settle();
        ASSERT_TRUE(show(Toast{"Orvane", body, "Default"}));
        ASSERT_TRUE(show(Toast{"Sans son", "x", std::nullopt}));
        auto got = server.received();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].app_name, "Orvane");
        EXPECT_EQ(got[0].summary, "Orvane");
        EXPECT_EQ(got[0].body, body);
        EXPECT_EQ(got[0].sound, "Default");
        EXPECT_EQ(got[1].sound, std::nullopt);
        // Two shows but one query: the capabilities are fetched once and then reused.
        EXPECT_EQ(server.capability_queries(), 1) << "asked once, then kept";
    }
    // Lets the bus report that the first server's name is gone before the second one claims it.
    settle();
    {
        // Another server takes the name: its own capabilities count.
        FakeNotificationServer server(FakeNotificationServer::Mode::Markup);
        ASSERT_TRUE(server.ok());
        settle();
        auto st = show(Toast{"A <title>", body, std::nullopt});
        ASSERT_TRUE(st) << st.error().message;
        auto got = server.received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].summary, "A <title>") << "the summary is never markup";
        // Each <, >, & and double quote becomes an entity, but only in the body and only for this
        // server.
        EXPECT_EQ(got[0].body, "Réunion &lt;b&gt;à 10 h&lt;/b&gt; &amp; &quot;café&quot;");
    }
}

TEST_F(ToastTest, TextsThatAreNotUtf8AreRefused) {
    FakeNotificationServer server(FakeNotificationServer::Mode::Plain);
    ASSERT_TRUE(server.ok());
    // A 0xff byte and a lone 0xc3 lead byte are not valid UTF-8; both toasts are refused before
    // anything reaches the server.
    EXPECT_FALSE(show(Toast{"\xff", "b", std::nullopt}));
    EXPECT_FALSE(show(Toast{"t", "\xc3", std::nullopt}));
    EXPECT_TRUE(server.received().empty());
}

TEST(NotificationBody, IsEscapedOnlyForMarkup) {
    // Without markup the text is returned unchanged; with markup, < and & become entities and an
    // apostrophe becomes &apos;.
    EXPECT_EQ(notification_body_text("a < b & c", false), "a < b & c");
    EXPECT_EQ(notification_body_text("a < b & c", true), "a &lt; b &amp; c");
    EXPECT_EQ(notification_body_text("l'été", true), "l&apos;été");
}

}  // namespace
}  // namespace orvane::testing
