#pragma once

// The update service's shared state: the verified update waiting to be
// installed, the tray item whose text tells how a check goes, and the flag
// that lets one check run at a time.
//
// Lock rules: `pending_mutex` and `menu_item_mutex` are never held together;
// no window call is made under `pending_mutex`. std::mutex has no poisoned
// state: a holder that fails releases it on the way out (lock_guard) and the
// next user takes the value as it was left.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/native_menu.hpp"
#include "updater/component/update_descriptor.hpp"

namespace orvane {

class AppHandle;
class ShellWindow;

// The label of the update pill window, the only caller of the pill commands.
inline constexpr std::string_view kUpdatePillLabel = "update-pill";
inline constexpr std::string_view kUpdatePillCallerError = "Commande réservée à la pastille locale de mise à jour.";

struct PendingUpdate {
    std::string version;
    std::string notes;  // empty when the manifest has none
    std::optional<UpdateDescriptor> update;
    std::optional<std::vector<std::uint8_t>> bytes;  // the verified package, in memory only
    bool dismissed = false;
};

struct PendingUpdateSnapshot {
    std::string version;
    std::string notes;
    bool dismissed = false;
};

// A handle of the tray item `check-update`. Several handles may refer to one
// item; releasing one leaves the item in its menu.
using UpdateMenuItem = MenuItem;

struct PendingUpdateState {
    std::mutex pending_mutex;
    std::optional<PendingUpdate> pending;

    std::mutex menu_item_mutex;
    std::optional<UpdateMenuItem> menu_item;

    std::atomic<bool> checking{false};

    // Set while install_pending_update installs, so a second call is refused
    // rather than installing a record that a check stored meanwhile.
    std::atomic<bool> installing{false};
};

// Stores `item` (ownership passes to the state), releasing the one held before.
void store_update_menu_item(PendingUpdateState& state, UpdateMenuItem item);

// Sets the stored item's text under the `menu_item` lock, waiting for the
// event loop when called elsewhere; nothing when no item is stored (the text
// is not kept for a later item). A failed change is dropped. Never call it on
// the event-loop thread while tasks may hold the lock.
void set_update_menu_text(PendingUpdateState& state, std::string_view text);

// A copy of the pending update's texts and flag; none when the state is not
// registered or nothing is pending.
std::optional<PendingUpdateSnapshot> snapshot_pending_update(const AppHandle& app);

// Ok only for the update pill window (label compared byte for byte).
Status require_update_pill_caller(const ShellWindow& window);

}  // namespace orvane
