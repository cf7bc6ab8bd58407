// The folders of a run's private files: where they are, what is refused, and
// the clean-up of those that runs which have ended left behind.

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "ended_pid.hpp"
#include "platform/services/private_dir.hpp"
#include "services_test_support.hpp"

namespace orvane::testing {
namespace {

TEST(PrivateDir, IsInTheRuntimeFolderElseInTheUsersCacheNeverInAFolderOthersShare) {
    TempDir tmp;
    const std::string runtime = tmp / "runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    // A runtime folder that anyone may write in (as /tmp, without its sticky bit).
    const std::string open = tmp / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    // Anyone may write in it, but only the owner of an entry may move it.
    const std::string sticky = tmp / "sticky";
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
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
        {"a sticky runtime folder", sticky.c_str(), nullptr, sticky + "/com.example.app"},
        {"no runtime folder", nullptr, nullptr, cache},
        {"an empty one", "", nullptr, cache},
        {"a relative one", "relative/dir", nullptr, cache},
        {"a missing one", "/nonexistent/runtime", nullptr, cache},
        {"one that others may write in", open.c_str(), nullptr, cache},
        {"the cache folder named", nullptr, "/xdg/cache", "/xdg/cache/com.example.app/run"},
    };
    for (const auto& c : cases) {
        auto dir = private_runtime_dir_path(c.xdg_runtime, c.xdg_cache, "/home/u", "com.example.app");
        ASSERT_TRUE(dir) << c.name;
        EXPECT_EQ(*dir, c.expected) << c.name;
    }
    for (const char* bad : {"", "..", "a/b", "../x", "with space"}) {
        EXPECT_FALSE(private_runtime_dir_path(runtime.c_str(), nullptr, "/home/u", bad)) << bad;
    }
}

TEST(PrivateDir, RefusesWhatIsNotOurOwnClosedFolderAndSaysWhy) {
    TempDir tmp;
    ASSERT_TRUE(ensure_private_dir(tmp / "fresh"));
    struct stat st {};
    ASSERT_EQ(::lstat((tmp / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(ensure_private_dir(tmp / "fresh")) << "an existing good folder is accepted";

    auto folder_with_mode = [&](const char* name, mode_t mode) {
        ASSERT_EQ(::mkdir((tmp / name).c_str(), 0700), 0);
        ASSERT_EQ(::chmod((tmp / name).c_str(), mode), 0);
    };
    folder_with_mode("open", 0755);
    folder_with_mode("group", 0770);
    folder_with_mode("read-only", 0500);
    folder_with_mode("shared", 0777);
    ASSERT_EQ(::symlink((tmp / "fresh").c_str(), (tmp / "link").c_str()), 0);
    std::ofstream(tmp / "file") << "x";
    struct Case {
        std::string name;
        std::string why;
    } cases[] = {
        {"open", "has mode 0755, not 0700"},
        {"group", "has mode 0770, not 0700"},
        {"read-only", "has mode 0500, not 0700"},
        {"link", "is a symbolic link"},
        {"file", "is not a folder"},
        {"missing/child", "cannot create"},
        // Another user could move it away and put their own in its place.
        {"shared/child", "where other users may write"},
    };
    if (::geteuid() == 0) {
        // Where another user made the folder first.
        ASSERT_EQ(::mkdir((tmp / "theirs").c_str(), 0700), 0);
        ASSERT_EQ(::chown((tmp / "theirs").c_str(), 65534, 65534), 0);
    }
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (::geteuid() == 0) all.push_back({"theirs", "belongs to another user (uid 65534)"});
    for (const auto& c : all) {
        auto st = ensure_private_dir(tmp / c.name);
        ASSERT_FALSE(st) << c.name;
        const std::string& message = st.error().message;
        EXPECT_NE(message.find(tmp / c.name), std::string::npos) << message;
        EXPECT_NE(message.find(c.why), std::string::npos) << message;
        if (c.name != "missing/child") {
            EXPECT_NE(message.find("XDG_RUNTIME_DIR"), std::string::npos) << message;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(tmp / "shared/child")) << "nothing is made there";
}

TEST(RunFolders, OnlyThoseOfRunsThatHaveEndedAreRemoved) {
    TempDir parent;
    Child running({"/bin/sleep", "30"}, {});
    ASSERT_TRUE(running.started());
    const pid_t gone = ended_pid();
    auto folder = [&](const std::string& name) {
        const std::string path = parent / name;
        std::filesystem::create_directory(path);
        std::ofstream(path + "/gate") << "x";
        return path;
    };
    const std::string live = folder("orvane-nav-" + std::to_string(running.pid()) + "-aaaaaa");
    const std::string dead = folder("orvane-nav-" + std::to_string(gone) + "-bbbbbb");
    // Same pid as this process: a run of this process before it replaced itself.
    const std::string before_exec = folder("orvane-nav-" + std::to_string(::getpid()) + "-cccccc");
    const std::string still_read = folder("orvane-nav-" + std::to_string(gone) + "-dddddd");
    const std::string other_prefix = folder("orvane-update-" + std::to_string(gone) + "-eeeeee");
    const std::string not_a_run = folder("orvane-nav-x-ffffff");

    remove_stale_run_folders(parent.path(), "orvane-nav-",
                             [&](const std::string& f) { return f == still_read; });

    EXPECT_TRUE(std::filesystem::exists(live + "/gate"));
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_FALSE(std::filesystem::exists(before_exec));
    EXPECT_TRUE(std::filesystem::exists(still_read));
    EXPECT_TRUE(std::filesystem::exists(other_prefix));
    EXPECT_TRUE(std::filesystem::exists(not_a_run));

    // This run's own folder carries its pid.
    auto made = make_run_folder(parent.path(), "orvane-nav-");
    ASSERT_TRUE(made);
    EXPECT_TRUE(std::filesystem::path(*made).filename().string().starts_with("orvane-nav-" + std::to_string(::getpid()) + "-"));
    struct stat st {};
    ASSERT_EQ(::stat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace orvane::testing
