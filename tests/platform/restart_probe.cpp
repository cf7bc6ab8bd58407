// Restarts itself the way the client does after an update is installed:
// the path is resolved at start, the file there is changed as `how` says, and
// the process restarts.
//
//   restart_probe <out-dir> <how> <replacement> [more arguments...]
//
// how: "replace" (the replacement renamed over the file, as a package upgrade
// does), "remove" (the file taken away), "no-exec" (the replacement without
// the right to run it), "not-a-program" (a file of text). Every start adds a
// line to <out-dir>/runs; a restart that fails writes its error to
// <out-dir>/stayed and ends with status 3.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process_restart.hpp"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    namespace fs = std::filesystem;
    const fs::path out = argv[1];
    const std::string how = argv[2];
    const std::string executable = orvane::current_executable_path();
    std::ofstream(out / "runs", std::ios::app) << "run\n";
    std::ofstream(out / "resolved") << executable << '\n';
    const fs::path staged = executable + ".new";
    if (how == "remove") {
        fs::remove(executable);
    } else {
        if (how == "not-a-program") {
            std::ofstream(staged) << "not a program\n";
        } else {
            fs::copy_file(argv[3], staged, fs::copy_options::overwrite_existing);
        }
        fs::permissions(staged, how == "no-exec" ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::owner_all);
        fs::rename(staged, executable);
    }
    auto st = orvane::restart_process(executable, std::vector<std::string>(argv, argv + argc),
                                      [&] { std::ofstream(out / "cleaned-up") << "yes\n"; });
    std::ofstream(out / "stayed") << st.error().message << '\n';
    return 3;
}
