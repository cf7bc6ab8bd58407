#pragma once

// What the web process's navigation extension and the UI process say to each
// other over the gate's socket. Both sides include this file; it needs
// nothing but the standard library.
//
// Question (extension -> UI): a 4-byte little-endian length, then
//   token '\0' page id (decimal) '\0' URL
// Answer (UI -> extension): one byte, kGateAllow or kGateRefuse.

#include <cstddef>
#include <cstdint>

namespace orvane::gtk {

inline constexpr char kGateAllow = '1';
// A refused request is turned into one for this address, which no engine
// part can load: nothing is sent and the load fails before it replaces the
// page (dropping the request instead would commit an empty page).
inline constexpr const char* kGateRefusedUri = "x-orvane-refused:navigation";
inline constexpr char kGateRefuse = '0';
// A question larger than this is refused unasked (a URL of megabytes is no
// page the program loads).
inline constexpr std::size_t kGateMaxQuestion = 4 * 1024 * 1024;
// How long the web process waits for an answer before refusing.
inline constexpr int kGateAnswerTimeoutMs = 5000;

}  // namespace orvane::gtk
