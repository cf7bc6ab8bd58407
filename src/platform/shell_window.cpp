/*
 * Carries each call on a window handle to the backend window on the event-loop thread through the
 * shared record, which holds a weak link to the core, the backend window (null once gone) and the
 * event handlers. Operations run inline on the loop; off it they are posted and report only
 * whether the post succeeded. Queries always go through the core's call_on_loop. close is always
 * posted, and set_cookie off the loop waits up to ten seconds on a shared answer.
 */
#include "platform/shell_window.hpp"

#include "platform/app_shell.hpp"

#include <chrono>

namespace orvane {
namespace {

// The store answers in milliseconds; this only bounds a stuck engine.
constexpr auto kCookieAnswerTimeout = std::chrono::seconds(10);

// Gives the error used whenever the record no longer holds a backend window.
Error window_gone(const std::string& label) { return Error{"window " + label + " no longer exists"}; }

}  // namespace

const std::string& ShellWindow::label() const { return record_->label; }

Status ShellWindow::operation(std::function<Status(WindowImpl&)> op) const {
    // The core is held weakly, so once it is gone every call fails instead of touching the loop.
    auto core = record_->core.lock();
    if (!core) return fail("the application has ended");
    if (core->queue().is_loop_thread()) {
        if (!record_->impl) return std::unexpected(window_gone(record_->label));
        return op(*record_->impl);
    }
    // Off the loop: queued; the loop carries it out and its outcome is dropped.
    bool posted = core->queue().post([record = record_, op = std::move(op)] {
        if (record->impl) (void)op(*record->impl);
    });
    if (!posted) return fail("the event loop has ended");
    return {};
}

template <class T>
Result<T> ShellWindow::query(std::function<Result<T>(WindowImpl&)> q) const {
    auto core = record_->core.lock();
    if (!core) return fail("the application has ended");
    // The record and the query are captured by value for the same reason; the impl check runs at
    // the moment the query runs on the loop.
    return core->call_on_loop<T>([record = record_, q = std::move(q)]() -> Result<T> {
        if (!record->impl) return std::unexpected(window_gone(record->label));
        return q(*record->impl);
    });
}

Status ShellWindow::navigate(const Url& url) const {
    // Arguments are captured by value in every operation, since a posted lambda runs after this
    // call has returned.
    return operation([url](WindowImpl& w) { return w.navigate(url); });
}
Status ShellWindow::show() const {
    return operation([](WindowImpl& w) { return w.show(); });
}
Status ShellWindow::hide() const {
    return operation([](WindowImpl& w) { return w.hide(); });
}
Status ShellWindow::close() const {
    // Always queued, even on the loop: a close is carried out after the
    // current handler has returned, as a close by the user would be.
    auto core = record_->core.lock();
    if (!core) return fail("the application has ended");
    bool posted = core->queue().post([record = record_] {
        // The result is dropped; a close-requested handler may veto this close as it would a
        // user's.
        if (record->impl) (void)record->impl->close();
    });
    if (!posted) return fail("the event loop has ended");
    return {};
}
Status ShellWindow::set_cookie(CookieRecord cookie) const {
    auto core = record_->core.lock();
    if (!core) return fail("the application has ended");
    if (core->queue().is_loop_thread()) {
        if (!record_->impl) return std::unexpected(window_gone(record_->label));
        // On the loop the store's answer is discarded; the return only says the cookie was handed
        // over.
        record_->impl->set_cookie(cookie, [](Status) {});
        return {};
    }
    // The answer is set once: by the store, or as "dropped" when the call or
    // its completion is destroyed unrun (the loop ended, the view went away).
    auto answer = std::make_shared<detail::LoopAnswer<void>>();
    auto guard = std::make_shared<detail::LoopAnswerGuard<void>>();
    guard->answer = answer;
    bool posted = core->queue().post([record = record_, guard, cookie = std::move(cookie)] {
        if (!record->impl) {
            guard->answer->set(std::unexpected(window_gone(record->label)));
            return;
        }
        record->impl->set_cookie(cookie, [guard](Status st) { guard->answer->set(std::move(st)); });
    });
    // After this reset only the posted lambda and its completion hold the guard. A call destroyed
    // unrun therefore sets the answer at once instead of leaving the wait below to run to the
    // timeout.
    guard.reset();
    if (!posted) return fail("the event loop has ended");
    std::unique_lock lock(answer->mutex);
    // On timeout the shared answer stays alive, so a completion that comes later still finds it.
    if (!answer->cv.wait_for(lock, kCookieAnswerTimeout, [&] { return answer->result.has_value(); })) {
        return fail("the cookie store did not answer");
    }
    // The stored Status is moved out, success or the store's error.
    return std::move(*answer->result);
}
Status ShellWindow::unminimize() const {
    return operation([](WindowImpl& w) { return w.unminimize(); });
}
Status ShellWindow::set_focus() const {
    return operation([](WindowImpl& w) { return w.set_focus(); });
}
Status ShellWindow::set_position(LogicalPosition position) const {
    return operation([position](WindowImpl& w) { return w.set_position(position); });
}
Status ShellWindow::set_size(LogicalSize size) const {
    return operation([size](WindowImpl& w) { return w.set_size(size); });
}
Status ShellWindow::set_maximized(bool on) const {
    return operation([on](WindowImpl& w) { return w.set_maximized(on); });
}
Status ShellWindow::set_fullscreen(bool on) const {
    return operation([on](WindowImpl& w) { return w.set_fullscreen(on); });
}
Status ShellWindow::set_decorations(bool on) const {
    return operation([on](WindowImpl& w) { return w.set_decorations(on); });
}
Status ShellWindow::eval(std::string script) const {
    return operation([script = std::move(script)](WindowImpl& w) { return w.eval(script); });
}
Status ShellWindow::reload() const {
    return operation([](WindowImpl& w) { return w.reload(); });
}
Status ShellWindow::go_back() const {
    return operation([](WindowImpl& w) { return w.go_back(); });
}
Status ShellWindow::go_forward() const {
    return operation([](WindowImpl& w) { return w.go_forward(); });
}
Status ShellWindow::set_zoom(double factor) const {
    return operation([factor](WindowImpl& w) { return w.set_zoom(factor); });
}
Status ShellWindow::set_title(std::string title) const {
    return operation([title = std::move(title)](WindowImpl& w) { return w.set_title(title); });
}
Status ShellWindow::set_badge_count(std::optional<std::int64_t> count) const {
    return operation([count](WindowImpl& w) { return w.set_badge_count(count); });
}

Status ShellWindow::request_user_attention(UserAttentionType type) const {
    return operation([type](WindowImpl& w) { return w.request_user_attention(type); });
}

Result<double> ShellWindow::zoom() const {
    return query<double>([](WindowImpl& w) { return w.zoom(); });
}
Result<bool> ShellWindow::is_visible() const {
    return query<bool>([](WindowImpl& w) { return w.is_visible(); });
}
Result<bool> ShellWindow::is_minimized() const {
    return query<bool>([](WindowImpl& w) { return w.is_minimized(); });
}
Result<bool> ShellWindow::is_focused() const {
    return query<bool>([](WindowImpl& w) { return w.is_focused(); });
}
Result<bool> ShellWindow::is_maximized() const {
    return query<bool>([](WindowImpl& w) { return w.is_maximized(); });
}
Result<bool> ShellWindow::is_fullscreen() const {
    return query<bool>([](WindowImpl& w) { return w.is_fullscreen(); });
}
Result<bool> ShellWindow::is_decorated() const {
    return query<bool>([](WindowImpl& w) { return w.is_decorated(); });
}
Result<PhysicalSize> ShellWindow::inner_size() const {
    return query<PhysicalSize>([](WindowImpl& w) { return w.inner_size(); });
}
Result<std::vector<MonitorInfo>> ShellWindow::monitors() const {
    return query<std::vector<MonitorInfo>>([](WindowImpl& w) { return w.monitors(); });
}
Result<PhysicalPosition> ShellWindow::outer_position() const {
    return query<PhysicalPosition>([](WindowImpl& w) { return w.outer_position(); });
}
Result<PhysicalSize> ShellWindow::outer_size() const {
    return query<PhysicalSize>([](WindowImpl& w) { return w.outer_size(); });
}
Result<double> ShellWindow::scale_factor() const {
    return query<double>([](WindowImpl& w) { return w.scale_factor(); });
}
Result<std::string> ShellWindow::url() const {
    return query<std::string>([](WindowImpl& w) { return w.url(); });
}

void ShellWindow::on_window_event(WindowEventHandler handler) const {
    auto core = record_->core.lock();
    // With the core gone the handler is dropped silently; there is no status to return.
    if (!core) return;
    auto add = [record = record_, handler = std::move(handler)]() mutable {
        // handlers is changed only from the loop thread, inline or posted, so no lock guards it.
        record->handlers.push_back(std::move(handler));
    };
    if (core->queue().is_loop_thread()) {
        add();
    } else {
        // The post's result is ignored: if the loop has ended, the handler is lost.
        core->queue().post(std::move(add));
    }
}

}  // namespace orvane
