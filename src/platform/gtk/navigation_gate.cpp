/*
 * Runs the UI end of the navigation question protocol. open makes a private folder, listens there
 * on a Unix socket, and serves it from a thread with a GMainContext of its own, so a judge call
 * never waits on the main loop. Each accepted connection from the same uid becomes a Peer, kept in
 * peers_ by its fd and watched for input. on_peer_input reads length-prefixed questions, checks
 * the token, parses the page id and URL, asks the judge and sends one answer byte per question.
 * The destructor joins the thread before it closes peers and frees the loop, so peers_ has one
 * user at a time.
 */
#include "platform/gtk/navigation_gate.hpp"

#include <glib-unix.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/gtk/navigation_gate_protocol.hpp"
#include "platform/services/private_dir.hpp"

namespace orvane::gtk {

// One accepted connection: its gate, its socket, its watch on the gate's context, and the received
// bytes not yet used up as whole questions.
struct NavigationGate::Peer {
    NavigationGate* gate = nullptr;
    int fd = -1;
    GSource* watch = nullptr;
    std::string buffer;
};

namespace {

// Gives 32 lowercase hex digits from 16 random bytes, retrying on EINTR and on short reads; any
// other failure, or a read of zero bytes, yields an empty string, which open treats as an error.
std::string random_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Does not stop at the first difference: every byte's XOR is ORed into diff, so the time taken
// depends only on the length. Strings of different lengths fail at once.
bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

Result<std::unique_ptr<NavigationGate>> NavigationGate::open(const std::string& parent, Judge judge) {
    std::unique_ptr<NavigationGate> gate(new NavigationGate());
    gate->judge_ = std::move(judge);
    gate->token_ = random_token();
    if (gate->token_.empty()) return fail("no random bytes for the navigation gate");
    remove_stale_run_folders(parent, kGateFolderPrefix);
    auto dir = make_run_folder(parent, kGateFolderPrefix);
    if (!dir) return fail("cannot create the navigation gate's folder: " + dir.error().message);
    gate->dir_ = std::move(*dir);
    gate->socket_path_ = gate->dir_ + "/gate";

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must keep the terminating zero that addr{} left there, so a path of exactly sizeof
    // sun_path bytes is refused.
    if (gate->socket_path_.size() >= sizeof addr.sun_path) return fail("the navigation gate's path is too long");
    std::memcpy(addr.sun_path, gate->socket_path_.data(), gate->socket_path_.size());
    gate->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // On these early returns the half-built gate is destroyed; its destructor closes listen_fd_
    // and removes the folder, and finds no thread, loop or watch to undo.
    if (gate->listen_fd_ < 0 || ::bind(gate->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(gate->listen_fd_, 16) != 0) {
        return fail(std::string("cannot listen for the web processes: ") + std::strerror(errno));
    }
    // Off the loop: a web process blocks on its question, and nothing the
    // loop does may hold it.
    gate->context_ = g_main_context_new();
    gate->loop_ = g_main_loop_new(gate->context_, FALSE);
    // The listening watch is attached before the thread starts, so the loop has it from its first
    // iteration.
    gate->listen_watch_ = gate->watch(gate->listen_fd_, G_IO_IN, &NavigationGate::on_accept, gate.get());
    try {
        // The thread captures only the context and the loop, not the gate, and makes the context
        // its thread default while the loop runs.
        gate->thread_ = std::thread([context = gate->context_, loop = gate->loop_] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
    } catch (const std::system_error& e) {
        return fail(std::string("cannot start the navigation gate's thread: ") + e.what());
    }
    return gate;
}

NavigationGate::~NavigationGate() {
    if (thread_.joinable()) {
        // Requested first, so a judge waiting on its stop token gives up and the loop can reach
        // the queued quit.
        stop_.request_stop();
        // Queued on its own context, so that a quit sent before the loop runs is not lost.
        g_main_context_invoke(
            context_, +[](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        // Once joined, nothing runs on the gate's context any more, so the peers and watches can
        // be torn down on this thread.
        thread_.join();
    }
    while (!peers_.empty()) close_peer(peers_.begin()->first);
    if (listen_watch_) {
        g_source_destroy(listen_watch_);
        g_source_unref(listen_watch_);
    }
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (loop_) g_main_loop_unref(loop_);
    if (context_) g_main_context_unref(context_);
    remove_files();
}

GSource* NavigationGate::watch(int fd, GIOCondition condition, GUnixFDSourceFunc callback, gpointer data) {
    GSource* source = g_unix_fd_source_new(fd, condition);
    // The fd callback's signature differs from GSourceFunc; it is stored through a plain
    // function-pointer cast, and the fd source calls it with its own signature.
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(callback)), data, nullptr);
    g_source_attach(source, context_);
    return source;
}

void NavigationGate::remove_files() {
    if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
    dir_.clear();
}

GVariant* NavigationGate::extension_data() const {
    return g_variant_new("(ss)", socket_path_.c_str(), token_.c_str());
}

// Accepts every pending connection in one wake-up until accept4 fails, for instance when the
// non-blocking queue is empty; the listening watch always stays attached.
gboolean NavigationGate::on_accept(gint fd, GIOCondition, gpointer self_ptr) {
    auto* self = static_cast<NavigationGate*>(self_ptr);
    while (true) {
        int peer_fd = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer_fd < 0) break;
        // Only our own user's processes; the token then proves it is our web process.
        ucred cred{};
        socklen_t len = sizeof cred;
        // A peer whose credentials cannot be read, or that runs under another uid, is closed
        // before it gets a watch.
        if (::getsockopt(peer_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
            ::close(peer_fd);
            continue;
        }
        auto peer = std::make_unique<Peer>();
        peer->gate = self;
        peer->fd = peer_fd;
        peer->watch = self->watch(peer_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                  &NavigationGate::on_peer_input, peer.get());
        // peers_ owns the Peer while its watch holds only a raw pointer to it, so the Peer lives
        // until close_peer destroys the watch and erases the entry.
        self->peers_[peer_fd] = std::move(peer);
    }
    return G_SOURCE_CONTINUE;
}

// Destroys the watch before closing the fd, so its callback cannot run again on a closed or reused
// descriptor; an fd not in peers_ is ignored.
void NavigationGate::close_peer(int fd) {
    auto it = peers_.find(fd);
    if (it == peers_.end()) return;
    if (GSource* watch = it->second->watch) {
        g_source_destroy(watch);
        g_source_unref(watch);
    }
    ::close(fd);
    peers_.erase(it);
}

gboolean NavigationGate::on_peer_input(gint fd, GIOCondition, gpointer peer_ptr) {
    auto* peer = static_cast<Peer*>(peer_ptr);
    NavigationGate* gate = peer->gate;
    char chunk[65536];
    while (true) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            peer->buffer.append(chunk, static_cast<std::size_t>(n));
            // A buffer larger than one largest frame (4-byte prefix plus kGateMaxQuestion) ends
            // the read loop, and the connection is closed below.
            if (peer->buffer.size() > kGateMaxQuestion + 4) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Questions are answered only once the socket is drained, so each wake-up reads everything
        // available first.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Answer every whole question received so far, in order.
            while (peer->buffer.size() >= 4) {
                const auto* b = reinterpret_cast<const unsigned char*>(peer->buffer.data());
                // A little-endian length: the bytes 05 00 00 00 give size 5, so the question is
                // the next 5 bytes.
                std::size_t size = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::size_t>(b[3]) << 24);
                if (size > kGateMaxQuestion) {
                    gate->close_peer(fd);
                    return G_SOURCE_REMOVE;
                }
                // A partial question stays in the buffer until more input arrives.
                if (peer->buffer.size() < 4 + size) break;
                std::string question = peer->buffer.substr(4, size);
                peer->buffer.erase(0, 4 + size);
                auto first = question.find('\0');
                auto second = first == std::string::npos ? first : question.find('\0', first + 1);
                if (second == std::string::npos || !same_text(std::string_view(question).substr(0, first), gate->token_)) {
                    gate->close_peer(fd);
                    return G_SOURCE_REMOVE;
                }
                std::string id_text = question.substr(first + 1, second - first - 1);
                char* end = nullptr;
                errno = 0;
                unsigned long long id = std::strtoull(id_text.c_str(), &end, 10);
                // strtoull must use up the whole id text without overflow, so "12x" or "" fails;
                // such a question is refused, but the connection stays open.
                bool valid_id = !id_text.empty() && end && *end == '\0' && errno == 0;
                std::string url = question.substr(second + 1);
                // A gate with no judge refuses everything. The stop token lets a waiting judge
                // give up once the destructor requests a stop.
                bool allow = valid_id && gate->judge_ && gate->judge_(id, url, gate->stop_.get_token());
                char answer = allow ? kGateAllow : kGateRefuse;
                // MSG_NOSIGNAL turns a peer gone mid-answer into an error instead of SIGPIPE, and
                // that error closes the connection.
                if (::send(fd, &answer, 1, MSG_NOSIGNAL) != 1) {
                    gate->close_peer(fd);
                    return G_SOURCE_REMOVE;
                }
            }
            return G_SOURCE_CONTINUE;
        }
        // recv returning 0 means the peer closed its end; any other error ends the connection here
        // too.
        break;  // end of the line, or an error
    }
    gate->close_peer(fd);
    return G_SOURCE_REMOVE;
}

}  // namespace orvane::gtk
