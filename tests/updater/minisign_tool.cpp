/*
 * Test helpers that make temporary folders, run programs with their output discarded, read and
 * write whole files, encode Base64 through libsodium, and drive the external minisign tool.
 * make_minisign_key runs minisign -G and keeps the key line from the public key file,
 * public_key_text rebuilds that file from the key line, and minisign_sign runs minisign -S and
 * returns the .minisig text. Every failure throws std::runtime_error except run_process, which
 * returns -1.
 */
#include "minisign_tool.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

// environ is passed to posix_spawnp so the child inherits this process's environment, including
// the PATH used to find it.
extern char** environ;

namespace orvane::testing {

TempDir::TempDir() {
    // mkdtemp replaces the XXXXXX in place and makes the folder with mode 0700; path_ is set only
    // after it succeeds.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-updater-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ignored);
}

int run_process(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // Spawn needs char* pointers; the strings in argv outlive the child's start, so the pointers
    // stay valid.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams go to /dev/null, so the tool can neither wait on input nor
    // clutter the test output.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp reports failure through its return value, which becomes -1.
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child killed by a signal also gives -1, the same as one that could not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, this catches both a failed open and a failed write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const std::filesystem::path& path, std::string_view text) {
    write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string base64(std::span<const std::uint8_t> bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a NUL terminator, which is dropped. For example, 3 bytes give a
    // length of 5 and the 4-character text.
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string base64(std::string_view bytes) {
    return base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string MinisignKey::public_key_text() const {
    std::vector<std::uint8_t> raw(64);
    std::size_t length = 0;
    sodium_base642bin(raw.data(), raw.size(), key_line.data(), key_line.size(), nullptr, &length, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    // The key line must decode to exactly 42 bytes, or the call throws.
    if (length != 42) throw std::runtime_error("unexpected minisign key line");
    std::uint64_t id = 0;  // minisign shows the key id as a little-endian number
    // Bytes 2 to 9 are read with raw[9] as the highest byte. For example, 01 followed by seven 00
    // bytes gives id 1, printed as 0000000000000001.
    for (int i = 7; i >= 0; --i) id = (id << 8) | raw[2 + static_cast<std::size_t>(i)];
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(id));
    return "untrusted comment: minisign public key: " + std::string(hex) + "\n" + key_line + "\n";
}

MinisignKey make_minisign_key(const std::filesystem::path& dir, const std::string& name) {
    MinisignKey key;
    key.public_key_file = dir / (name + ".pub");
    key.secret_key_file = dir / (name + ".key");
    // -W makes a key without a password and -f overwrites existing files, so a name can be reused
    // in the same folder.
    if (run_process({"minisign", "-G", "-W", "-f", "-p", key.public_key_file.string(), "-s",
                     key.secret_key_file.string()}) != 0) {
        throw std::runtime_error("minisign -G failed");
    }
    std::istringstream lines(read_file(key.public_key_file));
    std::string comment;
    // The comment line is discarded; the second line is the key line.
    std::getline(lines, comment);
    std::getline(lines, key.key_line);
    return key;
}

std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file, MinisignFormat format,
                          const std::string& trusted_comment) {
    // The signature is written next to the file and read straight back, so signing the same file
    // again just overwrites it.
    const std::filesystem::path signature_file = file.string() + ".minisig";
    std::vector<std::string> argv = {"minisign", "-S", "-s", key.secret_key_file.string(), "-m", file.string(),
                                     "-x", signature_file.string()};
    if (format == MinisignFormat::legacy) argv.push_back("-l");
    if (!trusted_comment.empty()) {
        argv.push_back("-t");
        argv.push_back(trusted_comment);
    }
    if (run_process(argv) != 0) throw std::runtime_error("minisign -S failed");
    return read_file(signature_file);
}

bool minisign_verify(const MinisignKey& key, const std::filesystem::path& file,
                     const std::filesystem::path& signature_file) {
    // -q keeps the tool quiet; exit status 0 means it verified.
    return run_process({"minisign", "-V", "-q", "-p", key.public_key_file.string(), "-x", signature_file.string(),
                        "-m", file.string()}) == 0;
}

}  // namespace orvane::testing
