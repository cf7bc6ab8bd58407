/*
 * Runs a GLib main loop on its own thread, registers an object at /StatusNotifierWatcher and asks
 * for the watcher's well-known name. The constructor blocks until the name is acquired or lost, or
 * ten seconds pass; the destructor quits the loop and joins the thread. Registrations arrive on
 * the loop thread, are appended to a mutex-guarded list, and wake callers waiting on the condition
 * variable. Static helpers make synchronous calls to a registered item: read a string property,
 * read its dbusmenu top level, click an entry, or secondary-activate it. TrayHost pairs one
 * watcher with its own session-bus connection, keeps the first registered item and retries menu
 * reads until an entry appears.
 */
#pragma once

// A tray host of the tests' own on the session bus: it owns
// org.kde.StatusNotifierWatcher, records the items that register, and reads
// or clicks an item's menu over com.canonical.dbusmenu. Run the tests under a
// private bus (dbus-run-session).

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::tray_test {

// One entry of an exported menu's top level.
struct LayoutItem {
    // The dbusmenu id of the entry, passed back to Event when the entry is clicked.
    int id = 0;
    std::string type;   // "separator" or "" (a standard item)
    std::string label;  // without mnemonic underscores
    // These two flags keep true when the layout leaves the property out.
    bool enabled = true;
    bool visible = true;
};

// Where a registered item lives on the bus.
struct RegisteredItem {
    // The name calls go to: the registration argument when it is a bus name, else the caller's
    // unique sender name.
    std::string bus_name;
    // Either the path the item registered with, or "/StatusNotifierItem" when it registered by
    // name.
    std::string object_path;
};

class FakeStatusNotifierWatcher {
public:
    // A private context keeps the loop thread's D-Bus callbacks off the default context. If the
    // ten-second wait times out, construction still returns and ready() stays false.
    FakeStatusNotifierWatcher() {
        context_ = g_main_context_new();
        // FALSE only means the loop is not marked running yet; run() starts it on the thread.
        loop_ = g_main_loop_new(context_, FALSE);
        // The thread must push context_ as its default before any bus call, so that this object's
        // callbacks dispatch there.
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wakeups and a notify that fires before the wait begins.
        cv_.wait_for(lock, std::chrono::seconds(10), [this] { return owned_ || failed_; });
    }
    ~FakeStatusNotifierWatcher() {
        // The quit is queued on the loop's own context, so g_main_loop_run in run() returns on the
        // loop thread. The + turns the capture-less lambda into the plain function pointer
        // GSourceFunc needs.
        g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        // run() unowns the name and unregisters the object before it returns, so after the join no
        // callback can reach this object.
        thread_.join();
        // The unrefs come only after the join, because the thread uses loop_ and context_ until it
        // exits.
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // True once the watcher's name is ours on the bus.
    bool ready() {
        std::lock_guard lock(mutex_);
        // Stays false if the name was lost, setup failed or the constructor's wait timed out.
        return owned_;
    }

    // Blocks up to `limit` for a first registration and returns the oldest one; later
    // registrations are kept but never returned here.
    std::optional<RegisteredItem> wait_for_item(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [this] { return !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        return items_.front();
    }

    // A property of the item (org.kde.StatusNotifierItem), as a string.
    static std::optional<std::string> item_property(GDBusConnection* bus, const RegisteredItem& item,
                                                    const char* name) {
        // A Properties.Get with a five-second timeout whose error is discarded, so a missing
        // object, a missing property or a wrong reply type all give nullopt.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, item.bus_name.c_str(), item.object_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        if (!reply) return std::nullopt;
        GVariant* inner = nullptr;
        // inner is a new reference to the boxed value and is released below.
        g_variant_get(reply, "(v)", &inner);
        std::optional<std::string> out;
        // Both types are accepted because "Menu" comes back as an object path. A value of any
        // other type, such as an integer, yields nullopt.
        if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ||
            g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)) {
            out = g_variant_get_string(inner, nullptr);
        }
        g_variant_unref(inner);
        g_variant_unref(reply);
        return out;
    }

    // The top level of the item's exported menu.
    static std::optional<std::vector<LayoutItem>> menu_layout(GDBusConnection* bus, const RegisteredItem& item) {
        // The menu path is read from the item on every call instead of being cached.
        auto menu_path = item_property(bus, item, "Menu");
        if (!menu_path) return std::nullopt;
        // An empty, nullptr-terminated list for ^as; in dbusmenu an empty property list asks for
        // all properties.
        const char* props[] = {nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus, item.bus_name.c_str(), menu_path->c_str(), "com.canonical.dbusmenu", "GetLayout",
            g_variant_new("(ii^as)", 0, -1, props), G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        if (!reply) return std::nullopt;
        // Child 0 of the (u(ia{sv}av)) reply is the layout revision, which is unused; child 1 is
        // the root item.
        GVariant* root = g_variant_get_child_value(reply, 1);
        // Field 2 of the root is its av of children, each a variant boxing an (ia{sv}av).
        GVariant* children = g_variant_get_child_value(root, 2);
        std::vector<LayoutItem> out;
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            LayoutItem entry;
            GVariant* id = g_variant_get_child_value(child, 0);
            entry.id = g_variant_get_int32(id);
            g_variant_unref(id);
            GVariant* properties = g_variant_get_child_value(child, 1);
            GVariantDict dict;
            // The dict lets the properties be looked up by name; it is cleared before the next
            // entry.
            g_variant_dict_init(&dict, properties);
            const char* text = nullptr;
            // "&s" borrows the string from the dict, so it is copied into the entry before
            // g_variant_dict_clear.
            if (g_variant_dict_lookup(&dict, "label", "&s", &text)) entry.label = without_mnemonics(text);
            if (g_variant_dict_lookup(&dict, "type", "&s", &text)) entry.type = text;
            // flag is written only when the key exists with type b, so a missing key leaves the
            // field's default.
            gboolean flag = TRUE;
            if (g_variant_dict_lookup(&dict, "enabled", "b", &flag)) entry.enabled = flag;
            if (g_variant_dict_lookup(&dict, "visible", "b", &flag)) entry.visible = flag;
            g_variant_dict_clear(&dict);
            g_variant_unref(properties);
            g_variant_unref(child);
            g_variant_unref(boxed);
            out.push_back(std::move(entry));
        }
        // The variants are released in the reverse order of their acquisition.
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(reply);
        return out;
    }

    // Clicks item `id` of the exported menu as a tray host does.
    static bool click(GDBusConnection* bus, const RegisteredItem& item, int id) {
        // Event goes to the menu object, so the menu path is needed rather than the item path.
        auto menu_path = item_property(bus, item, "Menu");
        if (!menu_path) return false;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, item.bus_name.c_str(), menu_path->c_str(), "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        // False on a D-Bus error or timeout. True only means the call returned, not that the
        // program acted on it.
        if (!reply) return false;
        g_variant_unref(reply);
        return true;
    }

    // The item's other activation (most hosts: the middle button).
    static bool secondary_activate(GDBusConnection* bus, const RegisteredItem& item) {
        // The two ints are the x and y of the activation, both sent as 0.
        GVariant* reply = g_dbus_connection_call_sync(bus, item.bus_name.c_str(), item.object_path.c_str(),
                                                      "org.kde.StatusNotifierItem", "SecondaryActivate",
                                                      g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                      5000, nullptr, nullptr);
        if (!reply) return false;
        g_variant_unref(reply);
        return true;
    }

    // Drops single underscores and turns a doubled one into a literal underscore. Example
    // "_Open__file_": the first '_' is skipped; at "__" the index steps over the second '_' and
    // pushes it once; the final '_' has no next character and is kept. The result is "Open_file_".
    static std::string without_mnemonics(const std::string& label) {
        std::string out;
        for (std::size_t i = 0; i < label.size(); ++i) {
            if (label[i] == '_' && i + 1 < label.size() && label[i + 1] != '_') continue;
            if (label[i] == '_' && i + 1 < label.size()) ++i;
            out.push_back(label[i]);
        }
        return out;
    }

private:
    // run() passes only node->interfaces[0] to the registration, so this interface must stay the
    // first in the XML.
    static constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

    void run() {
        // Registration and name ownership below attach their callbacks to the thread-default
        // context, which is why it is pushed first.
        g_main_context_push_thread_default(context_);
        // Errors are ignored; a null bus or a failed XML parse goes to the else branch, which sets
        // failed_ so the constructor stops waiting.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        guint object = 0;
        guint owner = 0;
        if (bus && node) {
            // Static so that it outlives the registration. There is no set_property handler
            // because every property is read-only.
            static const GDBusInterfaceVTable vtable = {&FakeStatusNotifierWatcher::method_call,
                                                        &FakeStatusNotifierWatcher::get_property, nullptr, {}};
            // this is the user data from which method_call and get_property recover the watcher.
            object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                       this, nullptr, nullptr);
            // The first lambda sets owned_ and the second sets failed_; both run on the loop
            // thread and wake the waiting constructor.
            owner = g_bus_own_name_on_connection(
                bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                +[](GDBusConnection*, const gchar*, gpointer self) {
                    auto* w = static_cast<FakeStatusNotifierWatcher*>(self);
                    std::lock_guard lock(w->mutex_);
                    w->owned_ = true;
                    w->cv_.notify_all();
                },
                +[](GDBusConnection*, const gchar*, gpointer self) {
                    auto* w = static_cast<FakeStatusNotifierWatcher*>(self);
                    std::lock_guard lock(w->mutex_);
                    w->failed_ = true;
                    w->cv_.notify_all();
                },
                this, nullptr);
        } else {
            std::lock_guard lock(mutex_);
            failed_ = true;
            cv_.notify_all();
        }
        // Runs until the destructor's queued quit, then tears down in reverse order while context_
        // is still the thread default.
        g_main_loop_run(loop_);
        if (owner) g_bus_unown_name(owner);
        if (object) g_dbus_connection_unregister_object(bus, object);
        if (node) g_dbus_node_info_unref(node);
        if (bus) g_object_unref(bus);
        g_main_context_pop_thread_default(context_);
    }

    // Handles every method of the interface. Only RegisterStatusNotifierItem records anything; the
    // others, RegisterStatusNotifierHost included, get an empty success reply.
    static void method_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
                            const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                            gpointer self) {
        auto* w = static_cast<FakeStatusNotifierWatcher*>(self);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const char* service = nullptr;
            // "&s" borrows from parameters; the string is copied into item before the call
            // returns.
            g_variant_get(parameters, "(&s)", &service);
            RegisteredItem item;
            // A path names an object of the caller; a name, that name's usual path.
            if (service && service[0] == '/') {
                // Example: sender ":1.42" registering "/Item" gives {":1.42", "/Item"}.
                item = {sender, service};
            } else {
                // Example: "org.example.App" gives {"org.example.App", "/StatusNotifierItem"}; a
                // null service falls back to the sender.
                item = {service ? service : sender, "/StatusNotifierItem"};
            }
            {
                std::lock_guard lock(w->mutex_);
                // Duplicates are kept, so registering twice adds two entries.
                w->items_.push_back(item);
            }
            // The notify comes after the lock is released, so the woken waiter can take the lock
            // at once.
            w->cv_.notify_all();
            // A nullptr destination broadcasts the signal. Its argument is the bus name and path
            // joined, e.g. ":1.42/StatusNotifierItem".
            g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", (item.bus_name + item.object_path).c_str()), nullptr);
        }
        // nullptr returns the empty tuple, so each method succeeds whatever its name.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Any property other than the two named below falls through to the item list, as
    // RegisteredStatusNotifierItems.
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError**, gpointer self) {
        auto* w = static_cast<FakeStatusNotifierWatcher*>(self);
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        // The lock is needed because wait_for_item reads items_ from the test thread.
        std::lock_guard lock(w->mutex_);
        for (const auto& item : w->items_) g_variant_builder_add(&builder, "s", (item.bus_name + item.object_path).c_str());
        return g_variant_builder_end(&builder);
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // Both flags are guarded by mutex_. owned_ is set on acquiring the name; failed_ on losing it
    // or on failed setup.
    bool owned_ = false;
    bool failed_ = false;
    // Appended on the loop thread and read by wait_for_item on the caller's thread.
    std::vector<RegisteredItem> items_;
};

