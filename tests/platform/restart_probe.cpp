// Restarts itself the way the client does after an update is installed:
// the path is resolved at start, the file there is replaced (as a package
// upgrade does, by renaming a new file over it), and the process restarts.
//
//   restart_probe <out-dir> <replacement> [more arguments...]

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process_restart.hpp"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string executable = orvane::current_executable_path();
    namespace fs = std::filesystem;
    std::ofstream(fs::path(argv[1]) / "resolved") << executable << '\n';
    // The upgrade: a new file takes the old one's name.
    const fs::path staged = executable + ".new";
    fs::copy_file(argv[2], staged, fs::copy_options::overwrite_existing);
    fs::permissions(staged, fs::perms::owner_all);
    fs::rename(staged, executable);
    auto st = orvane::restart_process(executable, std::vector<std::string>(argv, argv + argc));
    std::ofstream(fs::path(argv[1]) / "stayed") << st.error().message << '\n';
    return 3;
}
