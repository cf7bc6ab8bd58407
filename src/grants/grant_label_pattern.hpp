#pragma once

// A glob pattern over a whole window or web-view label, case-sensitive:
// "*" any run of characters, "?" one character, "[...]" one character of a
// class ("[!...]" negated, "a-z" ranges). Characters are UTF-8 code points.

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane {

class LabelPattern {
public:
    static Result<LabelPattern> parse(std::string_view text);

    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    bool literal_ = true;  // no special character: plain comparison
};

}  // namespace orvane
