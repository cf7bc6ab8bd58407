#include "platform/services/socket_instance_guard.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

enum class Forward { Sent, NobodyAnswers };

// Hands `launch` to the instance listening on `path`, if one answers.
Forward forward_launch(const std::string& path, const SecondLaunch& launch, std::size_t max_bytes) {
    auto addr = socket_address(path);
    if (!addr) return Forward::NobodyAnswers;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return Forward::NobodyAnswers;
    set_timeout(fd.get(), SO_SNDTIMEO, std::chrono::milliseconds(2000));
    set_timeout(fd.get(), SO_RCVTIMEO, std::chrono::milliseconds(2000));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        return Forward::NobodyAnswers;
    }
    // Someone answers: from here on this launch ends, whatever happens to the
    // message. One too big for the listener is not sent at all.
    std::string message = encode_launch_message(launch);
    if (message.size() > max_bytes) return Forward::Sent;
    std::size_t sent = 0;
    while (sent < message.size()) {
        ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Forward::Sent;
        sent += static_cast<std::size_t>(n);
    }
    // Wait for the receipt so the message is taken before this process ends.
    char ack = 0;
    while (::recv(fd.get(), &ack, 1, 0) < 0 && errno == EINTR) {
    }
    return Forward::Sent;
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

// The listening side, shared by the guard and its thread; the last owner
// closes the descriptors.
struct SocketInstanceGuard::Listener {
    int listen_fd = -1;
    int wake_fd = -1;
    std::weak_ptr<AppCore> core;
    SingleInstanceGuard::Callback callback;
    std::chrono::milliseconds peer_timeout{};
    std::size_t max_bytes = 0;
    std::thread thread;

    ~Listener() {
        if (listen_fd >= 0) ::close(listen_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    enum class Read { Ok, Ended, Stop };

    // Reads exactly `size` bytes before `deadline`.
    Read read_exact(int fd, char* data, std::size_t size, Clock::time_point deadline) const {
        std::size_t got = 0;
        while (got < size) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return Read::Ended;
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            int r = ::poll(fds, 2, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return Read::Ended;
            if (fds[1].revents) return Read::Stop;
            if (r == 0) continue;
            ssize_t n = ::recv(fd, data + got, size - got, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return Read::Ended;
            got += static_cast<std::size_t>(n);
        }
        return Read::Ok;
    }

    // One connection: checked, read, answered, closed. False to stop.
    bool serve_peer(int raw_fd) {
        Fd fd(raw_fd);
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
            return true;
        }
        auto deadline = Clock::now() + peer_timeout;
        char header[kLaunchHeaderBytes];
        auto r = read_exact(fd.get(), header, sizeof header, deadline);
        if (r != Read::Ok) return r != Read::Stop;
        auto size = decode_launch_header(std::string_view(header, sizeof header));
        if (!size || *size > max_bytes - kLaunchHeaderBytes) return true;
        std::string payload(*size, '\0');
        r = read_exact(fd.get(), payload.data(), payload.size(), deadline);
        if (r != Read::Ok) return r != Read::Stop;
        auto launch = decode_launch_payload(payload);
        if (!launch) return true;
        char ack = 1;
        (void)::send(fd.get(), &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        post(std::move(*launch));
        return true;
    }

    void post(SecondLaunch launch) const {
        auto c = core.lock();
        if (!c) return;
        c->queue().post([weak = core, callback = callback, launch = std::move(launch)] {
            auto c = weak.lock();
            if (!c) return;
            AppHandle app(c);
            deliver_second_launch(app, callback, launch);
        });
    }

    static void run(std::shared_ptr<Listener> self) {
        while (true) {
            pollfd fds[2] = {{self->listen_fd, POLLIN, 0}, {self->wake_fd, POLLIN, 0}};
            int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || fds[1].revents) return;
            if (!fds[0].revents) continue;
            int fd = ::accept4(self->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
                // Out of descriptors or similar: wait a little instead of spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            if (!self->serve_peer(fd)) return;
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
    } else {
        auto d = instance_socket_dir(std::getenv("XDG_RUNTIME_DIR"), ::geteuid(), app.context().identifier);
        if (!d) return std::unexpected(d.error());
        dir = std::move(*d);
    }
    if (auto st = ensure_private_dir(dir); !st) return st;
    socket_path_ = dir + "/instance.sock";
    auto addr = socket_address(socket_path_);
    if (!addr) return std::unexpected(addr.error());

    SecondLaunch launch = settings_.launch ? *settings_.launch : current_process_launch();
    if (forward_launch(socket_path_, launch, settings_.max_message_bytes) == Forward::Sent) {
        settings_.exit_process(0);
        return ok();
    }

    // Whoever holds the lock is the running instance; a crashed one has let
    // it go, so a socket file left behind is stale.
    std::string lock_path = dir + "/instance.lock";
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return fail("cannot open " + lock_path + ": " + errno_text());
    auto deadline = Clock::now() + settings_.startup_wait;
    while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            std::string text = errno_text();
            ::close(lock_fd);
            return fail("cannot lock " + lock_path + ": " + text);
        }
        // Another instance is starting: its socket will answer shortly.
        if (forward_launch(socket_path_, launch, settings_.max_message_bytes) == Forward::Sent) {
            ::close(lock_fd);
            settings_.exit_process(0);
            return ok();
        }
        if (Clock::now() >= deadline) {
            ::close(lock_fd);
            return fail("another instance of the application runs but does not answer");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    lock_fd_ = lock_fd;

    auto listener = std::make_shared<Listener>();
    listener->core = app.core();
    listener->callback = settings_.on_second_instance;
    listener->peer_timeout = settings_.peer_timeout;
    listener->max_bytes = settings_.max_message_bytes;
    listener->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener->listen_fd < 0) return fail("cannot create the instance socket: " + errno_text());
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

void SocketInstanceGuard::on_exit(AppHandle&) { stop(); }

void SocketInstanceGuard::stop() {
    if (listener_) {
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
        listener_.reset();
    }
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
}

}  // namespace orvane
