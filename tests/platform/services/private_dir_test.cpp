// The folders of a run's private files: where they are, what is refused, and
// the clean-up of those that runs which have ended left behind.

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "ended_pid.hpp"
#include "platform/process_stat.hpp"
#include "platform/services/private_dir.hpp"
#include "services_test_support.hpp"

namespace orvane::testing {
namespace {

TEST(PrivateDir, IsInTheRuntimeFolderOnlyWhenItIsTheUsersAloneElseInTheUsersCache) {
    TempDir tmp;
    auto folder_with_mode = [&](const char* name, mode_t mode) {
        const std::string path = tmp / name;
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    const std::string runtime = folder_with_mode("runtime", 0700);
    // A runtime folder that anyone may write in (as /tmp, without its sticky bit).
    const std::string open = folder_with_mode("open", 0777);
    // As /tmp: anyone may write in it, and another user may make our folder there first.
    const std::string sticky = folder_with_mode("sticky", 01777);
    const std::string readable = folder_with_mode("readable", 0755);
    const std::string group = folder_with_mode("group", 0710);
    // Closed, but another user's.
    const std::string theirs = folder_with_mode("theirs", 0700);
    const bool root = ::geteuid() == 0;
    if (root) {
        EXPECT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    }
    const std::string cache = "/home/u/.cache/com.example.app/run";
    const std::string runtime_slash = runtime + "/";
    struct Case {
        const char* name;
        const char* xdg_runtime;
        const char* xdg_cache;
        std::string expected;
    } cases[] = {
        {"the runtime folder", runtime.c_str(), nullptr, runtime + "/com.example.app"},
        {"with a trailing slash", runtime_slash.c_str(), nullptr, runtime + "/com.example.app"},
        {"a shared sticky one", sticky.c_str(), nullptr, cache},
        {"one that others may enter", readable.c_str(), nullptr, cache},
        {"one that the group may enter", group.c_str(), nullptr, cache},
        {"no runtime folder", nullptr, nullptr, cache},
        {"an empty one", "", nullptr, cache},
        {"a relative one", "relative/dir", nullptr, cache},
        {"a missing one", "/nonexistent/runtime", nullptr, cache},
        {"one that others may write in", open.c_str(), nullptr, cache},
        {"the cache folder named", nullptr, "/xdg/cache", "/xdg/cache/com.example.app/run"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (root) all.push_back({"another user's", theirs.c_str(), nullptr, cache});
    for (const auto& c : all) {
        auto dir = private_runtime_dir_path(c.xdg_runtime, c.xdg_cache, "/home/u", "com.example.app");
        ASSERT_TRUE(dir) << c.name;
        EXPECT_EQ(*dir, c.expected) << c.name;
    }
    for (const char* bad : {"", "..", "a/b", "../x", "with space"}) {
        EXPECT_FALSE(private_runtime_dir_path(runtime.c_str(), nullptr, "/home/u", bad)) << bad;
    }
}

TEST(PrivateDir, OurOwnEntryInOurFolderIsRepaired) {
    TempDir tmp;
    ASSERT_TRUE(ensure_private_dir(tmp / "fresh"));
    struct stat st {};
    ASSERT_EQ(::lstat((tmp / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(ensure_private_dir(tmp / "fresh")) << "an existing good folder is accepted";

    // A folder of ours with the wrong mode is given 0700, whatever it holds.
    for (mode_t mode : {0755, 0770, 0500, 0000, 0777}) {
        const std::string path = tmp / ("mode-" + std::to_string(mode));
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        std::ofstream(path + "/kept") << "x";
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_TRUE(ensure_private_dir(path)) << std::oct << mode;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << std::oct << mode;
        EXPECT_TRUE(std::filesystem::exists(path + "/kept"));
    }
    // Something else of ours where the folder goes is set aside, not removed.
    ASSERT_EQ(::symlink((tmp / "fresh").c_str(), (tmp / "link").c_str()), 0);
    std::ofstream(tmp / "file") << "the user's";
    for (const char* name : {"link", "file"}) {
        EXPECT_TRUE(ensure_private_dir(tmp / name)) << name;
        ASSERT_EQ(::lstat((tmp / name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700) << name;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / ("link" + std::string(kSetAsideSuffix))));
    std::ifstream aside(tmp / ("file" + std::string(kSetAsideSuffix)));
    std::string text;
    std::getline(aside, text);
    EXPECT_EQ(text, "the user's");
}

TEST(PrivateDir, RefusesWhatIsNotOursToRepairAndSaysWhy) {
    TempDir tmp;
    const std::string shared = tmp / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    struct Case {
        std::string name;
        std::string why;
        mode_t mode_after = 0;  // of an entry that must stay as it was
    };
    std::vector<Case> cases = {
        {"missing/child", "cannot create"},
        // Another user could move it away and put their own in its place.
        {"shared/child", "where other users may write"},
    };
    if (::geteuid() == 0) {
        // Where another user made the folder first, or put something of theirs.
        ASSERT_EQ(::mkdir((tmp / "theirs").c_str(), 0700), 0);
        ASSERT_EQ(::chmod((tmp / "theirs").c_str(), 0755), 0);
        ASSERT_EQ(::chown((tmp / "theirs").c_str(), 65534, 65534), 0);
        std::ofstream(tmp / "their-file") << "x";
        ASSERT_EQ(::chown((tmp / "their-file").c_str(), 65534, 65534), 0);
        cases.push_back({"theirs", "belongs to another user (uid 65534)", S_IFDIR | 0755});
        cases.push_back({"their-file", "is not a folder", S_IFREG | 0644});
    }
    for (const auto& c : cases) {
        auto st = ensure_private_dir(tmp / c.name);
        ASSERT_FALSE(st) << c.name;
        const std::string& message = st.error().message;
        EXPECT_NE(message.find(tmp / c.name), std::string::npos) << message;
        EXPECT_NE(message.find(c.why), std::string::npos) << message;
        if (c.name != "missing/child") {
            EXPECT_NE(message.find("XDG_RUNTIME_DIR"), std::string::npos) << message;
        }
        if (c.mode_after) {
            struct stat after {};
            ASSERT_EQ(::lstat((tmp / c.name).c_str(), &after), 0) << c.name;
            EXPECT_EQ(after.st_mode & (S_IFMT | 0777), c.mode_after) << c.name << " was changed";
            EXPECT_EQ(after.st_uid, 65534u) << c.name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(tmp / "shared/child")) << "nothing is made there";
    EXPECT_FALSE(std::filesystem::exists(tmp / ("their-file" + std::string(kSetAsideSuffix))));
}

// A run is known by its pid and its start time: a folder whose pid now
// belongs to an unrelated process (started at another time) is stale.
TEST(RunFolders, OnlyThoseOfRunsThatHaveEndedAreRemoved) {
    TempDir parent;
    Child running({"/bin/sleep", "30"}, {});
    ASSERT_TRUE(running.started());
    auto running_stat = read_process_stat(running.pid());
    ASSERT_TRUE(running_stat);
    const std::string pid = std::to_string(running.pid());
    const std::string started = std::to_string(running_stat->start_time);
    const std::string gone = std::to_string(ended_pid());
    const std::string self = std::to_string(::getpid());
    const std::string self_started = std::to_string(read_process_stat(::getpid())->start_time);
    struct Case {
        const char* what;
        std::string name;
        bool kept;
    } cases[] = {
        {"a live run", "orvane-nav-" + pid + "-" + started + "-aaaaaa", true},
        {"a reused pid", "orvane-nav-" + pid + "-" + std::to_string(running_stat->start_time - 1) + "-bbbbbb", false},
        {"a run that has ended", "orvane-nav-" + gone + "-" + started + "-cccccc", false},
        // Same pid and start as this process: a run of it before it replaced itself.
        {"this process before an exec", "orvane-nav-" + self + "-" + self_started + "-dddddd", false},
        {"still read", "orvane-nav-" + gone + "-" + started + "-eeeeee", true},
        // An older version's, named by its pid alone: it goes once that pid is gone.
        {"an older live run", "orvane-nav-" + pid + "-ffffff", true},
        {"an older run that has ended", "orvane-nav-" + gone + "-gggggg", false},
        {"an older run of this process", "orvane-nav-" + self + "-hhhhhh", false},
        {"another prefix", "orvane-update-" + gone + "-iiiiii", true},
        {"not a run", "orvane-nav-x-jjjjjj", true},
        {"no pid", "orvane-nav--" + started + "-kkkkkk", true},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directory(parent / c.name);
        std::ofstream(parent / c.name + "/gate") << "x";
    }
    const std::string still_read = parent / cases[4].name;
    remove_stale_run_folders(parent.path(), "orvane-nav-", [&](const std::string& f) { return f == still_read; });
    for (const auto& c : cases) {
        EXPECT_EQ(std::filesystem::exists(parent / c.name + "/gate"), c.kept) << c.what;
    }

    // This run's own folder carries its pid and start time.
    auto made = make_run_folder(parent.path(), "orvane-nav-");
    ASSERT_TRUE(made);
    const std::string name = std::filesystem::path(*made).filename().string();
    EXPECT_TRUE(name.starts_with("orvane-nav-" + self + "-" + self_started + "-")) << name;
    struct stat st {};
    ASSERT_EQ(::stat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto another = make_run_folder(parent.path(), "orvane-nav-");
    ASSERT_TRUE(another);
    EXPECT_NE(*another, *made) << "a run may make several (an update's packages)";
}

}  // namespace
}  // namespace orvane::testing