// The tests' tray host with the session-bus connection through which they read
// and click the client's item once it has registered.
class TrayHost {
public:
    // Members initialise in declaration order: bus_ first, then watcher_, whose constructor blocks
    // until the name is settled.
    TrayHost() = default;
    ~TrayHost() {
        // bus_ is null when no session bus could be reached.
        if (bus_) g_object_unref(bus_);
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // Empty when the host is up, else why not.
    std::string not_ready() {
        // Checked first because without a session bus the watcher cannot get its name either.
        if (!bus_) return "no session bus: run under dbus-run-session";
        if (!watcher_.ready()) return "the tray host did not get its name on the bus";
        return {};
    }
    GDBusConnection* bus() const { return bus_; }

    // Replaces any earlier item; on a timeout item_ becomes empty.
    bool wait_for_item(std::chrono::milliseconds limit) {
        item_ = watcher_.wait_for_item(limit);
        return item_.has_value();
    }
    const std::optional<RegisteredItem>& item() const { return item_; }

    std::optional<std::vector<LayoutItem>> layout() const {
        if (!item_) return std::nullopt;
        return FakeStatusNotifierWatcher::menu_layout(bus_, *item_);
    }
    // Short-circuits, so with no item no call is made.
    bool click(int id) const { return item_ && FakeStatusNotifierWatcher::click(bus_, *item_, id); }

    // The entry labelled `label`, asked for again for a while: the menu is
    // exported once the icon is up.
    std::optional<int> entry_id(const std::string& label, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        // The steady clock keeps wall-clock changes from moving the deadline.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // A failed layout read counts as an empty menu and is simply tried again.
            for (const auto& entry : layout().value_or(std::vector<LayoutItem>{})) {
                if (entry.label == label) return entry.id;
            }
            // Checked after a read, so even a zero limit gives one attempt. With the 100 ms sleep,
            // the default 5 s limit allows about fifty reads.
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    bool click(const std::string& label) {
        auto id = entry_id(label);
        return id && click(*id);
    }

private:
    // The connection the tests' calls go through; it may be null.
    GDBusConnection* bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    FakeStatusNotifierWatcher watcher_;
    // Empty until wait_for_item succeeds.
    std::optional<RegisteredItem> item_;
};

}  // namespace orvane::tray_test
