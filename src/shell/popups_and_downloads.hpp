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

// Whether a document of `requester_origin` is one of ours: the workspace's
// (`origin`) or a local page's.
bool is_own_document(std::string_view origin, std::string_view requester_origin);

enum class NewWindowDecision { open_popup, open_external, refuse };

// What becomes of a page's request for a new window at `url`. A document
// that is not ours opens no window of ours: its http and https addresses go
// to the system's handler like any link, nothing else opens. Blank, data and
// about pages take their content from the requester, so only ours open them;
// a request whose requester is unknown (a link, which the engine does not
// say the frame of) opens only what holds no content of the requester: the
// workspace's addresses and the blobs that we made.
NewWindowDecision decide_new_window(std::string_view origin, const std::optional<std::string>& requester_origin,
                                    const Url& url);

// A popup with the workspace's set-up, or the address to the system's
// handler, as decide_new_window says; nullopt refuses. Nothing is built for a
// refused request.
std::optional<ShellWindow> on_new_window_requested(const NavigationContext& context, const Url& url,
                                                   const NewWindowFeatures& features);

// Whether a script dialog (alert, confirm, prompt) asked for by a document of
// `requester_origin` is shown: only ours are.
bool allows_script_dialog(std::string_view origin, const std::optional<std::string>& requester_origin);

// The name a download is saved under: the file-name part of the engine's
// proposal, else the URL path's last segment, else "orvane-export". A part
// that is empty, "." or "..", or holds "/" or NUL gives no name.
std::string download_file_name(std::string_view proposed_destination, const Url& url);

// Sends every download to the user's download folder; refuses it when the
// folder is unknown. The platform keeps existing files safe from there.
bool on_download_requested(const AppHandle& app, DownloadEvent& event);

}  // namespace orvane
