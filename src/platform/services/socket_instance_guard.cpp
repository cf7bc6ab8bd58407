#include "platform/services/socket_instance_guard.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/services/atomic_file.hpp"
#include "platform/services/private_dir.hpp"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::string errno_text() { return std::strerror(errno); }

Result<sockaddr_un> socket_address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) return fail("the socket path is too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

void set_timeout(int fd, int option, std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

enum class Forward { Taken, NotTaken, NobodyAnswers };

// Hands `launch` to the instance listening on `path`, if one answers; Taken
// only once that instance has acknowledged the message, which it does when it
// acts on it. Waits for the receipt until `deadline`.
Forward forward_launch(const std::string& path, const SecondLaunch& launch, std::size_t max_bytes,
                       Clock::time_point deadline) {
    auto addr = socket_address(path);
    if (!addr) return Forward::NobodyAnswers;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return Forward::NobodyAnswers;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const auto wait = std::max(left, std::chrono::milliseconds(100));
    set_timeout(fd.get(), SO_SNDTIMEO, wait);
    set_timeout(fd.get(), SO_RCVTIMEO, wait);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        return Forward::NobodyAnswers;
    }
    // What does not fit is dropped: every launch at least brings the window back.
    std::string message = encode_launch_message(fit_launch(launch, max_bytes));
    std::size_t sent = 0;
    while (sent < message.size()) {
        ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Forward::NotTaken;
        sent += static_cast<std::size_t>(n);
    }
    char ack = 0;
    ssize_t n = 0;
    while ((n = ::recv(fd.get(), &ack, 1, 0)) < 0 && errno == EINTR) {
    }
    return n == 1 && ack == 1 ? Forward::Taken : Forward::NotTaken;
}

Status not_taken(const std::string& path) {
    return fail("an instance of the application is running (" + path +
                ") but did not acknowledge this launch; its arguments were not handed over");
}

// Makes way for the lock file or the socket at `path` in our private folder:
// ok when nothing is there or `keep` accepts what is. Anything else of ours
// (a folder, a link, a file of another kind) is set aside under a free name,
// never removed; another user's entry is never touched.
Status make_way(const std::string& path, const std::function<bool(const struct stat&)>& keep) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return ok();
        return fail("cannot inspect " + path + ": " + errno_text());
    }
    if (st.st_uid != ::geteuid()) return fail(path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    if (keep(st)) return ok();
    auto aside = keep_file_aside(path, kSetAsideSuffix);
    // Gone meanwhile: another launch set it aside first.
    if (!aside && ::lstat(path.c_str(), &st) == 0) return std::unexpected(aside.error());
    return ok();
}

}  // namespace

SecondLaunch current_process_launch() {
    SecondLaunch launch;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        launch.args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    std::string buf(4096, '\0');
    while (true) {
        if (::getcwd(buf.data(), buf.size())) {
            launch.cwd = buf.c_str();
            break;
        }
        if (errno != ERANGE || buf.size() > (1u << 20)) break;
        buf.resize(buf.size() * 2);
    }
    return launch;
}

// The launches acknowledged and not yet delivered, shared by the listener's
// thread and the loop.
struct SocketInstanceGuard::Inbox {
    std::weak_ptr<AppCore> core;
    SingleInstanceGuard::Callback callback;
    std::mutex mutex;
    std::vector<SecondLaunch> launches;
    bool delivery_posted = false;

    void add(SecondLaunch launch) {
        std::lock_guard lock(mutex);
        launches.push_back(std::move(launch));
    }
    std::vector<SecondLaunch> take() {
        std::lock_guard lock(mutex);
        return std::exchange(launches, {});
    }
    // One delivery on its way to the loop at a time.
    static void schedule(const std::shared_ptr<Inbox>& self) {
        auto c = self->core.lock();
        if (!c) return;
        {
            std::lock_guard lock(self->mutex);
            if (self->delivery_posted) return;
            self->delivery_posted = true;
        }
        if (!c->queue().post([self] { self->deliver(); })) {
            std::lock_guard lock(self->mutex);
            self->delivery_posted = false;
        }
    }
    // On the loop, which has run the application's setup first. While a
    // restart is under way they stay for the program that follows; once the
    // application is ending they are not acted on.
    void deliver() {
        auto c = core.lock();
        std::vector<SecondLaunch> now;
        {
            std::lock_guard lock(mutex);
            delivery_posted = false;
            if (!c || c->exiting() || c->restarting()) return;
            now.swap(launches);
        }
        AppHandle app(c);
        for (const auto& launch : now) {
            if (c->exiting()) return;
            deliver_second_launch(app, callback, launch);
        }
    }
};

// The listening side, shared by the guard and its thread; the last owner
// closes the descriptors. Peers are served side by side, each within its own
// time limit, so one that stays silent holds up no other.
struct SocketInstanceGuard::Listener {
    // Same-user peers at once; a further one replaces the oldest.
    static constexpr std::size_t kMaxPeers = 32;

