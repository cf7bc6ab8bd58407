#include "platform/services/file_window_geometry_store.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <sys/stat.h>

#include "platform/services/atomic_file.hpp"
#include "platform/services/window_geometry_on_monitor.hpp"
#include "platform/services/safe_file_name.hpp"
#include "platform/services/user_config_dir.hpp"

namespace orvane {

// Writes the file off the loop, one write at a time: only the newest text
// waits, and a text taken is never overtaken by an older one.
struct WindowGeometryWriter {
    std::mutex mutex;
    std::condition_variable idle;
    std::optional<std::string> next;
    bool draining = false;  // a job on the blocking pool takes `next`
    bool writing = false;
    bool closed = false;  // the final write is the loop's own
    bool failing = false;  // said once per streak of failed writes

    // One line for the first failure after a success.
    void note(const std::string& path, const Status& written) {
        std::lock_guard lock(mutex);
        if (!written && !failing) {
            std::fprintf(stderr, "orvane: the window placement was not saved to %s: %s\n", path.c_str(),
                         written.error().message.c_str());
        }
        failing = !written;
    }
};

struct WindowGeometryStoreState {
    WindowGeometryStoreSettings settings;
    std::string path;
    WindowGeometryMap saved;
    UnreadWindowEntries unread;  // written back as they were
    bool save_pending = false;
    WindowGeometryWriter writer;

    bool has(std::uint32_t flag) const { return (settings.flags & flag) != 0; }

    bool tracked(const std::string& label) const {
        return std::find(settings.denylist.begin(), settings.denylist.end(), label) == settings.denylist.end();
    }

    void restore(const ShellWindow& window) const {
        auto it = saved.find(window.label());
        if (it == saved.end()) return;
        WindowGeometry g = it->second;
        if (has(WindowGeometryStore::kDecorations)) (void)window.set_decorations(g.decorations);
        if (has(WindowGeometryStore::kSize)) {
            fit_size(window, g);
            (void)window.set_size(LogicalSize{g.width, g.height});
        }
        if (has(WindowGeometryStore::kPosition)) restore_position(window, g);
        if (has(WindowGeometryStore::kMaximized) && g.maximized) (void)window.set_maximized(true);
        if (has(WindowGeometryStore::kFullscreen) && g.fullscreen) (void)window.set_fullscreen(true);
        if (has(WindowGeometryStore::kVisible) && g.visible) (void)window.show();
    }

    static double scale_of(const ShellWindow& window) {
        double scale = window.scale_factor().value_or(1.0);
        return scale > 0 && std::isfinite(scale) ? scale : 1.0;
    }

    static PhysicalPosition physical_position(const WindowGeometry& g, double scale) {
        return {static_cast<std::int32_t>(std::lround(g.x * scale)), static_cast<std::int32_t>(std::lround(g.y * scale))};
    }
    static PhysicalSize physical_size(const WindowGeometry& g, double scale) {
        return {static_cast<std::uint32_t>(std::lround(g.width * scale)),
                static_cast<std::uint32_t>(std::lround(g.height * scale))};
    }

    // No bigger than the work area of the monitor it will stand on (a file may
    // come from a larger screen, or be hostile); without monitors as it was.
    static void fit_size(const ShellWindow& window, WindowGeometry& g) {
        auto monitors = window.monitors();
        if (!monitors) return;
        const double scale = scale_of(window);
        auto fitted = fit_on_monitor(physical_position(g, scale), physical_size(g, scale), *monitors);
        if (!fitted) return;
        g.width = std::min(g.width, fitted->width / scale);
        g.height = std::min(g.height, fitted->height / scale);
    }

    // Only onto a monitor that is there now; without monitors the window
    // keeps the place it was built with.
    static void restore_position(const ShellWindow& window, const WindowGeometry& g) {
        auto monitors = window.monitors();
        if (!monitors || monitors->empty()) return;
        const double scale = scale_of(window);
        PhysicalPosition position = physical_position(g, scale);
        auto kept = keep_on_monitor(position, physical_size(g, scale), *monitors);
        if (!kept) return;
        LogicalPosition logical{g.x, g.y};
        if (kept->x != position.x || kept->y != position.y) logical = {kept->x / scale, kept->y / scale};
        (void)window.set_position(logical);
    }

