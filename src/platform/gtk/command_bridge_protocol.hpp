#pragma once

// What the web process's page-command bridge and the UI process say to each
// other, as WebKitUserMessages between a page and its own web view. Both sides
// include this file; it needs nothing but the standard library.
//
// Window (page -> view, once, as the page is made): kWindowMessage, no
//   parameters; the reply, also kWindowMessage, is "(sbas)": the window's
//   label, whether a page of any origin may hold a grant there and, when not,
//   the origins whose pages may. Until it comes, the page holds its calls.
// Call (page -> view): kCallMessage, a byte string holding the address of
//   the calling document (the top frame's, as it shows it), the command's
//   name and its JSON arguments, split by two NULs (none of the three can
//   hold one).
// Answer (view -> page, the call's one reply): kAnswerMessage with the JSON
//   text of the value, or kErrorMessage with the error's text (both UTF-8
//   strings).

#include <cstddef>

namespace orvane::gtk {

inline constexpr const char* kIpcObjectName = "__ORVANE_IPC__";
inline constexpr const char* kWindowMessage = "orvane-ipc-window";
inline constexpr const char* kCallMessage = "orvane-ipc-call";
inline constexpr const char* kAnswerMessage = "orvane-ipc-answer";
inline constexpr const char* kErrorMessage = "orvane-ipc-error";
// The page refuses a call whose name and arguments exceed this many UTF-8
// bytes before sending it; the UI process keeps the same bound.
inline constexpr std::size_t kMaxCallBytes = 1024 * 1024;

}  // namespace orvane::gtk