    int listen_fd = -1;
    int wake_fd = -1;
    std::weak_ptr<AppCore> core;
    std::shared_ptr<Inbox> inbox;
    std::chrono::milliseconds peer_timeout{};
    std::size_t max_bytes = 0;
    std::thread thread;

    ~Listener() {
        if (listen_fd >= 0) ::close(listen_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    struct Peer {
        std::unique_ptr<Fd> fd;
        Clock::time_point deadline;
        std::string received;
        std::size_t expected = kLaunchHeaderBytes;  // the whole message, once the header is in
    };

    // Takes what `peer` has sent. False once it is done with (answered or refused).
    bool read_from(Peer& peer) const {
        while (true) {
            char buf[4096];
            std::size_t want = std::min(sizeof buf, peer.expected - peer.received.size());
            ssize_t n = ::recv(peer.fd->get(), buf, want, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            peer.received.append(buf, static_cast<std::size_t>(n));
            if (peer.received.size() < peer.expected) continue;
            if (peer.expected == kLaunchHeaderBytes) {
                auto size = decode_launch_header(peer.received);
                if (!size || *size > max_bytes - kLaunchHeaderBytes) return false;
                peer.expected += *size;
                if (*size > 0) continue;
            }
            auto launch = decode_launch_payload(std::string_view(peer.received).substr(kLaunchHeaderBytes));
            if (!launch) return false;
            take(std::move(*launch), *peer.fd);
            return false;
        }
    }

    // Acknowledged at once, from this thread: a launch needs no more than
    // the socket to be answered, whatever the loop is busy with. One that
    // comes once the application is ending gets no receipt: its connection
    // closes, and that process becomes the instance once this one has ended.
    void take(SecondLaunch launch, const Fd& peer) const {
        auto c = core.lock();
        if (!c || c->exiting()) return;
        char ack = 1;
        // Not sent: that launch gave up waiting and tries again by itself.
        if (::send(peer.get(), &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) return;
        inbox->add(std::move(launch));
        Inbox::schedule(inbox);
    }

    void accept_peers(std::vector<Peer>& peers) const {
        while (true) {
            int raw = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (raw < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    // Out of descriptors or similar: wait a little instead of spinning.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                return;
            }
            auto fd = std::make_unique<Fd>(raw);
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(raw, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) continue;
            if (peers.size() >= kMaxPeers) peers.erase(peers.begin());
            peers.push_back(Peer{std::move(fd), Clock::now() + peer_timeout, {}, kLaunchHeaderBytes});
        }
    }

    static void run(std::shared_ptr<Listener> self) {
        std::vector<Peer> peers;
        std::vector<pollfd> fds;
        while (true) {
            const auto now = Clock::now();
            std::erase_if(peers, [now](const Peer& p) { return p.deadline <= now; });
            int timeout = -1;
            for (const Peer& p : peers) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
                if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
            }
            fds.assign({{self->listen_fd, POLLIN, 0}, {self->wake_fd, POLLIN, 0}});
            for (const Peer& p : peers) fds.push_back({p.fd->get(), POLLIN, 0});
            int r = ::poll(fds.data(), fds.size(), timeout);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || fds[1].revents) return;
            // Served before new peers are taken in, so the indices still match.
            std::vector<bool> done(peers.size(), false);
            for (std::size_t i = 0; i < peers.size(); ++i) {
                if (fds[i + 2].revents) done[i] = !self->read_from(peers[i]);
            }
            std::vector<Peer> open;
            for (std::size_t k = 0; k < peers.size(); ++k) {
                if (!done[k]) open.push_back(std::move(peers[k]));
            }
            peers.swap(open);
            if (fds[0].revents) self->accept_peers(peers);
        }
    }
};

SocketInstanceGuard::SocketInstanceGuard(SocketInstanceGuardSettings settings) : settings_(std::move(settings)) {
    if (!settings_.exit_process) settings_.exit_process = [](int code) { std::exit(code); };
    if (settings_.max_message_bytes < kLaunchHeaderBytes + 8) settings_.max_message_bytes = kLaunchHeaderBytes + 8;
}

SocketInstanceGuard::~SocketInstanceGuard() { stop(); }

Status SocketInstanceGuard::setup(AppHandle& app) {
    std::string dir;
    if (settings_.socket_dir) {
        dir = *settings_.socket_dir;
        if (auto st = ensure_private_dir(dir); !st) {
            return fail("cannot use the single-instance folder: " + st.error().message);
        }
    } else {
        auto d = private_runtime_dir(app.context().identifier);
        if (!d) return fail("cannot use the single-instance folder: " + d.error().message);
        dir = std::move(*d);
    }
    socket_path_ = dir + "/instance.sock";
    auto addr = socket_address(socket_path_);
    if (!addr) return std::unexpected(addr.error());

    // Whoever holds the lock is the running instance; a crashed one has let
    // it go, so a socket file left behind is stale.
    std::string lock_path = dir + "/instance.lock";
    if (auto st = make_way(lock_path, [](const struct stat& found) { return S_ISREG(found.st_mode); }); !st) return st;
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return fail("cannot open " + lock_path + ": " + errno_text());

    SecondLaunch launch = settings_.launch ? *settings_.launch : current_process_launch();
    // The launches handed on to this one go first, in their order, then its own.
    std::deque<SecondLaunch> carried(settings_.carried.begin(), settings_.carried.end());
    const auto deadline = Clock::now() + settings_.handover_wait;
    Forward last = Forward::NobodyAnswers;
    while (true) {
        last = forward_launch(socket_path_, carried.empty() ? launch : carried.front(), settings_.max_message_bytes,
                              deadline);
        if (last == Forward::Taken) {
            if (!carried.empty()) {
                carried.pop_front();
                continue;
            }
            ::close(lock_fd);
            settings_.exit_process(0);
            return ok();
        }
        // Nobody took it: no instance, or one that is starting or ending.
        // Its lock says which; once it is free, this launch is the instance.
        if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            std::string text = errno_text();
            ::close(lock_fd);
            return fail("cannot lock " + lock_path + ": " + text);
        }
        if (Clock::now() >= deadline) {
            ::close(lock_fd);
            if (last == Forward::NotTaken) return not_taken(socket_path_);
            return fail("another instance of the application runs but does not answer");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    lock_fd_ = lock_fd;

    inbox_ = std::make_shared<Inbox>();
    inbox_->core = app.core();
    inbox_->callback = settings_.on_second_instance;
    for (auto& kept : carried) inbox_->add(std::move(kept));
    if (!carried.empty()) Inbox::schedule(inbox_);

    auto listener = std::make_shared<Listener>();
    listener->core = app.core();
    listener->inbox = inbox_;
    listener->peer_timeout = settings_.peer_timeout;
    listener->max_bytes = settings_.max_message_bytes;
    listener->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener->listen_fd < 0) return fail("cannot create the instance socket: " + errno_text());
    // Ours alone now: a socket there is stale, anything else is set aside.
    if (auto st = make_way(socket_path_, [](const struct stat& found) { return S_ISSOCK(found.st_mode); }); !st) return st;
    if (::unlink(socket_path_.c_str()) != 0 && errno != ENOENT) {
        return fail("cannot remove the stale socket " + socket_path_ + ": " + errno_text());
    }
    if (::bind(listener->listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        return fail("cannot bind " + socket_path_ + ": " + errno_text());
    }
    struct stat st {};
    if (::lstat(socket_path_.c_str(), &st) == 0) {
        socket_dev_ = st.st_dev;
        socket_ino_ = st.st_ino;
    }
    if (::listen(listener->listen_fd, 16) != 0) return fail("cannot listen on " + socket_path_ + ": " + errno_text());
    listener->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listener->wake_fd < 0) return fail("cannot create an event descriptor: " + errno_text());
    listener->thread = std::thread(&Listener::run, listener);
    listener_ = std::move(listener);
    return ok();
}

void SocketInstanceGuard::on_exit_requested(AppHandle&) { stop_listening(); }

void SocketInstanceGuard::on_exit(AppHandle&) { stop(); }

void SocketInstanceGuard::add_restart_arguments(std::vector<std::string>& args) {
    if (!inbox_) return;
    // Far below the system's bound on a command line; launches past it are
    // not carried (each already had its receipt).
    constexpr std::size_t kBudget = 1 << 20;
    std::size_t used = 0;
    for (const auto& launch : inbox_->take()) {
        std::string arg = carried_launch_argument(launch);
        if (used + arg.size() > kBudget) break;
        used += arg.size();
        args.push_back(std::move(arg));
    }
}

void SocketInstanceGuard::on_restart_abandoned(AppHandle&) {
    if (inbox_) Inbox::schedule(inbox_);
}

void SocketInstanceGuard::stop_listening() {
    if (!listener_) return;
    std::uint64_t one = 1;
    (void)!::write(listener_->wake_fd, &one, sizeof one);
    if (listener_->thread.joinable()) {
        // The listener's own thread may end up here when it held the last
        // reference to the application.
        if (listener_->thread.get_id() == std::this_thread::get_id()) {
            listener_->thread.detach();
        } else {
            listener_->thread.join();
        }
    }
    // Remove the socket only if it is still the one we bound.
    struct stat st {};
    if (::lstat(socket_path_.c_str(), &st) == 0 && st.st_dev == socket_dev_ && st.st_ino == socket_ino_) {
        ::unlink(socket_path_.c_str());
    }
    // The peers not yet served are closed unanswered with the thread's list.
    listener_.reset();
}

void SocketInstanceGuard::stop() {
    stop_listening();
    // Let go last: a launch waiting for it becomes the instance only once
    // this one's clean-up is done.
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
}

}  // namespace orvane
