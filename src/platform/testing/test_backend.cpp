/*
 * Implements an in-memory backend. Each window built gets a TestWindowState, shared between the
 * TestWindow handed back to the caller and the backend's label map, so tests read effects, set
 * failures and inject events through that one object. Window calls go through effect(), which
 * checks the failure map, logs, and only then changes state; queries go through answer(). The loop
 * runs on the caller's thread through pump(), which alternates between the core's queue and a
 * manual task runtime until both are idle. When waits_for_quit is set, run() also waits on a
 * condition variable for wake() and quit().
 */
#include "platform/testing/test_backend.hpp"

#include <cmath>
#include <sstream>

namespace orvane::testing {

// Writes name=value, then each attribute that is present in the fixed order Domain, Path, Secure,
// HttpOnly, SameSite, Max-Age. For example, a secure cookie a=1 with path / gives "a=1; Path=/;
// Secure". Max-Age is the count of whatever unit the stored duration uses.
std::string cookie_text(const CookieRecord& c) {
    std::string out = c.name + "=" + c.value;
    if (c.domain) out += "; Domain=" + *c.domain;
    if (c.path) out += "; Path=" + *c.path;
    if (c.secure) out += "; Secure";
    if (c.http_only) out += "; HttpOnly";
    if (c.same_site) {
        out += "; SameSite=";
        // Any SameSite value other than strict or lax is written as None.
        out += *c.same_site == CookieSameSite::strict ? "Strict" : *c.same_site == CookieSameSite::lax ? "Lax" : "None";
    }
    if (c.max_age) out += "; Max-Age=" + std::to_string(c.max_age->count());
    return out;
}

namespace {

// Forwards each WindowImpl call to the shared state, which lives on in the backend's map after
// this object is destroyed.
class TestWindow : public WindowImpl {
public:
    explicit TestWindow(std::shared_ptr<TestWindowState> state) : s_(std::move(state)) {}
    // The handlers hold the application, which owns this window: dropping
    // them with the window keeps the state inspectable without a cycle.
    ~TestWindow() override {
        // emit_window_event checks this flag and delivers nothing to a destroyed window.
        s_->destroyed = true;
        s_->on_navigation = nullptr;
        s_->navigation_verdict = nullptr;
        s_->on_new_window = nullptr;
        s_->on_download = nullptr;
        s_->on_authentication = nullptr;
        s_->on_script_dialog = nullptr;
        // Resetting the sink releases the callbacks it holds as well.
        s_->sink = {};
    }

