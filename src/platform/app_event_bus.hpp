#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

// Named application events with JSON payloads, between native parts of the
// program. Pages cannot emit into it: an event a page emits never reaches a
// native listener.
class AppEventBus {
public:
    using Listener = std::function<void(const nlohmann::json&)>;

    std::uint64_t listen(std::string name, Listener listener);
    void unlisten(std::uint64_t id);
    // Calls the listeners of `name` in the order they were added, on the
    // calling thread (the shell emits on the event-loop thread).
    void emit(std::string_view name, const nlohmann::json& payload) const;
    void clear();

private:
    struct Entry {
        std::uint64_t id;
        std::string name;
        Listener listener;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t next_id_ = 1;
};

}  // namespace orvane
