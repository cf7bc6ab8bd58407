#pragma once

#include <stdexcept>
#include <string_view>

#include "context/app_config.hpp"
#include "context/app_context.hpp"
#include "platform/app_package_info.hpp"
#include "context/builtin_values.hpp"
#include "context/page_table.hpp"

namespace orvane {

// A compiled-in value that does not parse. Thrown on the context thread;
// start-up ends the process with exit code 101 when it sees one.
class ContextBuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Assembles the context from compiled-in constants and the page table, which
// is moved in unchanged. Reads no file and no environment variable. Throws
// ContextBuildError (or std::bad_alloc); it has no other failure.
AppContext build_app_context(PageTable pages);

// The steps of build_app_context, for the values of one build variant.
AppConfig build_app_config(const BuiltinValues& values);
AppPackageInfo build_package_info(std::string_view version_text);

}  // namespace orvane