    Status navigate(const Url& url) override {
        // The lambda captures by reference and effect() calls it before returning, so the
        // references stay valid. A registered "navigate" failure leaves both the log and url
        // unchanged.
        return effect("navigate", "navigate " + url.href(), [&] { s_->url = url.href(); });
    }
    Status show() override {
        return effect("show", "show", [&] { s_->visible = true; });
    }
    Status hide() override {
        return effect("hide", "hide", [&] { s_->visible = false; });
    }
    Status close() override {
        // A registered "close" failure returns before any event is sent; otherwise "close" is
        // logged and the core is asked through a WindowCloseRequested event.
        if (auto st = effect("close", "close", [] {}); !st) return st;
        WindowCloseRequested request;
        s_->sink.event(request);
        // If a handler set the request's veto, the close stops here and no WindowDestroyed event
        // follows.
        if (*request.veto) return {};
        s_->sink.event(WindowDestroyed{});
        return {};
    }
    Status unminimize() override {
        return effect("unminimize", "unminimize", [&] { s_->minimized = false; });
    }
    Status set_focus() override {
        return effect("focus", "focus", [&] { s_->focused = true; });
    }
    Status set_position(LogicalPosition p) override {
        std::ostringstream text;
        text << "position " << p.x << " " << p.y;
        // As a desktop does: to the nearest physical pixel, never truncated.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return fail("the position is not a finite number");
        return effect("position", text.str(), [&] {
            // For example, x 10.3 at scale 1.5 is 15.45, stored as 15, and -0.6 at scale 1 becomes
            // -1.
            s_->position = {static_cast<std::int32_t>(std::lround(p.x * s_->scale)),
                            static_cast<std::int32_t>(std::lround(p.y * s_->scale))};
        });
    }
    // Scripts, reloads and history moves are only logged and change no state, so url stays
    // wherever navigate or request_navigation left it.
    Status eval(const std::string& script) override { return effect("eval", "eval " + script, [] {}); }
    Status reload() override { return effect("reload", "reload", [] {}); }
    Status go_back() override { return effect("back", "back", [] {}); }
    Status go_forward() override { return effect("forward", "forward", [] {}); }
    Status set_zoom(double f) override {
        std::ostringstream text;
        text << "zoom " << f;
        return effect("zoom", text.str(), [&] { s_->zoom = f; });
    }
    Status set_title(const std::string& t) override {
        return effect("title", "title " + t, [&] { s_->title = t; });
    }
    Status set_badge_count(std::optional<std::int64_t> n) override {
        // An empty optional is logged as "badge none" and stored empty, which clears the badge.
        return effect("badge", "badge " + (n ? std::to_string(*n) : std::string("none")), [&] { s_->badge = n; });
    }
    Status set_size(LogicalSize sz) override {
        std::ostringstream text;
        text << "size " << sz.width << " " << sz.height;
        return effect("size", text.str(), [&] {
            // The physical size is the truncated product: width 100.7 at scale 1 is stored as 100.
            s_->size = {static_cast<std::uint32_t>(sz.width * s_->scale), static_cast<std::uint32_t>(sz.height * s_->scale)};
        });
    }
    Status set_maximized(bool on) override {
        return effect("maximize", std::string("maximize ") + (on ? "on" : "off"), [&] { s_->maximized = on; });
    }
    Status set_fullscreen(bool on) override {
        return effect("fullscreen", std::string("fullscreen ") + (on ? "on" : "off"), [&] { s_->fullscreen = on; });
    }
    Status set_decorations(bool on) override {
        return effect("decorations", std::string("decorations ") + (on ? "on" : "off"), [&] { s_->decorations = on; });
    }
    void set_cookie(const CookieRecord& cookie, std::function<void(Status)> done) override {
        // done is called before set_cookie returns, and also on a registered "cookie" failure, in
        // which case it receives the error and no cookie is stored.
        done(effect("cookie", "cookie " + cookie_text(cookie), [&] { s_->cookies.push_back(cookie); }));
    }
    Status request_user_attention(UserAttentionType type) override {
        return effect("attention",
                      type == UserAttentionType::critical ? "attention critical" : "attention informational", [] {});
    }
    // Queries read the state at call time and are never logged. Each can be made to fail under its
    // own key ending in '?', such as "maximized?".
    Result<bool> is_maximized() override { return answer<bool>("maximized?", s_->maximized); }
    Result<bool> is_fullscreen() override { return answer<bool>("fullscreen?", s_->fullscreen); }
    Result<bool> is_decorated() override { return answer<bool>("decorated?", s_->decorations); }
    // inner_size and outer_size both answer the same stored size.
    Result<PhysicalSize> inner_size() override { return answer<PhysicalSize>("inner_size?", s_->size); }
    Result<std::vector<MonitorInfo>> monitors() override { return answer<std::vector<MonitorInfo>>("monitors?", s_->monitors); }
    Result<double> zoom() override { return answer<double>("zoom?", s_->zoom); }
    Result<bool> is_visible() override { return answer<bool>("visible?", s_->visible); }
    Result<bool> is_minimized() override { return answer<bool>("minimized?", s_->minimized); }
    Result<bool> is_focused() override { return answer<bool>("focused?", s_->focused); }
    Result<PhysicalPosition> outer_position() override { return answer<PhysicalPosition>("position?", s_->position); }
    Result<PhysicalSize> outer_size() override { return answer<PhysicalSize>("size?", s_->size); }
    Result<double> scale_factor() override { return answer<double>("scale?", s_->scale); }
    Result<std::string> url() override { return answer<std::string>("url?", s_->url); }

private:
    // A failure registered under op wins and leaves the log and state untouched. Otherwise the
    // entry is logged before apply() runs, so the log follows call order. Failures are not
    // consumed, so a registered one repeats on every call.
    template <class F>
    Status effect(const std::string& op, std::string entry, F apply) {
        if (auto it = s_->failures.find(op); it != s_->failures.end()) return fail(it->second);
        s_->log.push_back(std::move(entry));
        apply();
        return {};
    }
    // value is copied at call time; a failure registered under op returns its error instead.
    template <class T>
    Result<T> answer(const std::string& op, T value) {
        if (auto it = s_->failures.find(op); it != s_->failures.end()) return fail(it->second);
        return value;
    }

