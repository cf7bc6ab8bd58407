#include "shell/second_instance.hpp"
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "platform/services/configured_deep_link_router.hpp"
#include "platform/services/private_dir.hpp"
#include "platform/services/socket_instance_guard.hpp"
#include "services_test_support.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

const std::string kLink = "orvane://auth?code=abcdefghijklmnopqrstuvwxyz012345";

// One launch of the program on the test backend: the real guard and router,
// built as the program builds them.
struct Launch {
    std::shared_ptr<TestBackend> backend = std::make_shared<TestBackend>();
    std::shared_ptr<SocketInstanceGuard> guard;
    std::vector<SecondLaunch> received;
    std::vector<nlohmann::json> links;
    std::vector<int> exits;
    std::optional<App> app;
    Status built;

    Launch(const std::string& dir, std::optional<SecondLaunch> own = std::nullopt,
           std::chrono::milliseconds peer_timeout = 2000ms) {
        SocketInstanceGuardSettings settings;
        settings.on_second_instance = [this](AppHandle& app, const SecondLaunch& l) {
            received.push_back(l);
            on_second_instance(app, l);  // the program's handler passes links on
        };
        settings.launch = own ? *own : SecondLaunch{{"/usr/bin/orvane-desktop"}, "/"};
        settings.exit_process = [this](int code) { exits.push_back(code); };
        settings.socket_dir = dir;
        settings.peer_timeout = peer_timeout;
        guard = std::make_shared<SocketInstanceGuard>(std::move(settings));
        AppBuilder builder(backend, TaskRuntime::create_manual());
        builder.add_service<SingleInstanceGuard>(guard);
        builder.add_service<DeepLinkRouter>(std::make_shared<ConfiguredDeepLinkRouter>());
        ShellContext context;
        context.identifier = "com.example.guard";
        context.settings.deep_link = DeepLinkSettings{{"orvane"}};
        auto result = builder.build(std::move(context));
        if (!result) {
            built = std::unexpected(result.error());
            return;
        }
        app.emplace(std::move(*result));
        app->handle().events().listen(DeepLinkRouter::kEvent,
                                      [this](const nlohmann::json& payload) { links.push_back(payload); });
    }
    bool wait_for(std::size_t launches, std::chrono::milliseconds timeout = 5s) {
        return pump_until(*backend, [&] { return received.size() >= launches; }, timeout);
    }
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
    EXPECT_EQ(first.received[0].args, (std::vector<std::string>{"/usr/bin/orvane-desktop", "--flag", "été"}));
    EXPECT_EQ(first.received[0].cwd, "/home/user");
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
        first.links.clear();
        std::size_t before = first.received.size();
        Launch second(dir, SecondLaunch{c.args, "/"});
        ASSERT_EQ(second.exits, std::vector<int>{0});
        ASSERT_TRUE(first.wait_for(before + 1)) << c.args.back();
        // Every launch reaches the program's callback, link or not.
        EXPECT_EQ(first.received.back().args, c.args);
        if (c.delivered) {
            EXPECT_EQ(first.links, std::vector<nlohmann::json>{nlohmann::json::array({kLink})}) << c.args.back();
        } else {
            EXPECT_TRUE(first.links.empty()) << c.args.back();
        }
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
    Launch first(dir, std::nullopt, 300ms);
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
    first.backend->pump();
    EXPECT_TRUE(first.received.empty());
    EXPECT_TRUE(first.links.empty());

    // Still listening after all that.
    Launch second(dir, SecondLaunch{{"/p", kLink}, "/"});
    ASSERT_TRUE(first.wait_for(1));
    EXPECT_EQ(first.received[0].args, (std::vector<std::string>{"/p", kLink}));
}

TEST_F(GuardTest, SilentPeersDoNotHoldUpALaunch) {
    // Each silent peer could keep its place for 30 s; a launch waits 2 s for its receipt.
    Launch first(dir, std::nullopt, 30s);
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(std::make_unique<RawPeer>(first.guard->socket_path()));
        ASSERT_TRUE(silent.back()->connected());
    }
    silent[0]->send("OSI1");  // half a header, then nothing
    Launch second(dir, SecondLaunch{{"/p", "après"}, "/"});
    ASSERT_TRUE(second.built) << second.built.error().message;
    EXPECT_EQ(second.exits, std::vector<int>{0});
    ASSERT_TRUE(first.wait_for(1));
    EXPECT_EQ(first.received[0].args, (std::vector<std::string>{"/p", "après"}));
}

