// Stands for a child the program starts (the installer, an opened address's
// handler): writes the lines "SigIgn:" and "SigBlk:" of its own
// /proc/self/status (the signals it ignores and blocks, as it was started) to
// the file named by its first argument. A shell would not do: it unblocks
// signals as it starts.

#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ifstream status("/proc/self/status");
    std::ofstream out(argv[1]);
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("SigIgn:") || line.starts_with("SigBlk:")) out << line << '\n';
    }
    return 0;
}
