#pragma once

// The engine's rendering path, chosen from the machine before the engine
// starts: without a GPU render node the engine's defaults probe EGL and share
// buffers through DMA-BUF for nothing, and paint later than its CPU path.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::gtk {

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The variables to set for the engine; a variable the user set (even empty)
// is never overridden, and a machine with a render node keeps every default.
std::vector<std::pair<std::string, std::string>> rendering_environment(bool has_render_node,
                                                                       const EnvironmentLookup& lookup);

// Whether a render node under `dri_dir` can be opened for rendering.
bool has_gpu_render_node(const std::string& dri_dir = "/dev/dri");

// Applies the choice to this process. Call before any other thread starts
// and before the toolkit and engine initialise.
void choose_rendering_path();

}  // namespace orvane::gtk