    // Takes the window's current geometry into `saved`. While the window is
    // minimised, maximised or full screen its normal position and size are
    // not what it shows, so the ones remembered before stay.
    void capture(const ShellWindow& window) {
        auto it = saved.find(window.label());
        bool known = it != saved.end();
        WindowGeometry g = known ? it->second : WindowGeometry{};
        bool minimized = window.is_minimized().value_or(false);
        auto maximized = window.is_maximized();
        auto fullscreen = window.is_fullscreen();
        if (maximized && has(WindowGeometryStore::kMaximized)) g.maximized = *maximized;
        if (fullscreen && has(WindowGeometryStore::kFullscreen)) g.fullscreen = *fullscreen;
        if (auto visible = window.is_visible(); visible && has(WindowGeometryStore::kVisible)) g.visible = *visible;
        if (auto decorated = window.is_decorated(); decorated && has(WindowGeometryStore::kDecorations)) {
            g.decorations = *decorated;
        }
        bool normal = !minimized && !maximized.value_or(false) && !fullscreen.value_or(false);
        if (normal || !known) {
            double scale = window.scale_factor().value_or(1.0);
            if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
            if (auto p = window.outer_position()) {
                g.x = std::clamp(p->x / scale, -kMaxWindowCoordinate, kMaxWindowCoordinate);
                g.y = std::clamp(p->y / scale, -kMaxWindowCoordinate, kMaxWindowCoordinate);
            }
            if (auto s = window.inner_size()) {
                g.width = std::clamp(s->width / scale, 1.0, kMaxWindowCoordinate);
                g.height = std::clamp(s->height / scale, 1.0, kMaxWindowCoordinate);
            }
        }
        // A window never measured has no size to restore.
        if (g.width < 1 || g.height < 1) return;
        saved[window.label()] = g;
    }

    void capture_all(AppHandle& app) {
        for (const auto& label : app.core()->window_labels()) {
            if (!tracked(label)) continue;
            if (auto window = app.get_window(label)) capture(*window);
        }
    }

