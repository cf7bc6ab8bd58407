/*
 * Checks how WebKit's rendering path is chosen. rendering_environment takes whether a GPU render
 * node exists and a lookup into the user's environment, and returns the variables to set.
 * has_gpu_render_node looks in a device folder for a render node that can be opened. The first
 * test drives the first function through a table, using a map-backed lookup. The second builds a
 * throwaway folder and adds entries to it one at a time.
 */
#include "platform/gtk/rendering_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace orvane::gtk {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// With a render node nothing is set. Without one, each of the two variables is set to "1" unless
// the user has already set it, even to an empty string.
TEST(RenderingPath, SoftwarePathOnlyWithoutARenderNodeAndNeverOverTheUsersSetting) {
    struct Case {
        const char* what;
        bool render_node;
        std::map<std::string, std::string> user;
        Vars expected;
    };
    const Case cases[] = {
        {"GPU present: engine defaults", true, {}, {}},
        {"GPU present, user settings kept as they are", true, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}, {}},
        {"no GPU: shared memory and the CPU rasteriser",
         false,
         {},
         {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}},
        {"no GPU, the user asked for DMA-BUF", false, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}},
         {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}},
        {"no GPU, an empty setting is still the user's", false, {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", ""}},
         {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}},
        {"no GPU, both set by the user", false,
         {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}, {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}}, {}},
    };
    for (const auto& c : cases) {
        // Absent names give nullopt, while a name set to "" gives an empty string. That difference
        // is what makes the "empty setting" case keep the user's value.
        const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
            auto it = c.user.find(std::string(name));
            if (it == c.user.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(rendering_environment(c.render_node, lookup), c.expected) << c.what;
    }
}

TEST(RenderingPath, ARenderNodeCountsOnlyWhenItOpens) {
    // The process id in the name keeps concurrent runs out of each other's folders.
    const auto dir = std::filesystem::temp_directory_path() / ("orvane-dri-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    EXPECT_FALSE(has_gpu_render_node(dir.string())) << "empty folder";
    std::ofstream(dir / "card0") << "";
    EXPECT_FALSE(has_gpu_render_node(dir.string())) << "a card node is not a render node";
    // A dangling link named like a render node exists as an entry but cannot be opened, so it must
    // not count.
    std::filesystem::create_symlink(dir / "missing", dir / "renderD129");
    EXPECT_FALSE(has_gpu_render_node(dir.string())) << "a render node that does not open";
    std::ofstream(dir / "renderD128") << "";
    // This is true because of renderD128, even though the dangling renderD129 is still there.
    EXPECT_TRUE(has_gpu_render_node(dir.string()));
    // A missing folder gives false rather than an error.
    EXPECT_FALSE(has_gpu_render_node((dir / "absent").string())) << "no folder";
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::gtk
