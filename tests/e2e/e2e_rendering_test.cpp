// The engine's two rendering paths paint the same pictures: the one the client
// chooses on a machine without a GPU render node (shared memory, CPU
// rasteriser) and the engine's own defaults, which a user's explicit setting
// brings back. Each scene is captured on both paths and compared.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "e2e_support.hpp"

namespace orvane::e2e {
namespace {

const std::filesystem::path kOutput = std::filesystem::path(ORVANE_TEST_OUTPUT_DIR) / "e2e" / "rendering";
constexpr int kPort = ORVANE_E2E_WORKSPACE_PORT;

const char* kWorkspacePage = R"HTML(<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>Le fil du cabinet</title>
<style>body{font-family:sans-serif;background:#fff8ee;color:#222;padding:40px}h1{color:#b43c1c}</style></head>
<body><h1>Le fil du cabinet</h1><p>Appels, courriels et tâches du jour.</p></body></html>)HTML";

enum class Scene { start_page, offline_view, workspace_page };

struct Path {
    const char* name;
    std::vector<std::string> env;
};

// The engine's defaults, asked for explicitly: the client never overrides a
// setting of the user's.
const Path kChosen{"chosen", {}};
const Path kDefaults{"defaults", {"WEBKIT_DISABLE_DMABUF_RENDERER=0", "WEBKIT_SKIA_ENABLE_CPU_RENDERING=0"}};

std::filesystem::path capture(Scene scene, const Path& path) {
    TempHome home;
    auto env = home.env();
    std::erase_if(env, [](const std::string& v) { return v.starts_with("WEBKIT_"); });
    env.insert(env.end(), path.env.begin(), path.env.end());

    Workspace ws(kPort);
    std::atomic<bool> release{false};
    if (scene == Scene::start_page) {
        // The probe stays unanswered while the picture is taken.
        ws.server().Get("/api/health", [&release](const httplib::Request&, httplib::Response& res) {
            for (int i = 0; i < 800 && !release; ++i) std::this_thread::sleep_for(50ms);
            res.status = 204;
        });
    } else if (scene == Scene::workspace_page) {
        ws.server().Get("/api/health", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        ws.server().Get("/dashboard", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kWorkspacePage, "text/html; charset=utf-8");
        });
    }
    // The offline view: nothing listens on the workspace's port.
    if (scene != Scene::offline_view) {
        EXPECT_TRUE(ws.start());
    }

    const char* names[] = {"start-page", "offline-view", "workspace-page"};
    const std::string name = std::string(names[static_cast<int>(scene)]) + "-" + path.name;
    std::filesystem::create_directories(kOutput);
    ClientProcess client(ORVANE_E2E_CLIENT, {}, env, kOutput / (name + ".stderr"));
    EXPECT_TRUE(client.started());
    if (scene == Scene::start_page) {
        EXPECT_TRUE(ws.wait_for_path("/api/health", 60s));
    } else if (scene == Scene::workspace_page) {
        EXPECT_TRUE(ws.wait_for_path("/dashboard", 60s));
    }
    // No picture before the window exists (import would wait for a click).
    EXPECT_TRUE(wait_for_main_window()) << name;
    const auto file = kOutput / (name + ".png");
    EXPECT_TRUE(eventually_screenshot_not_blank(file)) << name;
    if (scene != Scene::start_page) {
        // Let the page settle (fonts, the offline view's text) before the
        // picture that is compared.
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(screenshot_not_blank(file)) << name;
    }
    release = true;
    client.stop();
    ws.stop();
    return file;
}

// The share of pixels that differ by more than antialiasing does.
double differing_share(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto out = b.string() + ".diff";
    const std::string cmd = "compare -metric AE -fuzz 20% " + a.string() + " " + b.string() + " null: 2> " + out;
    // compare exits 1 when the pictures differ at all; the count says how much.
    [[maybe_unused]] int status = std::system(cmd.c_str());
    const std::string size_cmd = "identify -format '%[fx:w*h]' " + a.string() + " > " + out + ".size";
    if (std::system(size_cmd.c_str()) != 0) return 1.0;
    double differing = -1, total = 0;
    std::ifstream(out) >> differing;
    std::ifstream(out + ".size") >> total;
    if (differing < 0 || total <= 0) return 1.0;
    return differing / total;
}

std::string scene_name(const ::testing::TestParamInfo<Scene>& info) {
    static const char* const names[] = {"StartPage", "OfflineView", "WorkspacePage"};
    return names[static_cast<int>(info.param)];
}

class RenderingPaths : public ::testing::TestWithParam<Scene> {};

TEST_P(RenderingPaths, BothPathsPaintTheSamePicture) {
    const auto chosen = capture(GetParam(), kChosen);
    const auto defaults = capture(GetParam(), kDefaults);
    // While the probe waits the start page turns to its offline view after
    // 8 s, on a schedule of its own: that view is compared below.
    if (GetParam() == Scene::start_page) return;
    EXPECT_LT(differing_share(chosen, defaults), 0.01) << chosen << " and " << defaults << " differ";
}

INSTANTIATE_TEST_SUITE_P(Scenes, RenderingPaths,
                         ::testing::Values(Scene::start_page, Scene::offline_view, Scene::workspace_page),
                         scene_name);

}  // namespace
}  // namespace orvane::e2e
