#pragma once

// The UI side of the web processes' navigation extension: a private socket
// on which each web process asks, before a top-level document request leaves
// it, whether the page's window lets its top-level frame go there.

#include <glib.h>
#include <glib-unix.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <stop_token>
#include <thread>

#include "platform/error.hpp"

namespace orvane::gtk {

inline constexpr std::string_view kGateFolderPrefix = "orvane-nav-";

class NavigationGate {
public:
    // Called on the gate's own thread, never on the loop: may the page
    // `page_id` load `url` in its top-level frame? The web process waits for
    // the answer, so it must not wait on the loop's work.
    // `stop` is requested when the gate closes: a judge that waits gives up.
    using Judge = std::function<bool(std::uint64_t page_id, const std::string& url, std::stop_token stop)>;

    // Listens in a folder of its own (kGateFolderPrefix, the pid, its start
    // time, a number; see make_run_folder) made in the private folder `parent`, after removing those that
    // runs which have ended left there. The socket is served on a thread of
    // the gate's own, with a main context of its own.
    static Result<std::unique_ptr<NavigationGate>> open(const std::string& parent, Judge judge);
    // Stops the gate's thread, then closes every connection.
    ~NavigationGate();

    // Removes the socket's file and folder; the web processes already
    // connected keep their connections. Run on every way out (the end of the
    // loop, a restart), since a process replaced by an exec runs no destructor.
    void remove_files();

    // What the extension needs to reach the gate: "(ss)" socket path and token.
    GVariant* extension_data() const;
    const std::string& socket_path() const { return socket_path_; }

    struct Peer;

private:
    NavigationGate() = default;
    static gboolean on_accept(gint fd, GIOCondition condition, gpointer self);
    static gboolean on_peer_input(gint fd, GIOCondition condition, gpointer peer);
    GSource* watch(int fd, GIOCondition condition, GUnixFDSourceFunc callback, gpointer data);
    void close_peer(int fd);

    Judge judge_;
    std::string dir_;
    std::string socket_path_;
    std::string token_;
    int listen_fd_ = -1;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GSource* listen_watch_ = nullptr;
    // Touched by the gate's thread only while it runs.
    std::map<int, std::unique_ptr<Peer>> peers_;
    std::stop_source stop_;
    std::thread thread_;
};

}  // namespace orvane::gtk
