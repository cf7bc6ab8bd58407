#include "platform/testing/loop_thread_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>

#include "platform/testing/grant_everything.hpp"

namespace orvane::testing {

bool wait_for_loop(const AppHandle& app, std::chrono::milliseconds limit) {
    // Shared: a closure dropped unrun (the loop ended at once) breaks the
    // promise instead of leaving it to a destroyed frame.
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    if (!app.run_on_main_thread([ran] { ran->set_value(); })) return true;
    return done.wait_for(limit) == std::future_status::ready;
}

LoopThreadApp::LoopThreadApp(LoopThreadAppOptions options)
    : tasks_(TaskRuntime::create(options.workers, options.blocking_threads)) {
    backend_->waits_for_quit = true;
    // Built on the loop's own thread: the core takes the thread that builds
    // it as the loop's.
    thread_ = std::thread([this, options = std::move(options)] {
        AppBuilder builder(backend_, tasks_);
        if (options.configure) options.configure(builder);
        if (options.setup) builder.set_setup_hook(options.setup);
        ShellContext context;
        context.identifier = "com.example.test";
        context.grants = std::make_shared<GrantEverything>();
        if (options.context) options.context(context);
        auto built = builder.build(std::move(context));
        std::optional<App> app;
        {
            std::lock_guard lock(mutex_);
            if (built) {
                app.emplace(std::move(*built));
                handle_.emplace(app->handle());
            } else {
                build_error_ = built.error().message;
            }
            built_ = true;
        }
        changed_.notify_all();
        std::optional<int> code;
        if (app) code = app->run();
        app.reset();
        {
            std::lock_guard lock(mutex_);
            exit_code_ = code;
            ended_ = true;
        }
        changed_.notify_all();
    });
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return built_; });
    }
    // Building binds the loop to the thread, and App::run binds it again:
    // returning before then would let the test's first calls race with that.
    if (handle_ && !wait_for_loop(*handle_, std::chrono::seconds(30))) {
        std::fprintf(stderr, "LoopThreadApp: the loop did not start within 30 s\n");
        std::abort();
    }
}

LoopThreadApp::~LoopThreadApp() {
    if (handle_) handle_->exit(0);
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(30), [this] { return ended_; })) {
            // A hung loop would otherwise hang the whole test program.
            std::fprintf(stderr, "LoopThreadApp: the loop did not end within 30 s\n");
            std::abort();
        }
    }
    thread_.join();
    handle_.reset();
    tasks_->shutdown();
}

bool LoopThreadApp::on_loop(std::function<void()> fn, std::chrono::milliseconds limit) {
    if (!handle_) return false;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    if (!handle_->run_on_main_thread([fn = std::move(fn), done] {
            fn();
            done->set_value();
        })) {
        return false;
    }
    return finished.wait_for(limit) == std::future_status::ready;
}

std::optional<int> LoopThreadApp::wait_for_end(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [this] { return ended_; })) return std::nullopt;
    return exit_code_;
}

}  // namespace orvane::testing
