// Runs on a session bus of its own (dbus-run-session), where the test plays
// the notification server, or stays away to leave the bus without one.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gio/gio.h>

#include "platform/gtk/services/libnotify_desktop_toast.hpp"
#include "platform/testing/test_backend.hpp"

namespace orvane::testing {
namespace {

using namespace orvane::gtk;

using namespace std::chrono_literals;

struct Notified {
    std::string app_name;
    std::string summary;
    std::string body;
    std::optional<std::string> sound;
};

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
    enum class Mode { Plain, Markup, Silent };

    explicit FakeNotificationServer(Mode mode) : mode_(mode) {
        std::promise<bool> ready;
        auto owned = ready.get_future();
        thread_ = std::thread([this, &ready] { run(ready); });
        ok_ = owned.wait_for(5s) == std::future_status::ready && owned.get();
    }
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
    std::vector<Notified> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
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
        if (!bus) {
            ready.set_value(false);
            cleanup(nullptr, 0, 0);
            return;
        }
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable{&FakeNotificationServer::on_call, nullptr, nullptr, {}};
        guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                                         &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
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
        g_main_loop_run(loop_);
        cleanup(bus, object, name);
    }

    void cleanup(GDBusConnection* bus, guint object, guint name) {
        if (name) g_bus_unown_name(name);
        if (bus) {
            g_dbus_connection_unregister_object(bus, object);
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        for (auto* pending : silent_) g_object_unref(pending);
        // Let the bus's last messages go before the context goes.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<FakeNotificationServer*>(self_ptr);
        std::string m = method;
        if (m == "GetCapabilities") {
            if (self->mode_ == Mode::Silent) {
                // Never answered: the caller must not wait for ever.
                self->silent_.push_back(G_OBJECT(g_object_ref(invocation)));
                return;
            }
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
            g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                          &timeout);
            Notified n{app, summary, body, std::nullopt};
            const gchar* sound = nullptr;
            if (g_variant_lookup(hints, "sound-name", "&s", &sound)) n.sound = sound;
            g_variant_unref(actions);
            g_variant_unref(hints);
            {
                std::lock_guard lock(self->mutex_);
                self->received_.push_back(std::move(n));
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    Mode mode_;
    bool ok_ = false;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::promise<bool>* ready_ = nullptr;
    std::vector<GObject*> silent_;
    std::mutex mutex_;
    std::vector<Notified> received_;
};

// Lets this thread's main context take the bus's signals, as the event loop
// would: libnotify follows the server's name through them.
void settle() {
    auto until = std::chrono::steady_clock::now() + 100ms;
    while (std::chrono::steady_clock::now() < until) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
    }
}

struct ToastTest : ::testing::Test {
    std::shared_ptr<TestBackend> backend = std::make_shared<TestBackend>();
    std::shared_ptr<LibnotifyDesktopToast> toast =
        std::make_shared<LibnotifyDesktopToast>(LibnotifyDesktopToastSettings{300ms});
    std::optional<App> app;

    void SetUp() override {
        AppBuilder builder(backend, TaskRuntime::create_manual());
        builder.add_service<DesktopToast>(toast);
        ShellContext context;
        context.product_name = "Orvane";
        auto built = builder.build(std::move(context));
        ASSERT_TRUE(built);
        app.emplace(std::move(*built));
    }
};

TEST_F(ToastTest, WithoutANotificationServerShowIsAnErrorAndNothingElse) {
    auto start = std::chrono::steady_clock::now();
    auto st = toast->show(Toast{"Orvane", "Nouvelle activité dans Orvane.", "Default"});
    EXPECT_FALSE(st);
    EXPECT_FALSE(st.error().message.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(ToastTest, AServerThatNeverAnswersIsGivenUpOn) {
    FakeNotificationServer server(FakeNotificationServer::Mode::Silent);
    ASSERT_TRUE(server.ok());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(toast->show(Toast{"Titre", "Corps", std::nullopt}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(server.received().empty());
}

TEST_F(ToastTest, ShowsTitleBodyAndSoundAndEscapesTheBodyOnlyForAMarkupServer) {
    const std::string body = "Réunion <b>à 10 h</b> & \"café\"";
    {
        FakeNotificationServer server(FakeNotificationServer::Mode::Plain);
        ASSERT_TRUE(server.ok());
        settle();
        ASSERT_TRUE(toast->show(Toast{"Orvane", body, "Default"}));
        ASSERT_TRUE(toast->show(Toast{"Sans son", "x", std::nullopt}));
        auto got = server.received();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].app_name, "Orvane");
        EXPECT_EQ(got[0].summary, "Orvane");
        EXPECT_EQ(got[0].body, body);
        EXPECT_EQ(got[0].sound, "Default");
        EXPECT_EQ(got[1].sound, std::nullopt);
    }
    settle();
    {
        FakeNotificationServer server(FakeNotificationServer::Mode::Markup);
        ASSERT_TRUE(server.ok());
        settle();
        auto st = toast->show(Toast{"A <title>", body, std::nullopt});
        ASSERT_TRUE(st) << st.error().message;
        auto got = server.received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].summary, "A <title>") << "the summary is never markup";
        EXPECT_EQ(got[0].body, "Réunion &lt;b&gt;à 10 h&lt;/b&gt; &amp; &quot;café&quot;");
    }
}

TEST_F(ToastTest, TextsThatAreNotUtf8AreRefused) {
    FakeNotificationServer server(FakeNotificationServer::Mode::Plain);
    ASSERT_TRUE(server.ok());
    EXPECT_FALSE(toast->show(Toast{"\xff", "b", std::nullopt}));
    EXPECT_FALSE(toast->show(Toast{"t", "\xc3", std::nullopt}));
    EXPECT_TRUE(server.received().empty());
}

TEST(NotificationBody, IsEscapedOnlyForMarkup) {
    EXPECT_EQ(notification_body_text("a < b & c", false), "a < b & c");
    EXPECT_EQ(notification_body_text("a < b & c", true), "a &lt; b &amp; c");
    EXPECT_EQ(notification_body_text("l'été", true), "l&apos;été");
}

}  // namespace
}  // namespace orvane::testing
