// The navigation gate on real threads, without a display: a web process
// blocks on each question, so the answer must never wait on the UI loop. The
// tests hold the loop (the default main context) and still get their answers.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/gtk_shell_backend.hpp"
#include "platform/gtk/navigation_gate.hpp"
#include "platform/gtk/navigation_gate_protocol.hpp"

namespace orvane::gtk {
namespace {

using namespace std::chrono_literals;

// Generous: only a broken gate comes near it.
constexpr auto kBound = 30s;

// Keeps the default main context from being run by anyone while it lives, as
// a loop busy with something long does.
class HeldLoop {
public:
    HeldLoop() { held_ = g_main_context_acquire(nullptr); }
    ~HeldLoop() {
        if (held_) g_main_context_release(nullptr);
    }
    bool held() const { return held_; }

private:
    bool held_ = false;
};

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-gate-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string token_of(const NavigationGate& gate) {
    GVariant* data = g_variant_ref_sink(gate.extension_data());
    const char* path = nullptr;
    const char* token = nullptr;
    g_variant_get(data, "(&s&s)", &path, &token);
    std::string out = token;
    g_variant_unref(data);
    return out;
}

std::string question(const std::string& token, const std::string& id, const std::string& url) {
    std::string body = token + '\0' + id + '\0' + url;
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((body.size() >> (8 * i)) & 0xff);
    return out + body;
}

// A web process's side of the socket.
class Client {
public:
    explicit Client(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The answers up to `count` bytes; fewer when the gate closes the line.
    // "timeout" when nothing comes within the bound.
    std::string answers(std::size_t count) {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (out.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return out + "timeout";
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[64];
            ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0) return out + "closed";
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int fd_ = -1;
};

struct GateTest : ::testing::Test {
    TempFolder folder;
    std::mutex mutex;
    std::vector<std::thread::id> judged_on;

    std::unique_ptr<NavigationGate> open(NavigationGate::Judge judge) {
        auto gate = NavigationGate::open(folder.path(), [this, judge](std::uint64_t id, const std::string& url,
                                                                        std::stop_token stop) {
            {
                std::lock_guard lock(mutex);
                judged_on.push_back(std::this_thread::get_id());
            }
            return judge(id, url, std::move(stop));
        });
        EXPECT_TRUE(gate) << (gate ? "" : gate.error().message);
        return gate ? std::move(*gate) : nullptr;
    }
};

TEST_F(GateTest, AnswersEveryQuestionInOrderWhileTheLoopIsHeld) {
    HeldLoop loop;
    ASSERT_TRUE(loop.held());
    auto gate = open([](std::uint64_t id, const std::string& url, std::stop_token) {
        return id == 7 && url.starts_with("https://ici.example/");
    });
    ASSERT_TRUE(gate);
    const std::string token = token_of(*gate);
    struct Case {
        const char* name;
        std::string id;
        std::string url;
        char answer;
    } cases[] = {
        {"its page, an address it keeps", "7", "https://ici.example/fil", kGateAllow},
        {"its page, elsewhere", "7", "https://ailleurs.example/", kGateRefuse},
        {"another page", "8", "https://ici.example/fil", kGateRefuse},
        {"an id that is no number", "7x", "https://ici.example/fil", kGateRefuse},
        {"no id", "", "https://ici.example/fil", kGateRefuse},
        {"an id past 64 bits", "99999999999999999999999", "https://ici.example/fil", kGateRefuse},
    };
    // All at once, in one write: each is answered, in order.
    Client client(gate->socket_path());
    ASSERT_TRUE(client.connected());
    std::string all;
    std::string expected;
    for (const auto& c : cases) {
        all += question(token, c.id, c.url);
        expected += c.answer;
    }
    ASSERT_TRUE(client.send(all));
    EXPECT_EQ(client.answers(expected.size()), expected);

    // Two web processes at once.
    Client other(gate->socket_path());
    ASSERT_TRUE(other.connected());
    ASSERT_TRUE(other.send(question(token, "7", "https://ici.example/autre")));
    ASSERT_TRUE(client.send(question(token, "7", "mailto:x@y")));
    EXPECT_EQ(other.answers(1), std::string(1, kGateAllow));
    EXPECT_EQ(client.answers(1), std::string(1, kGateRefuse));

    std::lock_guard lock(mutex);
    for (auto id : judged_on) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(GateTest, AQuestionWithoutTheTokenOrTooBigEndsTheLineUnanswered) {
    std::atomic<int> asked = 0;
    auto gate = open([&](std::uint64_t, const std::string&, std::stop_token) {
        ++asked;
        return true;
    });
    ASSERT_TRUE(gate);
    const std::string token = token_of(*gate);
    std::string too_big(4, '\0');
    const std::size_t size = kGateMaxQuestion + 1;
    for (int i = 0; i < 4; ++i) too_big[i] = static_cast<char>((size >> (8 * i)) & 0xff);
    std::string wrong = token;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"another token", question(wrong, "1", "https://ici.example/")},
        {"no token at all", question("", "1", "https://ici.example/")},
        {"no separators", std::string("\x05\0\0\0hello", 9)},
        {"a length past the bound", too_big},
    };
    for (const auto& c : cases) {
        Client client(gate->socket_path());
        ASSERT_TRUE(client.connected()) << c.name;
        ASSERT_TRUE(client.send(c.bytes)) << c.name;
        EXPECT_EQ(client.answers(1), "closed") << c.name;
    }
    EXPECT_EQ(asked, 0);
}

// A judge still waiting (for a loop that never answers) when the gate closes
// is told to stop: closing never hangs on it.
TEST_F(GateTest, ClosingTheGateStopsAJudgeThatWaits) {
    std::promise<void> judging;
    auto gate = open([&](std::uint64_t, const std::string&, std::stop_token stop) {
        judging.set_value();
        std::mutex m;
        std::condition_variable_any never;
        std::unique_lock lock(m);
        never.wait(lock, stop, [] { return false; });
        return false;
    });
    ASSERT_TRUE(gate);
    Client client(gate->socket_path());
    ASSERT_TRUE(client.send(question(token_of(*gate), "1", "https://ici.example/")));
    ASSERT_EQ(judging.get_future().wait_for(kBound), std::future_status::ready);
    auto closed = std::async(std::launch::async, [&] { gate.reset(); });
    ASSERT_EQ(closed.wait_for(kBound), std::future_status::ready);
}

// The desktop backend's judge: a page whose window has a verdict is answered
// at the gate while the loop is held; any other waits for the loop, which
// answers once it runs, and gives up when the gate closes.
TEST(JudgeAtGate, AVerdictAnswersWithoutTheLoopAndTheRestWaitForIt) {
    auto pages = std::make_shared<GatePages>();
    std::atomic<int> verdicts = 0;
    pages->pages[3].verdict = std::make_shared<const NavigationVerdict>([&](const Url& url) {
        ++verdicts;
        return url.host() == "ici.example";
    });
    std::stop_source never_stopped;
    {
        HeldLoop loop;
        ASSERT_TRUE(loop.held());
        auto answer = [&](std::uint64_t page, const char* url) {
            return std::async(std::launch::async, [&, page, url] {
                return judge_at_gate(pages, page, url, never_stopped.get_token());
            });
        };
        auto allowed = answer(3, "https://ici.example/fil");
        auto refused = answer(3, "https://ailleurs.example/");
        auto not_an_address = answer(3, "pas une adresse");
        ASSERT_EQ(allowed.wait_for(kBound), std::future_status::ready);
        ASSERT_EQ(refused.wait_for(kBound), std::future_status::ready);
        ASSERT_EQ(not_an_address.wait_for(kBound), std::future_status::ready);
        EXPECT_TRUE(allowed.get());
        EXPECT_FALSE(refused.get());
        EXPECT_FALSE(not_an_address.get());
        EXPECT_EQ(verdicts, 2);
    }

    // A page the gate does not know: the loop's answer (no window: refused),
    // given only once the loop runs.
    std::atomic<bool> answered = false;
    auto unknown = std::async(std::launch::async, [&] {
        bool allow = judge_at_gate(pages, 4, "https://ici.example/", never_stopped.get_token());
        answered = true;
        return allow;
    });
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!answered && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    ASSERT_EQ(unknown.wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(unknown.get());

    // Unanswered, with the loop held: the gate's closing ends the wait.
    HeldLoop loop;
    std::stop_source closing;
    std::promise<void> started;
    auto waiting = std::async(std::launch::async, [&] {
        started.set_value();
        return judge_at_gate(pages, 5, "https://ici.example/", closing.get_token());
    });
    started.get_future().wait();
    closing.request_stop();
    ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
}

}  // namespace
}  // namespace orvane::gtk
