#include "shell/second_instance.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "file_contents.hpp"
#include "platform/services/configured_deep_link_router.hpp"
#include "platform/services/private_dir.hpp"
#include "platform/services/socket_instance_guard.hpp"
#include "platform/testing/loop_thread_app.hpp"
#include "services_test_support.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

const std::string kLink = "orvane://auth?code=abcdefghijklmnopqrstuvwxyz012345";

struct LaunchOptions {
    std::chrono::milliseconds peer_timeout = 2000ms;
    std::chrono::milliseconds handover_wait = 5000ms;
    // Added after the guard and the router, as the program's other services are.
    std::shared_ptr<Service> other_service = nullptr;
    // False: the loop is not started (the rest of the set-up is still running).
    bool start_loop = true;
    // Handed on by an earlier image's restart.
    std::vector<SecondLaunch> carried;
};

LaunchOptions peer_timeout(std::chrono::milliseconds t) {
    LaunchOptions o;
    o.peer_timeout = t;
    return o;
}
LaunchOptions handover_wait(std::chrono::milliseconds t) {
    LaunchOptions o;
    o.handover_wait = t;
    return o;
}

// One launch of the program on the test backend: the real guard and router,
// built as the program builds them. The instance runs its loop on a thread of
// its own, as the program does, so that it acknowledges launches while the
// test goes on.
struct Launch {
    std::shared_ptr<TestBackend> backend = threaded_loop_backend();
    std::shared_ptr<SocketInstanceGuard> guard;
    std::vector<int> exits;
    std::optional<App> app;
    Status built;
    std::optional<LoopThread> loop;  // stopped before the app goes

    Launch(const std::string& dir, std::optional<SecondLaunch> own = std::nullopt, LaunchOptions options = {}) {
        SocketInstanceGuardSettings settings;
        settings.on_second_instance = [this](AppHandle& app, const SecondLaunch& l) {
            on_second_instance(app, l);  // the program's handler passes links on
            std::lock_guard lock(mutex_);
            received_.push_back(l);
        };
        settings.launch = own ? *own : SecondLaunch{{"/usr/bin/orvane-desktop"}, "/"};
        settings.exit_process = [this](int code) { exits.push_back(code); };
        settings.socket_dir = dir;
        settings.peer_timeout = options.peer_timeout;
        settings.handover_wait = options.handover_wait;
        settings.carried = options.carried;
        guard = std::make_shared<SocketInstanceGuard>(std::move(settings));
        AppBuilder builder(backend, TaskRuntime::create());
        builder.add_service<SingleInstanceGuard>(guard);
        builder.add_service<DeepLinkRouter>(std::make_shared<ConfiguredDeepLinkRouter>());
        if (options.other_service) builder.add_service<Service>(options.other_service);
        ShellContext context;
        context.identifier = "com.example.guard";
        context.settings.deep_link = DeepLinkSettings{{"orvane"}};
        auto result = builder.build(std::move(context));
        if (!result) {
            built = std::unexpected(result.error());
            return;
        }
        app.emplace(std::move(*result));
        app->handle().events().listen(DeepLinkRouter::kEvent, [this](const nlohmann::json& payload) {
            std::lock_guard lock(mutex_);
            links_.push_back(payload);
        });
        if (guard->is_primary() && options.start_loop) loop.emplace(*app);
    }
    ~Launch() { loop.reset(); }

