#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/services/launch_message.hpp"
#include "platform/services/single_instance_guard.hpp"

namespace orvane {

struct SocketInstanceGuardSettings {
    // Called on the event loop for every further launch.
    SingleInstanceGuard::Callback on_second_instance;
    // What this launch forwards; by default its own argv and working directory.
    std::optional<SecondLaunch> launch;
    // Launches that an earlier image acknowledged and handed on across its
    // restart: delivered once the application is set up, as any further
    // launch is, or handed to the running instance when another one is.
    std::vector<SecondLaunch> carried;
    // Ends this process once it has forwarded its launch; std::exit by default.
    std::function<void(int)> exit_process;
    // The socket's folder; by default the private folder of the identifier
    // (private_runtime_dir).
    std::optional<std::string> socket_dir;
    // How long a peer may take to send its whole message; peers are served
    // side by side, so a slow one delays no other.
    std::chrono::milliseconds peer_timeout{2000};
    // How long a launch may take to hand itself over: to get the running
    // instance's receipt, or to become the instance once one that is starting
    // or ending lets go.
    std::chrono::milliseconds handover_wait{5000};
    std::size_t max_message_bytes = kMaxLaunchMessageBytes;
};

// The single-instance guard on a Unix socket in a private folder. The first
// process holds a lock file and listens; a further launch connects, sends its
// launch (cut to the size bound, see fit_launch) and, once the first has
// acknowledged it, ends with exit code 0.
//
// The guard is set up before the backend starts. The listener runs on a thread
// of its own, serves its peers side by side and acknowledges each launch as
// soon as it has read it, unless the application is ending; the launch is
// kept and delivered on the event loop once the application is set up (the
// loop runs its setup first). Once a restart has begun, launches are kept
// for the program that follows and go to it as arguments of the exec
// (carried_launch_argument). When the application is asked to end, the
// listener stops and removes its socket first; the lock is let go last,
// after the other services' clean-up. A launch acknowledged just before a
// quit is not acted on: the quit wins. A launch that got no receipt tries
// again until the lock is free and then becomes the instance itself; one
// that gets no receipt within the handover wait fails its setup with a
// message that says so (the program then ends with a non-zero code).
class SocketInstanceGuard : public SingleInstanceGuard {
public:
    explicit SocketInstanceGuard(SocketInstanceGuardSettings settings);
    ~SocketInstanceGuard() override;

    // Run when the application is built, before the backend and any window.
    Status setup(AppHandle& app) override;
    void on_exit_requested(AppHandle& app) override;
    void on_exit(AppHandle& app) override;
    bool needs_backend() const override { return false; }
    void add_restart_arguments(std::vector<std::string>& args) override;
    void on_restart_abandoned(AppHandle& app) override;

    // After setup: this process is the instance (it holds the lock).
    bool is_primary() const { return lock_fd_ >= 0; }
    const std::string& socket_path() const { return socket_path_; }

private:
    struct Listener;
    struct Inbox;
    void stop_listening();
    void stop();

    SocketInstanceGuardSettings settings_;
    std::string socket_path_;
    int lock_fd_ = -1;
    dev_t socket_dev_ = 0;
    ino_t socket_ino_ = 0;
    std::shared_ptr<Inbox> inbox_;
    std::shared_ptr<Listener> listener_;
};

// This process's own launch: argv from /proc/self/cmdline and the working
// directory (empty when it cannot be read).
SecondLaunch current_process_launch();

}  // namespace orvane
