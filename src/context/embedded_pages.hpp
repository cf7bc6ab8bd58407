#pragma once

#include "context/page_table.hpp"

namespace orvane {

// The page table generated at build time from dist/. Defined by the one
// orvane_context_values_<variant> library linked into the executable: the
// start page carries that variant's built-in workspace origin.
PageTable embedded_page_table() noexcept;

}  // namespace orvane