    // On the blocking pool: the newest text, until none waits.
    void write_pending() {
        while (true) {
            std::string text;
            {
                std::lock_guard lock(writer.mutex);
                if (writer.closed || !writer.next) {
                    writer.draining = false;
                    return;
                }
                text = std::move(*writer.next);
                writer.next.reset();
                writer.writing = true;
            }
            Status written = write_file_atomically(path, text);
            {
                std::lock_guard lock(writer.mutex);
                writer.writing = false;
            }
            writer.idle.notify_all();
            writer.note(path, written);
        }
    }
};

namespace {

// How long the final save at quit waits for a write already under way.
constexpr std::chrono::milliseconds kFinalSaveWait{1000};

Task<void> write_off_loop(std::shared_ptr<TaskRuntime> tasks, std::shared_ptr<WindowGeometryStoreState> state) {
    std::function<bool()> work = [state] {
        state->write_pending();
        return true;
    };
    auto written = tasks->run_blocking<bool>(std::move(work));
    (void)co_await std::move(written);
}

// On the loop: the placement of every window now, written off the loop.
void save_soon(AppHandle& app, const std::shared_ptr<WindowGeometryStoreState>& state) {
    state->capture_all(app);
    if (state->path.empty()) return;
    std::string text = serialize_window_geometry(state->saved, state->unread);
    {
        std::lock_guard lock(state->writer.mutex);
        if (state->writer.closed) return;
        state->writer.next = std::move(text);
        if (state->writer.draining) return;
        state->writer.draining = true;
    }
    app.tasks().spawn(write_off_loop(app.core()->tasks_ptr(), state), "window placement save");
}

// On the loop, at quit: the last save, made here once a write under way has
// ended, so that nothing older lands after it.
Status save_last(AppHandle& app, const std::shared_ptr<WindowGeometryStoreState>& state) {
    state->capture_all(app);
    if (state->path.empty()) return ok();
    std::string text = serialize_window_geometry(state->saved, state->unread);
    {
        std::unique_lock lock(state->writer.mutex);
        state->writer.closed = true;
        state->writer.next.reset();
        if (!state->writer.idle.wait_for(lock, kFinalSaveWait, [&] { return !state->writer.writing; })) {
            Status late = fail(state->path + " was still being written after " +
                               std::to_string(kFinalSaveWait.count()) + " ms");
            lock.unlock();
            state->writer.note(state->path, late);
            return late;
        }
    }
    Status written = write_file_atomically(state->path, text);
    state->writer.note(state->path, written);
    return written;
}

Task<void> run_after(std::shared_ptr<TaskRuntime> tasks, TaskRuntime::Duration delay, std::function<void()> then) {
    co_await tasks->sleep(delay);
    then();
}

void schedule_save(AppHandle& app, const std::shared_ptr<WindowGeometryStoreState>& state) {
    if (state->save_pending) return;
    state->save_pending = true;
    std::weak_ptr<AppCore> weak_core = app.core();
    std::weak_ptr<WindowGeometryStoreState> weak_state = state;
    auto on_loop = [weak_core, weak_state] {
        auto core = weak_core.lock();
        auto s = weak_state.lock();
        if (!core || !s) return;
        s->save_pending = false;
        AppHandle app(core);
        save_soon(app, s);
    };
    app.tasks().spawn(run_after(app.core()->tasks_ptr(), state->settings.save_delay, [weak_core, on_loop] {
        if (auto core = weak_core.lock()) core->queue().post(on_loop);
    }));
}

}  // namespace

FileWindowGeometryStore::FileWindowGeometryStore(WindowGeometryStoreSettings settings)
    : state_(std::make_shared<WindowGeometryStoreState>()) {
    state_->settings = std::move(settings);
}

const std::string& FileWindowGeometryStore::state_file() const { return state_->path; }

Status FileWindowGeometryStore::setup(AppHandle& app) {
    if (state_->settings.state_file) {
        state_->path = *state_->settings.state_file;
    } else {
        // Without a folder to keep it in, geometry is simply not remembered.
        const std::string& id = app.context().identifier;
        auto base = user_config_dir(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
        if (base && is_safe_file_name(id)) {
            std::string dir = *base + "/" + id;
            ::mkdir(base->c_str(), 0700);
            ::mkdir(dir.c_str(), 0700);
            state_->path = dir + "/window-state.json";
        }
    }
    if (!state_->path.empty()) {
        auto loaded = load_window_geometry_file(state_->path);
        if (loaded) {
            state_->saved = std::move(loaded->entries);
            state_->unread = std::move(loaded->unread);
        } else if (!keep_file_aside(state_->path, kUnreadableSuffix)) {
            // Neither readable nor movable: left as it is, and nothing is saved this run.
            state_->path.clear();
        }
    }

    std::weak_ptr<WindowGeometryStoreState> weak_state = state_;
    std::weak_ptr<AppCore> weak_core = app.core();
    app.core()->add_window_created_hook([weak_state, weak_core](const ShellWindow& window) {
        auto state = weak_state.lock();
        if (!state || !state->tracked(window.label())) return;
        state->restore(window);
        std::weak_ptr<WindowRecord> weak_record = window.record();
        window.on_window_event([weak_state, weak_core, weak_record](const ShellWindowEvent& event) {
            auto state = weak_state.lock();
            auto core = weak_core.lock();
            auto record = weak_record.lock();
            if (!state || !core || !record) return;
            ShellWindow window(record);
            if (std::holds_alternative<WindowMoved>(event) || std::holds_alternative<WindowResized>(event)) {
                AppHandle app(core);
                schedule_save(app, state);
            } else if (std::holds_alternative<WindowCloseRequested>(event)) {
                // The window may be gone by the next save: keep its geometry now.
                state->capture(window);
            }
        });
    });
    return ok();
}

void FileWindowGeometryStore::on_exit(AppHandle& app) { (void)save_last(app, state_); }

}  // namespace orvane