    std::vector<SecondLaunch> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<nlohmann::json> links() {
        std::lock_guard lock(mutex_);
        return links_;
    }
    void clear_links() {
        std::lock_guard lock(mutex_);
        links_.clear();
    }
    bool wait_for(std::size_t launches, std::chrono::milliseconds timeout = 5s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (received().size() < launches) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<SecondLaunch> received_;
    std::vector<nlohmann::json> links_;
};

struct GuardTest : ::testing::Test {
    TempDir tmp;
    std::string dir = tmp / "com.example.guard";
};

TEST_F(GuardTest, ASecondLaunchHandsOverItsArgumentsAndWorkingDirectoryAndEndsWithZero) {
    Launch first(dir);
    ASSERT_TRUE(first.built) << first.built.error().message;
    ASSERT_TRUE(first.guard->is_primary());
    EXPECT_TRUE(first.exits.empty());

    Launch second(dir, SecondLaunch{{"/usr/bin/orvane-desktop", "--flag", "été"}, "/home/user"});
    ASSERT_TRUE(second.built);
    EXPECT_EQ(second.exits, std::vector<int>{0});
    EXPECT_FALSE(second.guard->is_primary());

    ASSERT_TRUE(first.wait_for(1));
    EXPECT_EQ(first.received()[0].args, (std::vector<std::string>{"/usr/bin/orvane-desktop", "--flag", "été"}));
    EXPECT_EQ(first.received()[0].cwd, "/home/user");
}

TEST_F(GuardTest, OnlyALinkGivenAsTheOnlyArgumentIsDelivered) {
    Launch first(dir);
    ASSERT_TRUE(first.guard->is_primary());
    struct Case {
        std::vector<std::string> args;
        bool delivered;
    } cases[] = {
        {{"/usr/bin/orvane-desktop", kLink}, true},
        {{"/usr/bin/orvane-desktop", kLink, "--extra"}, false},
        {{"/usr/bin/orvane-desktop", "--extra", kLink}, false},
        {{"/usr/bin/orvane-desktop"}, false},
        {{"/usr/bin/orvane-desktop", "https://example.com/"}, false},
        {{"/usr/bin/orvane-desktop", "pas une adresse"}, false},
    };
    for (const auto& c : cases) {
        first.clear_links();
        std::size_t before = first.received().size();
        Launch second(dir, SecondLaunch{c.args, "/"});
        ASSERT_EQ(second.exits, std::vector<int>{0});
        ASSERT_TRUE(first.wait_for(before + 1)) << c.args.back();
        // Every launch reaches the program's callback, link or not; the
        // receipt comes once it has.
        EXPECT_EQ(first.received().back().args, c.args);
        if (c.delivered) {
            EXPECT_EQ(first.links(), std::vector<nlohmann::json>{nlohmann::json::array({kLink})}) << c.args.back();
        } else {
            EXPECT_TRUE(first.links().empty()) << c.args.back();
        }
    }
}

// A launch over the message's bound still reaches the instance, which brings
// its window back; what does not fit is dropped, and a list cut short never
// passes for a link.
TEST_F(GuardTest, AnOversizeLaunchIsHandedOverWithoutWhatDoesNotFit) {
    Launch first(dir);
    ASSERT_TRUE(first.guard->is_primary());
    const std::string huge(kMaxLaunchMessageBytes, 'x');
    const std::string huge_link = "orvane://auth?code=" + std::string(kMaxLaunchMessageBytes, 'a');
    struct Case {
        const char* name;
        SecondLaunch launch;
        std::vector<std::string> received;
    } cases[] = {
        {"an argument over the bound", {{"/p", "--a", "--b", huge, "--c"}, "/"}, {"/p", "--a", "--b"}},
        {"a link followed by one over the bound", {{"/p", kLink, huge}, "/"}, {"/p"}},
        {"a link over the bound", {{"/p", huge_link}, "/"}, {"/p"}},
        {"a working directory over the bound", {{"/p", kLink}, "/" + huge}, {"/p", kLink}},
    };
    for (const auto& c : cases) {
        std::size_t before = first.received().size();
        first.clear_links();
        Launch second(dir, c.launch);
        ASSERT_TRUE(second.built) << c.name << ": " << second.built.error().message;
        EXPECT_EQ(second.exits, std::vector<int>{0}) << c.name;
        ASSERT_TRUE(first.wait_for(before + 1)) << c.name;
        EXPECT_EQ(first.received().back().args, c.received) << c.name;
        const bool link_kept = c.received == std::vector<std::string>{"/p", kLink};
        EXPECT_EQ(first.links().size(), link_kept ? 1u : 0u) << c.name;
    }
}

// A raw client of the instance socket.
class RawPeer {
public:
    explicit RawPeer(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawPeer() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(const std::string& bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // True when the listener closed the connection without a receipt (unread
    // bytes make the close a reset).
    bool closed_unanswered() {
        char c;
        ssize_t n = ::recv(fd_, &c, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string with_header(std::uint32_t size, const std::string& payload) {
    std::string out = "OSI1";
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
    return out + payload;
}

TEST_F(GuardTest, RefusesBadMessagesAndKeepsServing) {
    Launch first(dir, std::nullopt, peer_timeout(300ms));
    ASSERT_TRUE(first.guard->is_primary());
    std::string valid = encode_launch_message(SecondLaunch{{"/p", kLink}, "/"});
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"nothing at all", ""},
        {"garbage", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0garbage bytes\xff\xfe", 31)},
        {"oversized", with_header(static_cast<std::uint32_t>(kMaxLaunchMessageBytes), "")},
        {"announced size never sent", with_header(64, "short")},
        {"header cut short", "OSI1\x10"},
        {"count beyond the payload", with_header(4, std::string("\xff\xff\xff\x7f", 4))},
        {"text longer than the payload", with_header(8, std::string("\x01\0\0\0\x40\0\0\0", 8))},
        {"NUL inside a text", with_header(13, std::string("\x01\0\0\0\x05\0\0\0a\0bcd", 13))},
        {"trailing bytes", with_header(static_cast<std::uint32_t>(valid.size() - kLaunchHeaderBytes + 1),
                                       valid.substr(kLaunchHeaderBytes) + "x")},
    };
    for (const auto& c : cases) {
        RawPeer peer(first.guard->socket_path());
        ASSERT_TRUE(peer.connected()) << c.name;
        peer.send(c.bytes);
        EXPECT_TRUE(peer.closed_unanswered()) << c.name;
    }
    EXPECT_TRUE(first.received().empty());
    EXPECT_TRUE(first.links().empty());

    // Still listening after all that.
    Launch second(dir, SecondLaunch{{"/p", kLink}, "/"});
    ASSERT_TRUE(first.wait_for(1));
    EXPECT_EQ(first.received()[0].args, (std::vector<std::string>{"/p", kLink}));
}

TEST_F(GuardTest, SilentPeersDoNotHoldUpALaunch) {
    // Each silent peer could keep its place for 30 s; a launch waits 2 s for its receipt.
    Launch first(dir, std::nullopt, peer_timeout(30s));
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(std::make_unique<RawPeer>(first.guard->socket_path()));
        ASSERT_TRUE(silent.back()->connected());
    }
    silent[0]->send("OSI1");  // half a header, then nothing
    Launch second(dir, SecondLaunch{{"/p", "après"}, "/"}, handover_wait(2s));
    ASSERT_TRUE(second.built) << second.built.error().message;
    EXPECT_EQ(second.exits, std::vector<int>{0});
    ASSERT_TRUE(first.wait_for(1));
    EXPECT_EQ(first.received()[0].args, (std::vector<std::string>{"/p", "après"}));
}

// An instance that holds the lock and takes the connection but never answers
// (hung): the launch must not claim success, and says why it fails.
TEST_F(GuardTest, ALaunchThatAHungInstanceDoesNotAcknowledgeFailsAndSaysSo) {
    ASSERT_TRUE(ensure_private_dir(dir));
    int lock = ::open((dir + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (dir + "/instance.sock").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(raw, 4), 0);

    Launch second(dir, SecondLaunch{{"/p", kLink}, "/"}, handover_wait(500ms));
    ASSERT_FALSE(second.built);
    EXPECT_NE(second.built.error().message.find("did not acknowledge this launch"), std::string::npos)
        << second.built.error().message;
    EXPECT_TRUE(second.exits.empty());
    ::close(raw);
    ::close(lock);
}

// Something of ours where the lock or the socket goes (left by a crash, a
// tool, a hand) is set aside under another name with what it holds, and the
// launch goes on; another user's is never touched.
TEST_F(GuardTest, WhatOfOursStandsWhereTheLockOrTheSocketGoesIsSetAside) {
    struct Case {
        const char* entry;
        const char* what;
    } cases[] = {
        {"instance.sock", "folder"},
        {"instance.sock", "file"},
        {"instance.sock", "link"},
        {"instance.lock", "folder"},
        {"instance.lock", "link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " as a " + c.what);
        TempDir fresh;
        const std::string here = fresh / "com.example.guard";
        ASSERT_TRUE(ensure_private_dir(here));
        const std::string path = here + "/" + c.entry;
        const std::string kept = std::string(c.what) == "folder" ? path + "/kept" : path;
        if (std::string(c.what) == "folder") {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        }
        if (std::string(c.what) == "link") {
            ASSERT_EQ(::symlink((fresh / "nowhere").c_str(), path.c_str()), 0);
        } else {
            std::ofstream(kept) << "kept";
        }
        Launch first(here);
        ASSERT_TRUE(first.built) << first.built.error().message;
        EXPECT_TRUE(first.guard->is_primary());
        const std::string aside = path + std::string(kSetAsideSuffix);
        if (std::string(c.what) == "link") {
            EXPECT_TRUE(std::filesystem::is_symlink(aside));
        } else {
            EXPECT_EQ(slurp(aside + kept.substr(path.size())), "kept");
        }
        Launch second(here, SecondLaunch{{"/p"}, "/"});
        EXPECT_EQ(second.exits, std::vector<int>{0});
        EXPECT_TRUE(first.wait_for(1));
    }
}

TEST_F(GuardTest, AnotherUsersEntryWhereTheSocketGoesIsLeftAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the entry to another user";
    ASSERT_TRUE(ensure_private_dir(dir));
    const std::string path = dir + "/instance.sock";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    Launch first(dir);
    ASSERT_FALSE(first.built);
    EXPECT_NE(first.built.error().message.find("belongs to another user"), std::string::npos)
        << first.built.error().message;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_FALSE(std::filesystem::exists(path + std::string(kSetAsideSuffix)));
}

TEST_F(GuardTest, ASocketFileLeftByACrashIsReplaced) {
    ASSERT_TRUE(ensure_private_dir(dir));
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, (dir + "/instance.sock").c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);  // the file stays, nobody listens
    }
    Launch first(dir);
    ASSERT_TRUE(first.built) << first.built.error().message;
    EXPECT_TRUE(first.guard->is_primary());
    EXPECT_TRUE(first.exits.empty());
    Launch second(dir, SecondLaunch{{"/p"}, "/"});
    EXPECT_EQ(second.exits, std::vector<int>{0});
    EXPECT_TRUE(first.wait_for(1));
}

// The sign-in link of launch `i`: a distinct 32-character code each.
std::string link_number(int i) {
    const std::string n = std::to_string(100 + i);
    return kLink.substr(0, kLink.size() - n.size()) + n;
}

std::vector<std::string> links_of(const std::vector<nlohmann::json>& payloads) {
    std::vector<std::string> out;
    for (const auto& p : payloads) {
        for (const auto& link : p) out.push_back(link.get<std::string>());
    }
    return out;
}

// While the rest of the set-up runs (the loop has not started), a burst of
// launches is acknowledged at once, from the listener's own thread; each is
// acted on once the loop runs, none lost.
TEST_F(GuardTest, ABurstOfLaunchesDuringTheSetUpIsAcknowledgedAtOnceAndActedOnOnceItIsDone) {
    LaunchOptions not_running;
    not_running.start_loop = false;
    Launch first(dir, std::nullopt, not_running);
    ASSERT_TRUE(first.built) << first.built.error().message;
    ASSERT_TRUE(first.guard->is_primary());

    constexpr int kBurst = 20;
    std::vector<std::future<std::pair<Status, std::vector<int>>>> launches;
    for (int i = 0; i < kBurst; ++i) {
        launches.push_back(std::async(std::launch::async, [this, i] {
            Launch second(dir, SecondLaunch{{"/usr/bin/orvane-desktop", link_number(i)}, "/"}, handover_wait(20s));
            return std::make_pair(second.built, second.exits);
        }));
    }
    for (int i = 0; i < kBurst; ++i) {
        auto [built, exits] = launches[i].get();
        EXPECT_TRUE(built) << i << ": " << built.error().message;
        EXPECT_EQ(exits, std::vector<int>{0}) << i;
    }
    EXPECT_TRUE(first.received().empty()) << "acted on before the set-up was done";

    first.loop.emplace(*first.app);
    ASSERT_TRUE(first.wait_for(kBurst, 20s)) << first.received().size() << " of " << kBurst;
    auto got = links_of(first.links());
    std::sort(got.begin(), got.end());
    std::vector<std::string> sent;
    for (int i = 0; i < kBurst; ++i) sent.push_back(link_number(i));
    EXPECT_EQ(got, sent);
}

// A restart has begun (the installed program is being asked): launches
// still get their receipt at once, but are kept, and go to the program that
// follows as arguments of its exec, which acts on them once set up. Should
// the restart not happen, the running program acts on them itself.
TEST_F(GuardTest, LaunchesAcknowledgedDuringARestartReachTheProgramThatFollowsOrTheOneThatStays) {
    for (const bool installed_answers : {true, false}) {
        SCOPED_TRACE(installed_answers ? "restarted" : "restart abandoned");
        TempDir fresh;
        const std::string here = fresh / "com.example.guard";
        Launch first(here);
        ASSERT_TRUE(first.guard->is_primary());
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        first.backend->restart_probe = [released, installed_answers](std::stop_token) -> Status {
            released.wait();
            if (!installed_answers) return fail("the installed program cannot be started");
            return ok();
        };
        std::promise<Status> restart_done;
        first.app->handle().restart([&restart_done](Status st) { restart_done.set_value(std::move(st)); });
        for (int i = 0; i < 5000 && first.backend->restart_probes.load() == 0; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(first.backend->restart_probes.load(), 1);

        const std::vector<SecondLaunch> during{{{"/usr/bin/orvane-desktop", link_number(1)}, "/home/a"},
                                               {{"/usr/bin/orvane-desktop"}, "/home/b"},
                                               {{"/usr/bin/orvane-desktop", link_number(2)}, "/home/c"}};
        for (const auto& launch : during) {
            Launch second(here, launch);
            EXPECT_EQ(second.exits, std::vector<int>{0});
        }
        EXPECT_TRUE(first.received().empty()) << "acted on by the image that is being replaced";
        release.set_value();
        auto done = restart_done.get_future();
        ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
        const Status st = done.get();

        if (!installed_answers) {
            EXPECT_FALSE(st);
            ASSERT_TRUE(first.wait_for(during.size()));
            EXPECT_EQ(links_of(first.links()), (std::vector<std::string>{link_number(1), link_number(2)}));
            EXPECT_TRUE(first.backend->restart_arguments.empty());
            continue;
        }
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_EQ(first.backend->restarts, 1);
        std::vector<std::string> argv{"/usr/bin/orvane-desktop", "--own"};
        argv.insert(argv.end(), first.backend->restart_arguments.begin(), first.backend->restart_arguments.end());
        auto split = split_carried_launches(argv);
        EXPECT_EQ(split.own, (std::vector<std::string>{"/usr/bin/orvane-desktop", "--own"}));
        ASSERT_EQ(split.carried.size(), during.size());
        for (std::size_t i = 0; i < during.size(); ++i) {
            EXPECT_EQ(split.carried[i].args, during[i].args);
            EXPECT_EQ(split.carried[i].cwd, during[i].cwd);
        }
        first.loop.reset();

        LaunchOptions carried;
        carried.carried = split.carried;
        Launch next(here, SecondLaunch{split.own, "/"}, carried);
        ASSERT_TRUE(next.guard->is_primary());
        ASSERT_TRUE(next.wait_for(during.size()));
        EXPECT_EQ(links_of(next.links()), (std::vector<std::string>{link_number(1), link_number(2)}));
    }
}

// The program that a restart started finds another instance (a launch took
// the lock meanwhile): it hands that instance what it carries, in order,
// then its own launch, and ends with 0.
TEST_F(GuardTest, AProgramCarryingLaunchesHandsThemToTheRunningInstance) {
    Launch first(dir);
    ASSERT_TRUE(first.guard->is_primary());
    LaunchOptions carried;
    carried.carried = {{{"/p", link_number(1)}, "/a"}, {{"/p", "--autre"}, "/b"}};
    Launch next(dir, SecondLaunch{{"/p"}, "/c"}, carried);
    ASSERT_TRUE(next.built) << next.built.error().message;
    EXPECT_EQ(next.exits, std::vector<int>{0});
    ASSERT_TRUE(first.wait_for(3));
    const auto got = first.received();
    EXPECT_EQ(got[0].args, (std::vector<std::string>{"/p", link_number(1)}));
    EXPECT_EQ(got[1].args, (std::vector<std::string>{"/p", "--autre"}));
    EXPECT_EQ(got[2].args, (std::vector<std::string>{"/p"}));
    EXPECT_EQ(links_of(first.links()), std::vector<std::string>{link_number(1)});
}

// What the command line of a restarted program may hold: carried launches
// that decode go on, in order, anything else that looks like one is dropped,
// and the program's own arguments stay as they are.
TEST(CarriedLaunches, OnlyWellFormedOnesAreTakenAndTheRestStaysTheProgramsOwn) {
    const SecondLaunch launch{{"/p", kLink, "été"}, "/home/été"};
    const std::string good = carried_launch_argument(launch);
    const std::string opt(kCarriedLaunchOption);
    const std::string hex = good.substr(opt.size());
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::string arg;
        bool taken;
    } cases[] = {
        {"well formed", good, true},
        {"empty", opt, false},
        {"odd length", good.substr(0, good.size() - 1), false},
        {"capital digits", opt + upper, false},
        {"not hexadecimal", opt + std::string(hex.size(), 'z'), false},
        {"one byte short of its header's size", good.substr(0, good.size() - 2), false},
        {"a trailing byte", good + "00", false},
        {"header of another message", opt + "4f534932" + hex.substr(8), false},
        {"over the bound", opt + std::string(2 * kMaxCarriedLaunchBytes + 2, '0'), false},
    };
    for (const auto& c : cases) {
        auto split = split_carried_launches({"/p", "--own", c.arg, "orvane://x"});
        EXPECT_EQ(split.own, (std::vector<std::string>{"/p", "--own", "orvane://x"})) << c.name;
        ASSERT_EQ(split.carried.size(), c.taken ? 1u : 0u) << c.name;
        if (c.taken) {
            EXPECT_EQ(split.carried[0].args, launch.args);
            EXPECT_EQ(split.carried[0].cwd, launch.cwd);
        }
    }
    // The program's path is never taken for one.
    EXPECT_EQ(split_carried_launches({good}).own, std::vector<std::string>{good});
    // A launch too big to carry whole keeps what fits, never a lone argument.
    const SecondLaunch big{{"/p", kLink, std::string(kMaxCarriedLaunchBytes, 'x')}, "/"};
    auto cut = split_carried_launches({"/p", carried_launch_argument(big)});
    ASSERT_EQ(cut.carried.size(), 1u);
    EXPECT_EQ(cut.carried[0].args, std::vector<std::string>{"/p"});
}

TEST_F(GuardTest, ExitRemovesTheSocketAndLetsTheNextLaunchBeFirst) {
    {
        Launch first(dir);
        ASSERT_TRUE(first.guard->is_primary());
        first.loop->stop();
        EXPECT_FALSE(std::filesystem::exists(dir + "/instance.sock"));
        EXPECT_FALSE(first.guard->is_primary()) << "the lock is let go";
    }
    Launch next(dir);
    EXPECT_TRUE(next.guard->is_primary());
    EXPECT_TRUE(next.exits.empty());
}

// Stands for the services whose clean-up comes after the guard stopped
// listening (window placement, shortcut): it holds the quit there until told.
class SlowExit : public Service {
public:
    Status setup(AppHandle&) override { return ok(); }
    void on_exit(AppHandle&) override {
        entered.set_value();
        release.get_future().wait();
    }
    std::promise<void> entered;
    std::promise<void> release;
};

// A launch that comes while the instance is ending is not lost: it gets no
// receipt from the ending instance and becomes the instance itself once that
// one has let go; the ending instance never acts on it. One that came just
// before the quit has its receipt, and the quit wins.
TEST_F(GuardTest, ALaunchDuringQuitBecomesTheInstance) {
    // Arrives while the clean-up runs: the socket is already gone.
    {
        auto slow = std::make_shared<SlowExit>();
        LaunchOptions options;
        options.other_service = slow;
        Launch first(dir, std::nullopt, options);
        ASSERT_TRUE(first.guard->is_primary());
        auto entered = slow->entered.get_future();
        first.app->handle().exit(0);
        ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(std::filesystem::exists(dir + "/instance.sock")) << "the listener stops first";

        std::optional<Launch> second;
        std::atomic<bool> done{false};
        std::thread launching([&] {
            second.emplace(dir, SecondLaunch{{"/p", kLink}, "/"});
            done = true;
        });
        // It waits for the ending instance's lock, not for a receipt.
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(done) << "finished while the first still ran";
        slow->release.set_value();
        launching.join();
        ASSERT_TRUE(second->built) << second->built.error().message;
        EXPECT_TRUE(second->guard->is_primary());
        EXPECT_TRUE(second->exits.empty());
        EXPECT_TRUE(first.received().empty());
    }
    // Came while the loop was busy, just before the quit: it has its receipt
    // at once, without the loop, and the quit wins: nothing acts on it.
    {
        Launch first(dir);
        ASSERT_TRUE(first.guard->is_primary());
        std::promise<void> inside, go_on;
        AppHandle app = first.app->handle();
        ASSERT_TRUE(app.run_on_main_thread([&] {
            inside.set_value();
            go_on.get_future().wait();
            app.exit(0);
        }));
        inside.get_future().wait();

        Launch second(dir, SecondLaunch{{"/p", kLink}, "/"});
        ASSERT_TRUE(second.built) << second.built.error().message;
        EXPECT_EQ(second.exits, std::vector<int>{0});
        go_on.set_value();
        first.loop.reset();
        EXPECT_TRUE(first.received().empty());
        EXPECT_TRUE(first.links().empty());
    }
}

TEST_F(GuardTest, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Launch first(dir);
    ASSERT_TRUE(first.guard->is_primary());
    // Open the way so that only the peer check stands between them.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(first.guard->socket_path().c_str(), 0777), 0);
    std::string message = encode_launch_message(SecondLaunch{{"/p", kLink}, "/"});
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, first.guard->socket_path().c_str(), sizeof addr.sun_path - 1);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
        (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        char c;
        ::_exit(::read(fd, &c, 1) == 1 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "connected, and closed without a receipt";
    EXPECT_TRUE(first.received().empty());
    EXPECT_TRUE(first.links().empty());
}

TEST(LaunchMessage, RoundTripsAnyTexts) {
    SecondLaunch launch{{"/usr/bin/orvane-desktop", "", "orvane://auth?code=x", std::string(1000, 'a'), "\xff\xfe"},
                        "/home/été"};
    auto message = encode_launch_message(launch);
    auto size = decode_launch_header(std::string_view(message).substr(0, kLaunchHeaderBytes));
    ASSERT_TRUE(size);
    ASSERT_EQ(*size, message.size() - kLaunchHeaderBytes);
    auto back = decode_launch_payload(std::string_view(message).substr(kLaunchHeaderBytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->args, launch.args);
    EXPECT_EQ(back->cwd, launch.cwd);
    EXPECT_FALSE(decode_launch_header("XSI1\x01\0\0\0"));
}

TEST(LaunchMessage, ALaunchIsCutToTheBound) {
    // 8 header + 4 count + (4 + cwd) + each (4 + argument).
    constexpr std::size_t kBound = 100;
    const std::string a40(40, 'a');
    struct Case {
        const char* name;
        SecondLaunch launch;
        SecondLaunch fitted;
    } cases[] = {
        {"fits", {{"/p", "x"}, "/d"}, {{"/p", "x"}, "/d"}},
        {"exactly the bound", {{"/p", a40, std::string(28, 'b')}, "/d"}, {{"/p", a40, std::string(28, 'b')}, "/d"}},
        // Cut to the path and one argument: that one goes too.
        {"one byte over", {{"/p", a40, std::string(29, 'b')}, "/d"}, {{"/p"}, "/d"}},
        {"the rest after the first that does not fit", {{"/p", "-a", a40, a40, "-b"}, "/d"}, {{"/p", "-a", a40}, "/d"}},
        {"a working directory over the bound", {{"/p", "x"}, std::string(90, 'd')}, {{"/p", "x"}, ""}},
        {"a program path over the bound", {{std::string(90, 'p'), "x"}, "/"}, {{}, "/"}},
    };
    for (const auto& c : cases) {
        SecondLaunch fitted = fit_launch(c.launch, kBound);
        EXPECT_EQ(fitted.args, c.fitted.args) << c.name;
        EXPECT_EQ(fitted.cwd, c.fitted.cwd) << c.name;
        EXPECT_LE(encode_launch_message(fitted).size(), kBound) << c.name;
    }
}

// ---- two processes ----

struct TwoProcessTest : ::testing::Test {
    TempDir runtime;
    std::string identifier = "com.example.probe";
    std::string dir = *private_runtime_dir_path(runtime.path().c_str(), nullptr, nullptr, identifier);
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime.path(), "ORVANE_PROBE_IDENTIFIER=" + identifier};
};

TEST_F(TwoProcessTest, TheSecondProcessEndsWithZeroAndTheFirstGetsItsArguments) {
    Launch first(dir);
    ASSERT_TRUE(first.guard->is_primary());
    {
        Child second({ORVANE_INSTANCE_PROBE, kLink}, env);
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.wait(), 0);
        EXPECT_EQ(second.read_line(100ms), std::nullopt) << "it never became the first";
    }
    ASSERT_TRUE(first.wait_for(1));
    EXPECT_EQ(first.received()[0].args, (std::vector<std::string>{ORVANE_INSTANCE_PROBE, kLink}));
    EXPECT_EQ(first.received()[0].cwd, std::filesystem::current_path().string());
    EXPECT_EQ(first.links(), std::vector<nlohmann::json>{nlohmann::json::array({kLink})});

    Child third({ORVANE_INSTANCE_PROBE, kLink, "--extra"}, env);
    EXPECT_EQ(third.wait(), 0);
    ASSERT_TRUE(first.wait_for(2));
    EXPECT_EQ(first.links().size(), 1u) << "a link with a further argument is not delivered";

    // Arguments that are not UTF-8 go over as they are.
    Child fourth({ORVANE_INSTANCE_PROBE, "\xff\xfe-pas-utf8"}, env);
    EXPECT_EQ(fourth.wait(), 0);
    ASSERT_TRUE(first.wait_for(3));
    EXPECT_EQ(first.received()[2].args, (std::vector<std::string>{ORVANE_INSTANCE_PROBE, "\xff\xfe-pas-utf8"}));
}

// The real start-up path (the probe exits with 101 when its setup fails):
// what a user's own folders may look like after a crash or a hand's change
// never stops a start, and neither does a shared runtime folder in which
// another user made our folder first.
TEST(ProbeStart, StartsWhateverStateTheUsersOwnFoldersAreIn) {
    const std::string identifier = "com.example.probe";
    struct Case {
        const char* name;
        // Prepares the runtime folder; false when the case cannot run here.
        std::function<bool(const std::string& runtime)> prepare;
        std::string socket_under;  // "runtime" or "cache"
        std::function<void(const std::string& runtime)> check;
    };
    auto mode_of = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    std::vector<Case> cases = {
        {"our folder open to others (0755)",
         [&](const std::string& runtime) { return ::mkdir((runtime + "/" + identifier).c_str(), 0755) == 0; },
         "runtime",
         [&](const std::string& runtime) { EXPECT_EQ(mode_of(runtime + "/" + identifier), 0700u); }},
        {"instance.sock a folder",
         [&](const std::string& runtime) {
             const std::string ours = runtime + "/" + identifier;
             return ::mkdir(ours.c_str(), 0700) == 0 && ::mkdir((ours + "/instance.sock").c_str(), 0700) == 0;
         },
         "runtime",
         [&](const std::string& runtime) {
             EXPECT_TRUE(std::filesystem::is_directory(runtime + "/" + identifier + "/instance.sock" +
                                                       std::string(kSetAsideSuffix)));
         }},
        {"a shared sticky runtime folder where another user made ours",
         [&](const std::string& runtime) {
             const std::string theirs = runtime + "/" + identifier;
             return ::geteuid() == 0 && ::chmod(runtime.c_str(), 01777) == 0 && ::mkdir(theirs.c_str(), 0700) == 0 &&
                    ::chown(theirs.c_str(), 65534, 65534) == 0;
         },
         "cache",
         [&](const std::string& runtime) {
             const std::string theirs = runtime + "/" + identifier;
             struct stat st {};
             ASSERT_EQ(::lstat(theirs.c_str(), &st), 0);
             EXPECT_EQ(st.st_uid, 65534u);
             EXPECT_EQ(st.st_mode & 0777, 0700u);
             EXPECT_TRUE(std::filesystem::is_empty(theirs)) << "nothing of ours went into their folder";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string runtime = tmp / "runtime";
        const std::string cache = tmp / "cache";
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        if (!c.prepare(runtime)) {
            std::cout << "skipped (needs root): " << c.name << "\n";
            continue;
        }
        const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime, "XDG_CACHE_HOME=" + cache,
                                           "ORVANE_PROBE_IDENTIFIER=" + identifier};
        Child probe({ORVANE_INSTANCE_PROBE}, env);
        ASSERT_TRUE(probe.started());
        EXPECT_EQ(probe.read_line(), "primary");
        const std::string dir = c.socket_under == "runtime" ? runtime + "/" + identifier
                                                            : cache + "/" + identifier + "/run";
        struct stat st {};
        EXPECT_TRUE(::lstat((dir + "/instance.sock").c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) << dir;
        EXPECT_EQ(mode_of(dir), 0700u);
        // A further launch finds it there and hands over.
        Child second({ORVANE_INSTANCE_PROBE, kLink}, env);
        EXPECT_EQ(second.wait(), 0);
        EXPECT_EQ(probe.read_line(), "launch " + launch_text({ORVANE_INSTANCE_PROBE, kLink}));
        c.check(runtime);
        probe.close_input();
        EXPECT_EQ(probe.wait(), 0);
    }
}

// The probe listens for links from before the router starts: a link given at
// the first launch is never emitted, at start-up or later, while the links of
// later launches are, whatever their bytes.
TEST_F(TwoProcessTest, ALinkAtFirstLaunchIsNotDeliveredButLaterOnesAre) {
    Child probe({ORVANE_INSTANCE_PROBE, kLink}, env);
    ASSERT_EQ(probe.read_line(), "primary") << "no deep-link line before";
    struct Case {
        std::string argument;
        std::optional<std::string> link;  // the link delivered, if any
    } cases[] = {
        {kLink, kLink},
        // Not UTF-8: the address parser reads it as the UTF-8 decoder would.
        {"orvane://auth?code=\xff", "orvane://auth?code=%EF%BF%BD"},
        {"\xff\xfe", std::nullopt},
    };
    for (const auto& c : cases) {
        Launch second(dir, SecondLaunch{{"/usr/bin/orvane-desktop", c.argument}, "/"});
        EXPECT_EQ(second.exits, std::vector<int>{0});
        // No deep-link line before the launch's own line.
        EXPECT_EQ(probe.read_line(), "launch " + launch_text({"/usr/bin/orvane-desktop", c.argument}));
        if (c.link) {
            EXPECT_EQ(probe.read_line(), "deep-link " + nlohmann::json::array({*c.link}).dump());
        }
    }
    probe.close_input();
    EXPECT_EQ(probe.read_line(), std::nullopt) << "nothing else was delivered";
    EXPECT_EQ(probe.wait(), 0);
}

TEST_F(TwoProcessTest, AfterTheFirstProcessIsKilledTheNextLaunchIsFirst) {
    Child probe({ORVANE_INSTANCE_PROBE}, env);
    ASSERT_EQ(probe.read_line(), "primary");
    probe.kill_hard();
    ASSERT_TRUE(std::filesystem::exists(dir + "/instance.sock")) << "the crash leaves its socket behind";
    Launch next(dir);
    ASSERT_TRUE(next.built) << next.built.error().message;
    EXPECT_TRUE(next.guard->is_primary());
    EXPECT_TRUE(next.exits.empty());
}

}  // namespace
}  // namespace orvane::testing