    std::shared_ptr<TestWindowState> s_;
};

}  // namespace

Status TestBackend::init(const ShellContext& ctx, std::shared_ptr<AppCore> core) {
    // Keeps only the address of ctx, so the context must outlive its use here. The core is held
    // weakly, and pump() checks it each time.
    context = &ctx;
    core_ = core;
    return {};
}

int TestBackend::run(std::function<void()> on_ready) {
    // on_ready runs first on the calling thread, then one pump runs what it queued. Without
    // waits_for_quit, run returns right after that.
    on_ready();
    pump();
    if (waits_for_quit) {
        std::unique_lock lock(loop_mutex_);
        while (!quitting_) {
            // The wait ends on wake() or quit(). woken_ is reset before unlocking, so a wake
            // arriving during the pump sets it again and triggers another round.
            loop_cv_.wait(lock, [&] { return woken_ || quitting_; });
            woken_ = false;
            lock.unlock();
            // pump runs without the lock held, so tasks can call wake() or quit() on this thread
            // without deadlocking.
            pump();
            lock.lock();
        }
    }
    // Returns the first quit code, or -1 when quit was never called.
    return quit_code.value_or(-1);
}

Status TestBackend::probe_restart_target(std::chrono::milliseconds, std::stop_token stop) {
    ++restart_probes;
    // The stop token is passed through so a test probe can observe cancellation.
    return restart_probe ? restart_probe(stop) : ok();
}

Status TestBackend::restart(const std::function<std::vector<std::string>()>& before_exec) {
    // A configured failure returns before before_exec runs, so restart_arguments and restarts keep
    // their earlier values.
    if (restart_failure) return fail(*restart_failure);
    restart_arguments = before_exec();
    ++restarts;
    return ok();
}

void TestBackend::quit(int code) {
    // Only the first code is kept; later quits still set quitting_ and wake the loop.
    if (!quit_code) quit_code = code;
    {
        std::lock_guard lock(loop_mutex_);
        // Set under the mutex, so run()'s predicate cannot miss it between its check and its wait.
        quitting_ = true;
    }
    loop_cv_.notify_all();
}

void TestBackend::wake() {
    {
        std::lock_guard lock(loop_mutex_);
        woken_ = true;
        // wakes_ counts every call, including ones made while woken_ is already set, so a test can
        // count each post.
        ++wakes_;
    }
    loop_cv_.notify_all();
}

std::size_t TestBackend::wakes() const {
    std::lock_guard lock(loop_mutex_);
    return wakes_;
}

bool TestBackend::wait_for_wakes(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(loop_mutex_);
    // Returns false when limit passes before count wakes have been seen; each notify_all in wake()
    // re-checks the predicate.
    return loop_cv_.wait_for(lock, limit, [&] { return wakes_ >= count; });
}

void TestBackend::pump() {
    auto core = core_.lock();
    // Once the core has gone, pumping does nothing.
    if (!core) return;
    while (true) {
        core->queue().drain();
        // A runtime that is not manual runs its tasks by itself, so only the queue is drained
        // here.
        std::size_t ran = core->tasks().is_manual() ? core->tasks().run_until_idle() : 0;
        // Tasks may have posted to the loop; stop when neither side has work.
        if (ran == 0) {
            // This drain catches whatever the last task round posted. The loop ends only when a
            // drain is followed by a task round that ran nothing; for example, a closure that
            // schedules a task goes round once more through the continue.
            core->queue().drain();
            if (core->tasks().is_manual() && core->tasks().run_until_idle() != 0) continue;
            break;
        }
    }
}

Result<std::unique_ptr<WindowImpl>> TestBackend::create_window(const ShellWindowSpec& description, WindowSink sink) {
    // While the label has an entry the build fails and creates no state, so the label appears in
    // neither the window map nor built.
    if (auto it = build_failures.find(description.label); it != build_failures.end()) return fail(it->second);
    auto s = std::make_shared<TestWindowState>();
    s->label = description.label;
    s->title = description.title;
    s->inner_size = description.inner_size;
    s->min_inner_size = description.min_inner_size;
    s->center = description.center;
    s->accept_first_mouse = description.accept_first_mouse;
    s->app_menu = description.app_menu;
    s->decorations = description.decorations;
    s->transparent = description.transparent;
    s->always_on_top = description.always_on_top;
    s->skip_taskbar = description.skip_taskbar;
    s->resizable = description.resizable;
    s->shadow = description.shadow;
    s->takes_focus = description.focused;
    // Built hidden; the core shows it.
    s->visible = false;
    // A window asked for focus but built invisible starts unfocused.
    s->focused = description.focused && description.visible;
    s->init_scripts = description.init_scripts;
    s->features = description.features;
    s->on_navigation = description.on_navigation;
    s->navigation_verdict = description.navigation_verdict;
    s->on_new_window = description.on_new_window;
    s->on_download = description.on_download;
    s->on_authentication = description.on_authentication;
    s->on_script_dialog = description.on_script_dialog;
    if (description.inner_size) {
        // Without inner_size the 800x600 default stays. The logical size is truncated without
        // scaling because scale starts at 1.
        s->size = {static_cast<std::uint32_t>(description.inner_size->width), static_cast<std::uint32_t>(description.inner_size->height)};
    }
    if (const auto* app = std::get_if<PageAddress::App>(&description.url.target)) {
        std::string path = app->path;
        if (!path.starts_with("/")) path = "/" + path;
        s->url = "shell://localhost" + path;
    } else {
        s->url = std::get<Url>(description.url.target).href();
    }
    s->sink = std::move(sink);
    // Rebuilding a label replaces its state in the map, while built keeps both entries.
    windows_[description.label] = s;
    built.push_back(description.label);
    return std::make_unique<TestWindow>(s);
}

namespace {
// Dropping the tray only clears the sink, so later injected menu or pointer events find no
// callbacks and are ignored.
class TestTray : public TrayImpl {
public:
    explicit TestTray(std::shared_ptr<TestTrayState> state) : s_(std::move(state)) {}
    ~TestTray() override { s_->sink = {}; }

private:
    std::shared_ptr<TestTrayState> s_;
};
}  // namespace

Status TestBackend::set_app_menu(const Menu& menu, std::function<void(const MenuActivation&)> activate) {
    // On failure the previous menu and activation callback stay in place.
    if (auto it = menu_failures.find("app_menu"); it != menu_failures.end()) return fail(it->second);
    app_menu = menu;
    app_menu_activate_ = std::move(activate);
    return {};
}

Result<std::unique_ptr<TrayImpl>> TestBackend::create_tray_icon(const NotifyIconSpec& description, TraySink sink) {
    if (auto it = menu_failures.find("tray"); it != menu_failures.end()) return fail(it->second);
    auto tray = std::make_shared<TestTrayState>();
    tray->id = description.id;
    tray->tooltip = description.tooltip;
    tray->menu = description.menu;
    tray->menu_on_left_click = description.menu_on_left_click;
    tray->image = description.image;
    tray->image_png = description.image_png;
    tray->sink = std::move(sink);
    // trays keeps every tray built, even those whose TrayImpl has been dropped.
    trays.push_back(tray);
    return std::make_unique<TestTray>(std::move(tray));
}

// Linear search, so a duplicate id resolves to the earliest tray built; nullptr when none matches.
std::shared_ptr<TestTrayState> TestBackend::tray(const std::string& id) const {
    for (const auto& t : trays) {
        if (t->id == id) return t;
    }
    return nullptr;
}

void TestBackend::activate_app_menu_item(const std::string& id) {
    // Does nothing until a set_app_menu has succeeded.
    if (app_menu_activate_) app_menu_activate_(MenuActivation{id});
}

void TestBackend::activate_tray_menu_item(const std::string& tray_id, const std::string& id) {
    if (auto t = tray(tray_id); t && t->sink.menu) t->sink.menu(MenuActivation{id});
}

void TestBackend::tray_pointer(const std::string& tray_id, NotifyIconPointer pointer) {
    if (auto t = tray(tray_id); t && t->sink.pointer) t->sink.pointer(pointer);
}

// Shared by the thread's own lambda and threads_, so done stays valid after threads_ is cleared. A
// thread still running at destruction is detached rather than left joinable, which would end the
// program.
struct TestBackend::SpawnedThread {
    std::thread thread;
    // Atomic because the spawned thread writes it while join_threads reads it from the loop
    // thread.
    std::atomic<bool> done{false};
    ~SpawnedThread() {
        if (thread.joinable()) thread.detach();
    }
};

Status TestBackend::spawn_thread(std::function<void()> body) {
    if (thread_failure) return fail(*thread_failure);
    auto spawned = std::make_shared<SpawnedThread>();
    spawned->thread = std::thread([spawned, body = std::move(body)] {
        body();
        spawned->done = true;
    });
    threads_.push_back(std::move(spawned));
    return {};
}

bool TestBackend::join_threads(std::chrono::milliseconds limit) {
    // The threads may wait for the loop, which is this thread: keep pumping.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        pump();
        bool all_done = true;
        // Polls the done flags once a millisecond instead of blocking in join.
        for (const auto& t : threads_) all_done = all_done && t->done;
        if (all_done) break;
        // On timeout the threads stay in threads_ and keep running, so a later call can wait for
        // them again.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Every body has finished, so these joins return promptly.
    for (auto& t : threads_) t->thread.join();
    threads_.clear();
    // A final pump runs whatever the threads posted just before ending.
    pump();
    return true;
}

std::shared_ptr<TestWindowState> TestBackend::window(const std::string& label) const {
    auto it = windows_.find(label);
    // nullptr for a label never built; a destroyed window's state is still returned.
    return it == windows_.end() ? nullptr : it->second;
}

bool TestBackend::request_navigation(const std::string& label, const Url& url) {
    auto w = window(label);
    if (!w) return false;
    // As the desktop backend does: the verdict decides, and the handler runs
    // only for an address refused (for its effects).
    bool allow = true;
    if (w->navigation_verdict) {
        allow = w->navigation_verdict(url);
        if (!allow && w->on_navigation) (void)w->on_navigation(url);
    } else if (w->on_navigation) {
        // With no verdict the navigation handler decides, and with neither of them every
        // navigation is allowed.
        allow = w->on_navigation(url);
    }
    // Only an allowed navigation moves url, and it is not logged because it is not a call on the
    // window.
    if (allow) w->url = url.href();
    return allow;
}

std::optional<ShellWindow> TestBackend::request_new_window(const std::string& label, const Url& url,
                                                          NewWindowFeatures features) {
    auto w = window(label);
    // nullopt both for an unknown label and for a window without a new-window handler.
    if (!w || !w->on_new_window) return std::nullopt;
    return w->on_new_window(url, features);
}

bool TestBackend::request_download(const std::string& label, DownloadEvent& event) {
    auto w = window(label);
    if (!w) return false;
    // Unknown labels refuse the download; a window without a handler allows it.
    return w->on_download ? w->on_download(event) : true;
}

void TestBackend::emit_window_event(const std::string& label, const ShellWindowEvent& event) {
    auto w = window(label);
    if (w && !w->destroyed) w->sink.event(event);
}

std::optional<Result<Json>> TestBackend::invoke(const std::string& label, const std::string& command,
                                                const std::string& args_json, const std::string& page_url,
                                                bool local) {
    auto w = window(label);
    if (!w) return std::nullopt;
    // The reply slot is shared, so a callback that runs after invoke returns still writes to live
    // memory.
    auto answer = std::make_shared<std::optional<Result<std::string>>>();
    CommandCaller caller{label, label, local, page_url};
    w->sink.command(command, args_json, std::move(caller), [answer](Result<std::string> r) { *answer = std::move(r); });
    pump();
    // nullopt when no answer has arrived by the end of the pump, for example when the reply waits
    // on a spawned thread.
    if (!answer->has_value()) return std::nullopt;
    if (!**answer) {
        // A failed reply clears last_reply_text, so it never shows an earlier command's text.
        last_reply_text.reset();
        return Result<Json>(std::unexpected((**answer).error()));
    }
    last_reply_text = ***answer;
    return Result<Json>(Json::parse(***answer));
}

}  // namespace orvane::testing
