#pragma once

// Test support: a file's whole contents, for tests that check what a process
// or an installer wrote.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::testing {

// The bytes as they are; empty when the file cannot be read, so a missing
// file fails the comparison that follows.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace orvane::testing
