#pragma once

// The UI side of the web processes' navigation extension: a private socket
// on which each web process asks, before a top-level document request leaves
// it, whether the page's window lets its top-level frame go there.

#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::gtk {

inline constexpr std::string_view kGateFolderPrefix = "orvane-nav-";

class NavigationGate {
public:
    // Called on the loop thread: may the page `page_id` load `url` in its
    // top-level frame?
    using Judge = std::function<bool(std::uint64_t page_id, const std::string& url)>;

    // Listens in a folder of its own (kGateFolderPrefix, the pid, its start
    // time, a number; see make_run_folder) made in the private folder `parent`, after removing those that
    // runs which have ended left there. The watches run on the default main
    // context.
    static Result<std::unique_ptr<NavigationGate>> open(const std::string& parent, Judge judge);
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
    void close_peer(int fd);

    Judge judge_;
    std::string dir_;
    std::string socket_path_;
    std::string token_;
    int listen_fd_ = -1;
    guint listen_watch_ = 0;
    std::map<int, std::unique_ptr<Peer>> peers_;
};

}  // namespace orvane::gtk
