#pragma once

// The test implementations of the platform services, made like the desktop
// ones. The fakes are returned under their own types so that a test keeps a
// handle to drive and inspect them; add them under the interface type:
//   builder.add_service<DesktopToast>(toast);

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/services/configured_deep_link_router.hpp"
#include "platform/services/file_window_geometry_store.hpp"
#include "platform/testing/fake_desktop_toast.hpp"
#include "platform/testing/fake_external_opener.hpp"
#include "platform/testing/fake_hotkey_registry.hpp"
#include "platform/testing/fake_known_folders.hpp"
#include "platform/testing/fake_single_instance_guard.hpp"

namespace orvane::testing {

inline std::shared_ptr<FakeSingleInstanceGuard> make_fake_single_instance_guard(
    SingleInstanceGuard::Callback on_second_instance) {
    return std::make_shared<FakeSingleInstanceGuard>(std::move(on_second_instance));
}

// The real router: it depends on no backend.
inline std::shared_ptr<DeepLinkRouter> make_test_deep_link_router() {
    return std::make_shared<ConfiguredDeepLinkRouter>();
}

inline std::shared_ptr<FakeDesktopToast> make_fake_desktop_toast() { return std::make_shared<FakeDesktopToast>(); }

// The real store, on a file of the test's choosing (an empty path keeps
// placement in memory only).
inline std::shared_ptr<FileWindowGeometryStore> make_test_window_geometry_store(std::uint32_t flags,
                                                                                std::vector<std::string> denylist,
                                                                                std::string state_file = {}) {
    WindowGeometryStoreSettings settings;
    settings.flags = flags;
    settings.denylist = std::move(denylist);
    settings.state_file = std::move(state_file);
    return std::make_shared<FileWindowGeometryStore>(std::move(settings));
}

inline std::shared_ptr<FakeExternalOpener> make_fake_external_opener(bool open_clicked_links) {
    return std::make_shared<FakeExternalOpener>(open_clicked_links);
}

inline std::shared_ptr<FakeHotkeyRegistry> make_fake_hotkey_registry(HotkeyRegistry::Handler handler) {
    return std::make_shared<FakeHotkeyRegistry>(std::move(handler));
}

inline std::shared_ptr<FakeKnownFolders> make_fake_known_folders(
    Result<std::string> download = fail("the download folder is not configured")) {
    return std::make_shared<FakeKnownFolders>(std::move(download));
}

}  // namespace orvane::testing