// A launch that reached an instance but got no receipt must not claim success.
TEST_F(GuardTest, ALaunchThatWasNotAcknowledgedFailsAndSaysSo) {
    struct Case {
        const char* name;
        bool listener_reads;  // a real instance, or a socket nobody reads
        std::string argument;
    } cases[] = {
        {"nobody reads the socket", false, kLink},
        {"the message is over the listener's size cap", true, std::string(kMaxLaunchMessageBytes, 'x')},
    };
    for (const auto& c : cases) {
        TempDir own;
        const std::string folder = own / "com.example.guard";
        std::optional<Launch> first;
        int raw = -1;
        if (c.listener_reads) {
            first.emplace(folder);
            ASSERT_TRUE(first->guard->is_primary()) << c.name;
        } else {
            ASSERT_TRUE(ensure_private_dir(folder));
            raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, (folder + "/instance.sock").c_str(), sizeof addr.sun_path - 1);
            ASSERT_EQ(::bind(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            ASSERT_EQ(::listen(raw, 4), 0);
        }
        Launch second(folder, SecondLaunch{{"/p", c.argument}, "/"});
        ASSERT_FALSE(second.built) << c.name;
        EXPECT_NE(second.built.error().message.find("did not acknowledge this launch"), std::string::npos)
            << c.name << ": " << second.built.error().message;
        EXPECT_TRUE(second.exits.empty()) << c.name;
        if (first) {
            first->backend->pump();
            EXPECT_TRUE(first->received.empty()) << c.name;
        }
        if (raw >= 0) ::close(raw);
    }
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

TEST_F(GuardTest, ExitRemovesTheSocketAndLetsTheNextLaunchBeFirst) {
    {
        Launch first(dir);
        ASSERT_TRUE(first.guard->is_primary());
        first.app->handle().exit(0);
        EXPECT_FALSE(std::filesystem::exists(dir + "/instance.sock"));
    }
    Launch next(dir);
    EXPECT_TRUE(next.guard->is_primary());
    EXPECT_TRUE(next.exits.empty());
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
    first.backend->pump();
    EXPECT_TRUE(first.received.empty());
    EXPECT_TRUE(first.links.empty());
}

TEST(PrivateDir, IsChosenFromTheRuntimeFolderElseFromTmpWithTheUid) {
    TempDir runtime;
    struct Case {
        const char* xdg;
        std::string expected;
    } cases[] = {
        {runtime.path().c_str(), runtime / "com.example.app"},
        {nullptr, "/tmp/com.example.app-1000"},
        {"", "/tmp/com.example.app-1000"},
        {"relative/dir", "/tmp/com.example.app-1000"},
        {"/nonexistent/runtime", "/tmp/com.example.app-1000"},
    };
    for (const auto& c : cases) {
        auto dir = instance_socket_dir(c.xdg, 1000, "com.example.app");
        ASSERT_TRUE(dir) << (c.xdg ? c.xdg : "(unset)");
        EXPECT_EQ(*dir, c.expected);
    }
    for (const char* bad : {"", "..", "a/b", "../x", "with space"}) {
        EXPECT_FALSE(instance_socket_dir(runtime.path().c_str(), 1000, bad)) << bad;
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
    };
    if (::geteuid() == 0) {
        // As in /tmp, where another user made the folder first.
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

// ---- two processes ----

struct TwoProcessTest : ::testing::Test {
    TempDir runtime;
    std::string identifier = "com.example.probe";
    std::string dir = *instance_socket_dir(runtime.path().c_str(), ::geteuid(), identifier);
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
    EXPECT_EQ(first.received[0].args, (std::vector<std::string>{ORVANE_INSTANCE_PROBE, kLink}));
    EXPECT_EQ(first.received[0].cwd, std::filesystem::current_path().string());
    EXPECT_EQ(first.links, std::vector<nlohmann::json>{nlohmann::json::array({kLink})});

    Child third({ORVANE_INSTANCE_PROBE, kLink, "--extra"}, env);
    EXPECT_EQ(third.wait(), 0);
    ASSERT_TRUE(first.wait_for(2));
    EXPECT_EQ(first.links.size(), 1u) << "a link with a further argument is not delivered";
}

TEST_F(TwoProcessTest, ALinkAtFirstLaunchIsNotDeliveredButLaterOnesAre) {
    Child probe({ORVANE_INSTANCE_PROBE, kLink}, env);
    ASSERT_EQ(probe.read_line(), "primary");
    Launch second(dir, SecondLaunch{{"/usr/bin/orvane-desktop", kLink}, "/"});
    EXPECT_EQ(second.exits, std::vector<int>{0});
    EXPECT_EQ(probe.read_line(), "launch " + nlohmann::json({"/usr/bin/orvane-desktop", kLink}).dump());
    EXPECT_EQ(probe.read_line(), "deep-link " + nlohmann::json::array({kLink}).dump())
        << "and no deep-link line came before the launch";
    probe.close_input();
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
