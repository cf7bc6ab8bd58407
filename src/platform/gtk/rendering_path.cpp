/*
 * Picks the web engine's rendering path from the machine's GPU access. has_gpu_render_node checks
 * whether any renderD node in the DRI folder opens read-write, and rendering_environment turns
 * that answer into environment settings. choose_rendering_path then applies those settings to the
 * process. With a usable render node nothing is set; without one, two engine variables are set to
 * "1" unless they are already present.
 */
#include "platform/gtk/rendering_path.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace orvane::gtk {

// The lookup comes in as a parameter, so the choice can be computed without the process
// environment. A variable that is already set, to any value, is left as it is.
std::vector<std::pair<std::string, std::string>> rendering_environment(bool has_render_node,
                                                                       const EnvironmentLookup& lookup) {
    std::vector<std::pair<std::string, std::string>> set;
    if (has_render_node) return set;
    // Shared-memory buffers instead of DMA-BUF, and the CPU rasteriser
    // instead of GL on a software driver.
    for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_SKIA_ENABLE_CPU_RENDERING"}) {
        if (!lookup(name)) set.emplace_back(name, "1");
    }
    return set;
}

// Only a successful read-write open counts, so a node that exists but cannot be opened does not
// count; a folder that cannot be opened means no node.
bool has_gpu_render_node(const std::string& dri_dir) {
    DIR* dir = ::opendir(dri_dir.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, "renderD", 7) != 0) continue;
        const std::string path = dri_dir + "/" + entry->d_name;
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

void choose_rendering_path() {
    const auto lookup = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
    // setenv with overwrite 0 keeps any value that is already in the environment when it runs.
    for (const auto& [name, value] : rendering_environment(has_gpu_render_node(), lookup)) {
        ::setenv(name.c_str(), value.c_str(), 0);
    }
}

}  // namespace orvane::gtk
