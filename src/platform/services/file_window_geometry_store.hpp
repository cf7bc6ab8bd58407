#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/window_geometry_file.hpp"
#include "platform/services/window_geometry_store.hpp"

namespace orvane {

struct WindowGeometryStoreSettings {
    std::uint32_t flags = WindowGeometryStore::kAll;
    // Windows whose geometry is neither restored nor saved.
    std::vector<std::string> denylist;
    // By default <user config folder>/<identifier>/window-state.json.
    std::optional<std::string> state_file;
    // Moves and resizes within this delay are written once.
    std::chrono::milliseconds save_delay{500};
};

struct WindowGeometryStoreState;

// What an unreadable geometry file is renamed with, so a new one does not
// replace it.
inline constexpr std::string_view kUnreadableSuffix = ".unreadable";

// Window geometry kept in one JSON file. Restores a window's geometry when
// it is built (before it is shown), sized to fit the monitor, writes the file
// a short while after a window moved or was resized (on the blocking pool, one
// write at a time, the newest placement last), and on exit (on the loop, after
// a write under way). A file that cannot be read is kept aside (renamed with
// kUnreadableSuffix) and the store starts empty; a file that cannot be written
// is left as it was, with one line on stderr for each streak of failed
// writes, and a folder that is a link is not written through.
class FileWindowGeometryStore : public WindowGeometryStore {
public:
    explicit FileWindowGeometryStore(WindowGeometryStoreSettings settings);

    Status setup(AppHandle& app) override;
    void on_exit(AppHandle& app) override;

    // The file in use; empty when there is no configuration folder to keep it in.
    const std::string& state_file() const;

private:
    std::shared_ptr<WindowGeometryStoreState> state_;
};

}  // namespace orvane
