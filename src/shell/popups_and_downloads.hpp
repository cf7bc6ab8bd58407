#pragma once

// New windows asked for by pages, and downloads.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_shell.hpp"
#include "platform/shell_window.hpp"
#include "platform/url/url.hpp"
#include "shell/navigation_policy.hpp"

namespace orvane {

// Numbers the popups of the process: page-0, page-1, ...; never reused.
extern std::atomic<std::uint64_t> popup_counter;

inline constexpr std::string_view kPopupLabelPrefix = "page-";
inline constexpr std::string_view kDefaultDownloadName = "orvane-export";

// A popup for blank, data, blob and workspace addresses (with the workspace's
// set-up); any other address goes to the system's handler. nullopt refuses.
std::optional<ShellWindow> on_new_window_requested(const NavigationContext& context, const Url& url,
                                                   const NewWindowFeatures& features);

// The name a download is saved under: the file-name part of the engine's
// proposal, else the URL path's last segment, else "orvane-export". A part
// that is empty, "." or "..", or holds "/" or NUL gives no name.
std::string download_file_name(std::string_view proposed_destination, const Url& url);

// Sends every download to the user's download folder; refuses it when the
// folder is unknown. The platform keeps existing files safe from there.
bool on_download_requested(const AppHandle& app, DownloadEvent& event);

}  // namespace orvane
