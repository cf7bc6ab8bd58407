#pragma once

#include <chrono>
#include <cstdint>

namespace orvane {

// The clock of time spans inside one run of the program: never set back, not
// tied to the calendar. Its instants come from the application handle, so a
// test's virtual clock drives them.
struct MonotonicClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<MonotonicClock, duration>;
    static constexpr bool is_steady = true;
};

}  // namespace orvane
