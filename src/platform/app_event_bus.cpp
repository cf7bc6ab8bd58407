/*
 * A mutex-guarded list of named listeners, each given an id from a counter starting at 1; emit
 * copies the matching listeners under the lock and calls them outside it.
 */
#include "platform/app_event_bus.hpp"

#include <algorithm>

namespace orvane {

std::uint64_t AppEventBus::listen(std::string name, Listener listener) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = next_id_++;
    entries_.push_back(Entry{id, std::move(name), std::move(listener)});
    return id;
}

void AppEventBus::unlisten(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // An unknown or already removed id is ignored.
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

void AppEventBus::emit(std::string_view name, const nlohmann::json& payload) const {
    std::vector<Listener> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_) {
            if (e.name == name) targets.push_back(e.listener);
        }
    }
    // Called without the lock: a listener may listen or emit in turn.
    for (const auto& listener : targets) listener(payload);
}

void AppEventBus::clear() {
    // Entries are swapped out and destroyed after the lock is released, so a listener's destructor
    // may still use the bus.
    std::vector<Entry> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(entries_);
    }
}

}  // namespace orvane
