#pragma once

// Test support: throwaway minisign keys and signatures made with the real
// `minisign` tool, and the small file and process helpers they need.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::testing {

// A fresh directory under the system's temporary folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs argv[0] (looked up in PATH) with its output discarded; the exit status,
// or -1 when it could not run.
int run_process(const std::vector<std::string>& argv);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void write_file(const std::filesystem::path& path, std::string_view text);

std::string base64(std::string_view bytes);  // standard, with padding
std::string base64(std::span<const std::uint8_t> bytes);

struct MinisignKey {
    std::filesystem::path public_key_file;
    std::filesystem::path secret_key_file;
    std::string key_line;  // line 2 of the public-key file

    // The public-key file as the update settings carry it: the 114-byte form
    // "untrusted comment: minisign public key: <16 HEX>\n<key line>\n".
    std::string public_key_text() const;
    // Its standard Base64 (152 characters): the "pubkey" setting.
    std::string pubkey_setting() const { return base64(public_key_text()); }
};

// A key pair without a password, in dir under the given name.
MinisignKey make_minisign_key(const std::filesystem::path& dir, const std::string& name);

enum class MinisignFormat { prehashed, legacy };  // "ED" (the default) and "Ed" (-l)

// Signs file and gives the text of the .minisig file. An empty trusted
// comment leaves minisign's default.
std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file, MinisignFormat format,
                          const std::string& trusted_comment = {});

// `minisign -V -q` of file against signature_file; true when it verifies.
bool minisign_verify(const MinisignKey& key, const std::filesystem::path& file,
                     const std::filesystem::path& signature_file);

}  // namespace orvane::testing
