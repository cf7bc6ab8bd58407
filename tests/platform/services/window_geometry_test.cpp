/*
 * Tests the saving and restoring of window geometry. They cover parsing and writing the JSON state
 * file, atomic file replacement, locating the config folder, and pulling windows back onto
 * monitors. They then run the store service inside a built App on the test backend. A loaded file
 * splits into readable entries plus the raw text of entries it cannot read, and both are written
 * back together. In the StoreTest fixture, start() must run before open(). Tests that point `file`
 * or `backend` somewhere new reset `app` first and then call start() again. Timers fire only when
 * the manual task runtime is advanced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/services/atomic_file.hpp"
#include "platform/services/window_geometry_on_monitor.hpp"
#include "platform/services/user_config_dir.hpp"
#include "platform/services/file_window_geometry_store.hpp"
#include "file_contents.hpp"
#include "services_test_support.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// A valid entry with every field set. Each parse case below changes or removes a single field of
// it.
const char* kGoodEntry =
    R"({"x": 100, "y": 50, "width": 1200, "height": 800, "maximized": false, "visible": true, "decorations": true, "fullscreen": false})";

// Replaces one field with a parsed JSON value and wraps the result under the "main" label. For
// example, entry_with("x", "-10.5") yields {"main": {..., "x": -10.5, ...}}.
std::string entry_with(const std::string& key, const std::string& value) {
    auto j = nlohmann::json::parse(kGoodEntry);
    j[key] = nlohmann::json::parse(value);
    return nlohmann::json{{"main", j}}.dump();
}

// Same wrapping as entry_with, but the named field is removed instead of replaced.
std::string without(const std::string& key) {
    auto j = nlohmann::json::parse(kGoodEntry);
    j.erase(key);
    return nlohmann::json{{"main", j}}.dump();
}

// Each case decides only whether "main" survives parsing. Wrong types, nulls, zero or negative
// sizes, out-of-range numbers and missing fields all drop it.
TEST(WindowGeometryFile, KeepsOnlyEntriesValidInEveryField) {
    struct Case {
        const char* name;
        std::string text;
        bool kept;
    } cases[] = {
        {"good", std::string(R"({"main": )") + kGoodEntry + "}", true},
        {"fractional logical units", entry_with("x", "-10.5"), true},
        {"empty", "", false},
        {"not JSON", "window-state", false},
        {"truncated", std::string(R"({"main": )") + std::string(kGoodEntry).substr(0, 40), false},
        {"array at the top", "[1, 2]", false},
        {"entry not an object", R"({"main": 3})", false},
        {"x as a string", entry_with("x", R"("100")"), false},
        {"y null", entry_with("y", "null"), false},
        {"width zero", entry_with("width", "0"), false},
        {"height negative", entry_with("height", "-800"), false},
        {"x far away", entry_with("x", "1e9"), false},
        {"width huge", entry_with("width", "1e300"), false},
        {"maximized as a number", entry_with("maximized", "1"), false},
        {"visible as a string", entry_with("visible", R"("true")"), false},
        {"no decorations field", without("decorations"), false},
        {"no fullscreen field", without("fullscreen"), false},
        {"no x field", without("x"), false},
    };
    // The case name is streamed into each failure message so a failing case can be identified.
    for (const auto& c : cases) {
        auto map = parse_window_geometry(c.text);
        EXPECT_EQ(map.contains("main"), c.kept) << c.name;
    }
    // One bad entry does not spoil the others.
    auto mixed = parse_window_geometry(std::string(R"({"bad": {"x": "no"}, "main": )") + kGoodEntry + "}");
    // The bad entry is dropped rather than failing the whole file, so exactly one entry remains.
    EXPECT_EQ(mixed.size(), 1u);
    EXPECT_TRUE(mixed.contains("main"));
    // An empty label is rejected even when its value is a fully valid entry.
    auto empty_label = parse_window_geometry(std::string(R"({"": )") + kGoodEntry + "}");
    EXPECT_TRUE(empty_label.empty());
}

TEST(WindowGeometryFile, RoundTripsThroughTheFile) {
    TempDir tmp;
    // Covers a negative fractional x and every boolean combination the two entries can tell apart.
    WindowGeometryMap map{{"main", {-20.5, 40, 1360, 880, true, false, false, true}},
                          {"page-0", {0, 0, 400, 300, false, true, true, false}}};
    ASSERT_TRUE(write_window_geometry_file(tmp / "state.json", map));
    EXPECT_EQ(read_window_geometry_file(tmp / "state.json"), map);
    // Only ours to read; no temporary file left behind.
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "state.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only state.json remains in the folder, so any temporary used during the write is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator()), 1);
}

// Entries that are not window geometry come back with their text as the
// file held it: the JSON library would turn numbers into doubles ("1E+2"
// into 100.0, a big integer rounded) and rewrite strings' escapes.
const struct AwkwardEntry {
    // The label as it appears between quotes in the file. The last label holds JSON escapes.
    const char* label;
    // The exact value text expected back, including exponents, trailing zeros and escapes.
    const char* text;
} kAwkwardEntries[] = {
    {"big integer", "123456789012345678901234567890"},
    {"exponent", "1E+2"},
    {"negative zero", "-0"},
    {"trailing zeros", "1.50"},
    {"tiny", "4.9e-324"},
    {"below the smallest", "1e-400"},
    {"negative big", "-98765432109876543210"},
    {"escapes", R"("a\"b\\c\/d\u00e9\n\ud83d\ude00")"},
    {"empty string", R"("")"},
    {"nested", "{\"a\" : [1.0, 2e-3, {\"b\": null, \"}\": \"]\"}],\n    \"c\":\"x\"}"},
    {"empty array", "[ ]"},
    {"literal", "false"},
    {"geometry but for one field", R"({"x": 1E+2, "y": 0.10, "width": 1200, "height": 800, "maximized": 0, "visible": true, "decorations": true, "fullscreen": false})"},
    {R"(label with \"quotes\")", "12345678901234567890123"},
};

// Puts a tab after each colon and " ," after each value. The rewritten file spaces things
// differently, so the checks match on the value text alone. "main" comes last with no trailing
// comma, keeping the object valid.
std::string awkward_file(const std::string& prefix = {}) {
    std::string text = prefix + "{\n";
    for (const auto& e : kAwkwardEntries) text += "  \"" + std::string(e.label) + "\":\t" + e.text + " ,\n";
    return text + "  \"main\": " + kGoodEntry + "\n}\n";
}

TEST(WindowGeometryFile, AnEntryThatCannotBeReadComesBackByteForByte) {
    TempDir tmp;
    // With and without a byte-order mark, which the parser skips.
    for (const std::string prefix : {"", "\xEF\xBB\xBF"}) {
        SCOPED_TRACE(prefix.empty() ? "plain" : "with a byte-order mark");
        std::ofstream(tmp / "state.json", std::ios::trunc) << awkward_file(prefix);
        auto doc = load_window_geometry_file(tmp / "state.json");
        ASSERT_TRUE(doc) << doc.error().message;
        EXPECT_TRUE(doc->entries.contains("main"));
        ASSERT_EQ(doc->unread.size(), std::size(kAwkwardEntries));
        // Changing x forces a real rewrite of the entries beside the unread texts.
        doc->entries["main"].x = 7;
        ASSERT_TRUE(write_window_geometry_file(tmp / "state.json", doc->entries, doc->unread));
        const std::string written = slurp(tmp / "state.json");
        for (const auto& e : kAwkwardEntries) {
            // The unread map is keyed by the decoded label, so each raw label is decoded as a JSON
            // string before lookup.
            const std::string label = nlohmann::json::parse(std::string("\"") + e.label + "\"").get<std::string>();
            EXPECT_EQ(doc->unread[label], e.text) << e.label;
            // The writer puts ": " before each preserved text, so the search expects that
            // separator.
            EXPECT_NE(written.find(std::string(": ") + e.text), std::string::npos) << e.label << "\n" << written;
        }
        // Still one JSON object, and the next load finds the same texts.
        auto again = load_window_geometry_file(tmp / "state.json");
        ASSERT_TRUE(again) << written;
        // A second load must reproduce the same raw texts and keep the edited x of 7.
        EXPECT_EQ(again->unread, doc->unread);
        EXPECT_EQ(again->entries.at("main").x, 7);
    }
    // A later member of the same label wins, as in the parsed value.
    std::ofstream(tmp / "twice.json") << R"({"odd": 1E+2, "odd": 2E+2})";
    auto twice = load_window_geometry_file(tmp / "twice.json");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->unread.at("odd"), "2E+2");
}

TEST(WindowGeometryFile, AFileThatCannotBeReadGivesNothing) {
    TempDir tmp;
    // One byte over the size limit is enough to reject the file.
    std::ofstream(tmp / "big.json") << std::string(kMaxWindowGeometryFileBytes + 1, ' ');
    std::filesystem::create_directory(tmp / "dir.json");
    // A link to a device, which must not be read from.
    std::filesystem::create_symlink("/dev/zero", tmp / "device.json");
    // Missing, oversized, a directory and a device link each give an empty map and not an error.
    for (const char* name : {"missing.json", "big.json", "dir.json", "device.json"}) {
        EXPECT_TRUE(read_window_geometry_file(tmp / name).empty()) << name;
    }
}

TEST(AtomicFile, AFailedWriteLeavesTheOldFileWhole) {
    TempDir tmp;
    // Holds "old" in f, which the failed writes below must leave untouched.
    ASSERT_TRUE(write_file_atomically(tmp / "f", "old"));
    // The target is a folder: the rename fails after the temporary was written.
    std::filesystem::create_directory(tmp / "d");
    std::ofstream(tmp / "d/inside") << "x";
    EXPECT_FALSE(write_file_atomically(tmp / "d", "new"));
    // The parent folder does not exist, so this write fails before anything is written.
    EXPECT_FALSE(write_file_atomically(tmp / "missing/f", "new"));
    EXPECT_EQ(read_small_file(tmp / "f", 100).value(), "old");
    // Only f and d remain, so neither failure left a temporary behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator()), 2);
}

TEST(UserConfigDir, FollowsTheBaseDirectoryRules) {
    // The first argument is the XDG value and the second is HOME. A trailing slash is stripped
    // from whichever is used.
    EXPECT_EQ(user_config_dir("/xdg/config/", "/home/u").value(), "/xdg/config");
    EXPECT_EQ(user_config_dir(nullptr, "/home/u").value(), "/home/u/.config");
    // An empty or relative XDG value is ignored in favour of HOME plus /.config.
    EXPECT_EQ(user_config_dir("", "/home/u/").value(), "/home/u/.config");
    EXPECT_EQ(user_config_dir("relative", "/home/u").value(), "/home/u/.config");
    EXPECT_EQ(user_config_dir(nullptr, "/").value(), "/.config");
    // Without a usable HOME: the account's home folder.
    auto fallback = user_config_dir(nullptr, "relative");
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(fallback->starts_with("/")) << *fallback;
    EXPECT_TRUE(fallback->ends_with("/.config")) << *fallback;
}

TEST(WindowGeometryOnMonitor, KeepsAGrabbableWindowWhereItIsAndBringsBackALostOne) {
    // Two monitors side by side: 1920x1080 at the origin, then 1280x1024 starting at x 1920.
    std::vector<MonitorInfo> two{{{0, 0}, {1920, 1080}, 1.0}, {{1920, 0}, {1280, 1024}, 1.0}};
    struct Case {
        const char* name;
        PhysicalPosition position;
        PhysicalSize size;
        PhysicalPosition expected;
    } cases[] = {
        {"inside the first", {100, 100}, {800, 600}, {100, 100}},
        {"across both", {1500, 100}, {800, 600}, {1500, 100}},
        {"on the second", {2000, 200}, {800, 600}, {2000, 200}},
        {"hanging off the bottom, title visible", {100, 1000}, {800, 600}, {100, 1000}},
        {"title above the top", {100, -20}, {800, 600}, {100, 0}},
        {"only a sliver on the left edge", {-790, 100}, {800, 600}, {0, 100}},
        {"under the second, which is shorter", {2000, 1030}, {800, 600}, {2000, 424}},
        {"far right of everything", {9000, 100}, {800, 600}, {2400, 100}},
        {"far up-left", {-5000, -5000}, {800, 600}, {0, 0}},
        {"bigger than the monitor and lost", {-3000, 100}, {2500, 1200}, {0, 0}},
    };
    for (const auto& c : cases) {
        auto kept = keep_on_monitor(c.position, c.size, two);
        ASSERT_TRUE(kept) << c.name;
        EXPECT_EQ(kept->x, c.expected.x) << c.name;
        EXPECT_EQ(kept->y, c.expected.y) << c.name;
    }
    // With no monitors there is nowhere to place the window, so no position is returned.
    EXPECT_FALSE(keep_on_monitor({0, 0}, {10, 10}, {}));
}

// A folder's mode binds this thread even when the tests run as root: the
// power to write past it is dropped from the thread's effective set while
// this lives.
class WithoutWriteOverride {
public:
    // Acts only for effective uid 0. It reads the thread's capability sets and clears
    // CAP_DAC_OVERRIDE and CAP_FOWNER from the effective set only. On any failure it leaves them
    // as they were, so the permission tests then rely on the folder mode alone.
    WithoutWriteOverride() {
        if (::geteuid() != 0) return;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        // Both capabilities have numbers below 32, so they live in the first of the two data
        // words.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_FOWNER));
        // The destructor restores the saved sets only when this capset succeeded.
        dropped_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutWriteOverride() {
        if (dropped_) (void)::syscall(SYS_capset, &header_, saved_);
    }
    // Copies are deleted because each copy would restore the saved sets again in its destructor.
    WithoutWriteOverride(const WithoutWriteOverride&) = delete;
    WithoutWriteOverride& operator=(const WithoutWriteOverride&) = delete;

private:
    // Version 3 of the capability ABI uses two data words. A pid of 0 targets the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

// The store in the application, on the test backend.
struct StoreTest : ::testing::Test {
    // Declared before `file`, which is built from it. Members initialize in declaration order.
    TempDir tmp;
    std::string file = tmp / "window-state.json";
    std::shared_ptr<TestBackend> backend = std::make_shared<TestBackend>();
    // The manual runtime fires delayed saves only when a test calls advance().
    std::shared_ptr<TaskRuntime> tasks = TaskRuntime::create_manual();
    std::chrono::milliseconds save_delay{500};
    // Held in an optional so a test can destroy the App and build a new one against a new file or
    // backend.
    std::optional<App> app;

    // The flags pick which saved states are restored. "update-pill" is denylisted, so it is
    // neither restored nor saved.
    void start(std::uint32_t flags = WindowGeometryStore::kAll) {
        AppBuilder builder(backend, tasks);
        WindowGeometryStoreSettings settings;
        settings.flags = flags;
        settings.denylist = {"update-pill"};
        settings.state_file = file;
        settings.save_delay = save_delay;
        builder.add_service<WindowGeometryStore>(std::make_shared<FileWindowGeometryStore>(std::move(settings)));
        ShellContext context;
        context.identifier = "com.example.store";
        auto built = builder.build(std::move(context));
        // This assert leaves start() only. The test keeps running with `app` still empty.
        ASSERT_TRUE(built) << built.error().message;
        app.emplace(std::move(*built));
    }
    void write(const WindowGeometryMap& map) { ASSERT_TRUE(write_window_geometry_file(file, map)); }
    // Opens a window asking for a 1360x880 inner size, which any restored size must then override.
    ShellWindow open(const std::string& label) {
        ShellWindowSpec description(label, PageAddress::app("index.html"));
        description.inner_size = LogicalSize{1360, 880};
        auto w = app->handle().build_window(description);
        EXPECT_TRUE(w) << label;
        return *w;
    }
    // The calls the backend recorded on that window, in order.
    std::vector<std::string> log(const std::string& label) { return backend->window(label)->log; }
};

TEST_F(StoreTest, RestoresAWindowBeforeItIsShownAndNotTheUpdatePill) {
    // Field order is x, y, width, height, maximized, visible, decorations, fullscreen. So "main"
    // is maximized with decorations off.
    write({{"main", {100, 50, 1200, 800, true, true, false, false}},
           {"update-pill", {10, 10, 300, 100, false, true, true, false}}});
    start();
    open("main");
    // Decorations, size, position and the maximize all come before the show.
    EXPECT_EQ(log("main"), (std::vector<std::string>{"decorations off", "size 1200 800", "position 100 50",
                                                     "maximize on", "show", "show"}));
    open("update-pill");
    // The denylisted window gets no restore calls at all.
    EXPECT_EQ(log("update-pill"), std::vector<std::string>{"show"});
}

TEST_F(StoreTest, RestoresOnlyTheChosenStates) {
    write({{"main", {100, 50, 1200, 800, true, true, false, true}}});
    // Only size and fullscreen are restored. Position, maximize and decorations in the entry are
    // ignored.
    start(WindowGeometryStore::kSize | WindowGeometryStore::kFullscreen);
    open("main");
    EXPECT_EQ(log("main"), (std::vector<std::string>{"size 1200 800", "fullscreen on", "show"}));
}

TEST_F(StoreTest, APositionOffEveryMonitorIsBroughtBack) {
    write({{"main", {5000, 50, 800, 600, false, false, true, false}}});
    start();
    // The test window stands on one 1920 x 1080 monitor.
    open("main");
    auto entries = log("main");
    // A saved x of 5000 with width 800 is pulled back to the right edge: 1920 - 800 = 1120.
    EXPECT_NE(std::find(entries.begin(), entries.end(), "position 1120 50"), entries.end()) << ::testing::PrintToString(entries);
}

TEST_F(StoreTest, SavesAfterAMoveOnceTheDelayHasPassedAndOnExit) {
    start();
    open("main");
    open("update-pill");
    auto main_state = backend->window("main");
    main_state->position = {300, 200};
    main_state->size = {1000, 700};
    // The test changes the window's state and then sends the matching events, as a real move and
    // resize would.
    backend->emit_window_event("main", WindowMoved{{300, 200}});
    backend->emit_window_event("main", WindowResized{{1000, 700}});
    backend->pump();
    // The events alone do not write the file before the 500 ms delay.
    EXPECT_FALSE(std::filesystem::exists(file)) << "not before the delay";
    tasks->advance(500ms);
    backend->pump();
    auto saved = read_window_geometry_file(file);
    ASSERT_TRUE(saved.contains("main"));
    // The pill is denylisted, so it stays out of the file.
    EXPECT_EQ(saved["main"], (WindowGeometry{300, 200, 1000, 700, false, true, true, false}));
    EXPECT_FALSE(saved.contains("update-pill"));

    // Maximised: the normal geometry stays what it was.
    main_state->maximized = true;
    main_state->position = {0, 0};
    main_state->size = {1920, 1080};
    main_state->visible = false;
    app->handle().exit(0);
    saved = read_window_geometry_file(file);
    EXPECT_EQ(saved["main"], (WindowGeometry{300, 200, 1000, 700, true, false, true, false}));
}

TEST_F(StoreTest, KeepsTheEntriesOfWindowsNotOpenThisRun) {
    // An entry for a window never opened this run must survive the save at exit.
    write({{"page-3", {1, 2, 300, 400, false, true, true, false}}});
    start();
    open("main");
    app->handle().exit(0);
    auto saved = read_window_geometry_file(file);
    EXPECT_TRUE(saved.contains("page-3"));
    EXPECT_TRUE(saved.contains("main"));
}

// One entry the store cannot read (another version's, or edited by hand) is
// written back as it was, next to the entries of this run; a window of this
// run replaces its own.
TEST_F(StoreTest, AnEntryThatCannotBeReadIsKeptAsItWas) {
    // A numeric "maximized" is not a valid entry, so this one is carried as unread text.
    nlohmann::json odd = nlohmann::json::parse(kGoodEntry);
    odd["maximized"] = 0;
    nlohmann::json doc = {{"odd", odd},
                          {"page-1", {{"x", "no"}}},
                          {"", nlohmann::json::parse(kGoodEntry)},
                          {"main", {{"width", -1}}}};
    std::ofstream(file) << doc.dump();
    start();
    open("main");
    app->handle().exit(0);

    auto saved = nlohmann::json::parse(slurp(file));
    EXPECT_EQ(saved["odd"], odd);
    EXPECT_EQ(saved["page-1"], doc["page-1"]);
    EXPECT_EQ(saved[""], doc[""]);
    EXPECT_TRUE(read_window_geometry_file(file).contains("main")) << saved.dump();
    // No aside copy exists, because only single entries were unreadable, not the whole file.
    EXPECT_FALSE(std::filesystem::exists(file + std::string(kUnreadableSuffix))) << "the file as a whole was readable";
}

TEST_F(StoreTest, TheAwkwardEntriesComeBackByteForByteThroughTheStore) {
    // The same awkward file as the parse test, but loaded and saved through the store.
    std::ofstream(file) << awkward_file();
    start();
    open("main");
    app->handle().exit(0);
    const std::string written = slurp(file);
    for (const auto& e : kAwkwardEntries) {
        EXPECT_NE(written.find(std::string(": ") + e.text), std::string::npos) << e.label << "\n" << written;
    }
    EXPECT_TRUE(read_window_geometry_file(file).contains("main"));
}

// A file the store cannot take whole is kept, under another name, before the
// first save writes the windows of this run.
TEST_F(StoreTest, AnUnreadableFileIsKeptAsideNotReplaced) {
    WindowGeometryMap many;
    for (int i = 0; i < 200; ++i) many["page-" + std::to_string(i)] = {1, 2, 300, 400, false, true, true, false};
    // A valid file of 200 entries with one byte replaced by 0xFF, which never occurs in valid
    // UTF-8.
    std::string one_bad_byte = serialize_window_geometry(many);
    one_bad_byte[one_bad_byte.size() / 2] = '\xff';
    std::string oversized = "{";
    // 701 good entries, asserted below to exceed the file size cap.
    for (int i = 0; i < 701; ++i) {
        oversized += (i ? ",\"page-" : "\"page-") + std::to_string(i) + "\": " + kGoodEntry;
    }
    oversized += "}";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"hostile", R"({"main": {"x": 1e308, "y": "0", "width": -1)"},
        {"one bad byte among 200 entries", one_bad_byte},
        {"701 entries, over the size cap", oversized},
        {"not an object", "[]"},
    };
    ASSERT_GT(oversized.size(), kMaxWindowGeometryFileBytes);
    for (const auto& c : cases) {
        // The old App is destroyed before the backend and file change, so the next start() builds
        // fresh.
        app.reset();
        backend = std::make_shared<TestBackend>();
        std::filesystem::create_directory(tmp / c.name);
        // Each case gets its own folder, so each aside copy starts alone.
        file = tmp / (std::string(c.name) + "/window-state.json");
        std::ofstream(file, std::ios::binary) << c.bytes;
        start();
        open("main");
        // Nothing from the rejected file is restored, so only the show is logged.
        EXPECT_EQ(log("main"), std::vector<std::string>{"show"}) << c.name;
        app->handle().exit(0);
        // The original bytes are kept unchanged under the suffix, and the file itself gets a fresh
        // "main".
        EXPECT_EQ(read_small_file(file + std::string(kUnreadableSuffix), 1 << 20).value_or("<missing>"), c.bytes)
            << c.name;
        EXPECT_TRUE(read_window_geometry_file(file).contains("main")) << c.name;
    }

    // A file kept aside before is not replaced by the next one.
    app.reset();
    backend = std::make_shared<TestBackend>();
    std::ofstream(file) << "again";
    start();
    app->handle().exit(0);
    EXPECT_EQ(read_small_file(file + std::string(kUnreadableSuffix), 100).value_or(""), "[]");
    EXPECT_EQ(read_small_file(file + std::string(kUnreadableSuffix) + ".1", 100).value_or(""), "again");
}

// Oversize widths and heights are clamped to 1920x1080 separately. A 3000x600 entry becomes
// 1920x600.
TEST_F(StoreTest, ARestoredSizeFitsTheMonitorWorkArea) {
    // The test window stands on one 1920 x 1080 monitor.
    struct Case {
        WindowGeometry saved;
        std::string size;
    } cases[] = {
        {{100, 50, 1200, 800, false, true, true, false}, "size 1200 800"},
        {{100, 50, 5000, 4000, false, true, true, false}, "size 1920 1080"},
        {{0, 0, 3000, 600, false, true, true, false}, "size 1920 600"},
        {{0, 0, 1920, 1080, false, true, true, false}, "size 1920 1080"},
    };
    for (const auto& c : cases) {
        app.reset();
        backend = std::make_shared<TestBackend>();
        write({{"main", c.saved}});
        start();
        open("main");
        auto entries = log("main");
        EXPECT_NE(std::find(entries.begin(), entries.end(), c.size), entries.end())
            << c.size << " in " << ::testing::PrintToString(entries);
    }
}

TEST_F(StoreTest, AConfigurationFolderThatIsALinkIsNotWrittenThrough) {
    std::filesystem::create_directory(tmp / "elsewhere");
    // The configuration path goes through a directory symlink, which the store must not write
    // through.
    std::filesystem::create_directory_symlink(tmp / "elsewhere", tmp / "link");
    file = tmp / "link/window-state.json";
    start();
    open("main");
    app->handle().exit(0);
    EXPECT_FALSE(std::filesystem::exists(tmp / "elsewhere/window-state.json"));
    // Nothing at all appears in the link's target.
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "elsewhere"));
}

TEST_F(StoreTest, AClosedWindowKeepsItsLastGeometry) {
    start();
    open("page-0");
    auto state = backend->window("page-0");
    // No move event is sent, so the 40,30 that is saved comes from the window's state and not from
    // an event.
    state->position = {40, 30};
    ASSERT_TRUE(app->handle().get_window("page-0")->close());
    backend->pump();
    // The window is gone from the App before the save at exit.
    ASSERT_FALSE(app->handle().get_window("page-0"));
    app->handle().exit(0);
    auto saved = read_window_geometry_file(file);
    ASSERT_TRUE(saved.contains("page-0"));
    EXPECT_EQ(saved["page-0"].x, 40);
    EXPECT_EQ(saved["page-0"].y, 30);
}

// A folder the store cannot write in: the file is kept as it was, and each
// streak of failed saves says once which file and why, the save at quit too.
TEST_F(StoreTest, AFailedSaveIsSaidOncePerStreakWithTheFileAndWhy) {
    start();
    open("main");
    auto main_state = backend->window("main");
    // Runs one full save cycle: move, pump, wait out the delay, pump again.
    auto move_to = [&](std::int32_t x) {
        main_state->position = {x, 10};
        backend->emit_window_event("main", WindowMoved{{x, 10}});
        backend->pump();
        tasks->advance(500ms);
        backend->pump();
    };
    // Counts the newlines in captured stderr, one per reported failure.
    auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    move_to(100);
    // The file content after the last good save, which the failed saves must leave intact.
    const std::string kept = read_small_file(file, 1 << 20).value_or("<missing>");
    ASSERT_EQ(read_window_geometry_file(file)["main"].x, 100);

    // Without this, a root test run could write past the folder mode.
    WithoutWriteOverride as_a_user;
    // Mode 0500 allows reading and searching the folder but not creating files in it, so saves
    // fail with EACCES.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0500), 0);
    ::testing::internal::CaptureStderr();
    move_to(200);
    move_to(300);
    std::string said = ::testing::internal::GetCapturedStderr();
    // Two failed saves in a row produce a single line that names the file and the error text.
    EXPECT_EQ(lines(said), 1) << said;
    EXPECT_NE(said.find(file), std::string::npos) << said;
    EXPECT_NE(said.find(std::strerror(EACCES)), std::string::npos) << said;
    EXPECT_EQ(read_small_file(file, 1 << 20).value_or("<missing>"), kept);

    ASSERT_EQ(::chmod(tmp.path().c_str(), 0700), 0);
    ::testing::internal::CaptureStderr();
    // A successful save ends the streak and prints nothing.
    move_to(400);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_window_geometry_file(file)["main"].x, 400);

    // A new streak starts at quit. The save there fails, is reported once, and the file stays at x
    // 400.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0500), 0);
    main_state->position = {500, 10};
    ::testing::internal::CaptureStderr();
    app->handle().exit(0);
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines(said), 1) << said;
    EXPECT_NE(said.find(file), std::string::npos) << said;
    EXPECT_EQ(read_window_geometry_file(file)["main"].x, 400);
}

// On real threads the saves run on the blocking pool while the loop goes on
// moving the window; whatever write is under way at quit, the placement at
// quit is the one kept, and nothing older lands after it.
TEST_F(StoreTest, OnRealThreadsThePlacementAtQuitIsTheOneKept) {
    // Swaps in a threaded runtime before start(), with no save delay.
    tasks = TaskRuntime::create();
    save_delay = 0ms;
    start();
    open("main");
    auto main_state = backend->window("main");
    std::int32_t x = 0;
    auto move = [&] {
        ++x;
        main_state->position = {x, 10};
        backend->emit_window_event("main", WindowMoved{{x, 10}});
        backend->pump();
    };
    for (int i = 0; i < 50; ++i) move();
    // Written off the loop, with no quit to force it.
    ASSERT_TRUE(pump_until(*backend, [&] { return read_window_geometry_file(file).contains("main"); }, 30s));
    // After these moves x is 350, and that is the value expected in the file after exit.
    for (int i = 0; i < 300; ++i) move();
    app->handle().exit(0);
    EXPECT_EQ(read_window_geometry_file(file)["main"].x, x);
    // Destroying the App must not let an earlier, slower write overwrite the quit placement.
    app.reset();
    EXPECT_EQ(read_window_geometry_file(file)["main"].x, x);
}

}  // namespace
}  // namespace orvane::testing
