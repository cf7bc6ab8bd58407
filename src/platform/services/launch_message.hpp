#pragma once

// The message a second launch sends to the running instance over its socket:
//   "OSI1" | u32 payload size | payload
//   payload: u32 count | count x (u32 size | bytes): the working directory, then
//   the arguments in order. Integers are little-endian.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/services/single_instance_guard.hpp"

namespace orvane {

inline constexpr std::size_t kLaunchHeaderBytes = 8;
// More than any real launch needs; a bigger message is refused unread, so a
// launch sends only what fits (fit_launch).
inline constexpr std::size_t kMaxLaunchMessageBytes = 64 * 1024;

// The whole message, header included.
std::string encode_launch_message(const SecondLaunch& launch);
// `launch` cut to a message of at most `max_message_bytes`: the arguments
// that do not fit are dropped from the first that does not on (the working
// directory, never used, goes first). A list cut down to the program path
// and one argument loses that argument too, so that it never passes for a
// link given alone. Unchanged when it fits.
SecondLaunch fit_launch(const SecondLaunch& launch, std::size_t max_message_bytes);
// The payload size that the header announces; fails on a wrong magic.
Result<std::uint32_t> decode_launch_header(std::string_view header);
// Fails unless the payload is exactly one well-formed list of texts, none
// holding a NUL byte.
Result<SecondLaunch> decode_launch_payload(std::string_view payload);

// A launch that a restart hands on to the program it executes, as one
// argument of that program: the option below and the launch's message in
// hexadecimal, cut to kMaxCarriedLaunchBytes (see fit_launch).
inline constexpr std::string_view kCarriedLaunchOption = "--carried-launch=";
inline constexpr std::size_t kMaxCarriedLaunchBytes = 32 * 1024;
std::string carried_launch_argument(const SecondLaunch& launch);

// A program's arguments split into its own and the launches carried to it, in
// their order. An argument with the option that does not decode is dropped.
struct CarriedArguments {
    std::vector<std::string> own;
    std::vector<SecondLaunch> carried;
};
CarriedArguments split_carried_launches(const std::vector<std::string>& argv);

}  // namespace orvane
