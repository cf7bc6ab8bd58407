/*
 * Opens, places and hides the update pill beside the main window. show_update_pill first copies
 * the pending texts under pending_mutex, then requires the main window to be visible and not
 * minimised. If a pill already exists, it reloads the page with a fresh query, repositions it and
 * shows it. Otherwise it builds a hidden pill, attaches the focus-watch handler, positions it and
 * shows it. The position comes from the main window's physical geometry through
 * update_pill_position.
 */
#include "updater/pill/update_pill_window.hpp"

#include <array>
#include <mutex>
#include <optional>

#include "platform/app_shell.hpp"
#include "platform/shell_names.hpp"
#include "platform/url/url.hpp"
#include "shell/main_window_label.hpp"
#include "updater/pending/pending_update_state.hpp"
#include "updater/pill/update_pill_focus_watch.hpp"

namespace orvane {
namespace {

// The texts are copied out so the lock is released before any window call is made.
struct PillTexts {
    std::string version;
    std::string notes;
};

// Reads (and with `force` clears) the dismissal under the lock and copies the
// texts; nothing else happens under it.
std::optional<PillTexts> take_pill_texts(const AppHandle& app, bool force) {
    auto state = app.state<PendingUpdateState>();
    if (!state) return std::nullopt;
    std::lock_guard lock(state->pending_mutex);
    if (!state->pending) return std::nullopt;
    // A forced call clears the dismissal for later unforced calls as well. Without force, a
    // dismissed update yields none and nothing is shown.
    if (force) {
        state->pending->dismissed = false;
    } else if (state->pending->dismissed) {
        return std::nullopt;
    }
    return PillTexts{state->pending->version, state->pending->notes};
}

// Clamps an offset: not-a-number and anything not above 0 become 0.
double offset_or_zero(double offset) { return offset > 0 ? offset : 0; }

}  // namespace

ShellWindowSpec update_pill_description(std::string page) {
    ShellWindowSpec description(std::string(kUpdatePillLabel), PageAddress::app(std::move(page)));
    description.title = std::string(kUpdatePillTitle);
    description.inner_size = LogicalSize{kUpdatePillWidth, kUpdatePillHeight};
    // Built hidden so it is moved to the main window's corner before its first show.
    description.visible = false;
    description.focused = false;
    description.transparent = true;
    description.decorations = false;
    description.shadow = false;
    description.resizable = false;
    description.always_on_top = true;
    description.skip_taskbar = true;
    return description;
}

std::string update_pill_query_url(std::string_view version, std::string_view notes) {
    std::array<FormPair, 2> pairs{FormPair{"version", std::string(version)}, FormPair{"notes", std::string(notes)}};
    // With empty notes only the first pair is serialised: version "1.2" gives
    // "update-pill.html?version=1.2".
    const std::size_t count = notes.empty() ? 1 : 2;
    return "update-pill.html?" + form_urlencoded_serialize(std::span<const FormPair>(pairs.data(), count));
}

LogicalPosition update_pill_position(PhysicalPosition position, PhysicalSize size, double scale) {
    const double px = static_cast<double>(position.x);
    const double py = static_cast<double>(position.y);
    const double w = static_cast<double>(size.width);
    const double h = static_cast<double>(size.height);
    // The pill's size and the margin are logical: subtracted after the division.
    const double dx = offset_or_zero((w / scale - kUpdatePillWidth) - kUpdatePillMargin);
    const double dy = offset_or_zero((h / scale - kUpdatePillHeight) - kUpdatePillMargin);
    return {px / scale + dx, py / scale + dy};
}

void position_update_pill(const AppHandle& app) {
    auto main = app.get_window(kMainWindowLabel);
    if (!main) return;
    auto pill = app.get_window(kUpdatePillLabel);
    if (!pill) return;
    auto position = main->outer_position();
    auto size = main->outer_size();
    auto scale = main->scale_factor();
    // Any failed query leaves the pill where it was.
    if (!position || !size || !scale) return;
    (void)pill->set_position(update_pill_position(*position, *size, *scale));
}

void hide_update_pill(const AppHandle& app) {
    auto pill = app.get_window(kUpdatePillLabel);
    if (!pill) return;
    (void)pill->hide();
}

void show_update_pill(const AppHandle& app, bool force) {
    auto texts = take_pill_texts(app, force);
    if (!texts) return;

    auto main = app.get_window(kMainWindowLabel);
    if (!main) return;
    // A failed visibility query counts as hidden, but a failed minimised query counts as not
    // minimised.
    auto visible = main->is_visible();
    if (!visible || !*visible) return;
    auto minimized = main->is_minimized();
    if (minimized && *minimized) return;

    std::string page = update_pill_query_url(texts->version, texts->notes);
    if (auto pill = app.get_window(kUpdatePillLabel)) {
        // The page loads again, with the fresh query, even at the same address.
        if (auto address = Url::parse(std::string(kLocalOrigin) + "/" + page)) (void)pill->navigate(*address);
        position_update_pill(app);
        (void)pill->show();
        return;
    }
    auto built = app.build_window(update_pill_description(std::move(page)));
    if (!built) return;
    // The handler keeps its own AppHandle copy and is attached before the first show, so every
    // focus loss starts a watch.
    built->on_window_event([handler_app = app](const ShellWindowEvent& event) { on_update_pill_event(handler_app, event); });
    position_update_pill(app);
    (void)built->show();
}

std::function<void()> show_update_pill_on_main_thread(AppHandle app, bool force) {
    // The closure owns the moved handle, so it can run later on the event loop.
    return [app = std::move(app), force] { show_update_pill(app, force); };
}

}  // namespace orvane
