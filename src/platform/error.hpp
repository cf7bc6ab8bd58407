#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvane {

// An operation's failure with its display text. Every platform operation that
// can fail returns Result<T> or Status; the text is what a page receives when a
// command turns the failure into its answer.
struct Error {
    std::string message;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

inline Status ok() { return {}; }

}  // namespace orvane
