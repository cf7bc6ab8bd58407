/*
 * Tests verify_update_signature against minisign signatures made at run time. A suite-wide fixture
 * creates two keys and a random package, then signs it in prehashed, legacy and version-carrying
 * forms. Each table case takes a fresh Material copy, changes one input, verifies it, and expects
 * either success or a fragment of the error message. Other tests check the fixtures with the
 * minisign tool itself, the sizes of the Base64 settings and an empty package, and check
 * check_signed_version alone against a table of trusted comments. The change lambdas read the
 * static fixture, so they rely on gtest running SetUpTestSuite before any case.
 */
#include "updater/component/update_signature.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <memory>
#include <sstream>

#include "minisign_tool.hpp"
#include "updater/component/standard_base64.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;

// What a verification looks at; each case below changes one thing.
struct Material {
    // Newline-separated text as minisign writes it. The cases treat the first line as the
    // untrusted comment, the second as the Base64 signature, the third as the trusted comment and
    // the fourth as the global signature.
    std::string signature_file;  // decoded .minisig text
    std::string pubkey_setting;  // Base64 of the public-key file
    std::vector<std::uint8_t> package;
    std::string version = "1.4.0";
    // When set, this is passed to the verifier verbatim, so a case can break the outer Base64
    // itself, which base64() would always produce well formed.
    std::optional<std::string> signature_setting;  // overrides base64(signature_file)

    // Uses signature_setting if a case set one; otherwise it encodes the possibly edited
    // signature_file.
    Status verify() const {
        return verify_update_signature(package, signature_setting ? *signature_setting : base64(signature_file),
                                       pubkey_setting, version);
    }
};

// Lines come back without their '\n'. A final line with no line feed is kept, and a '\r' stays at
// the end of its line, so "a\r\nb" gives {"a\r", "b"}.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Appends eol after every line, the last one included, so join(split(t)) ends with eol even when t
// did not.
std::string join(const std::vector<std::string>& lines, const std::string& eol = "\n") {
    std::string out;
    for (const std::string& line : lines) out += line + eol;
    return out;
}

// Rewrites the binary content of a Base64 line.
std::string edit_line_bytes(const std::string& line, const std::function<void(std::vector<std::uint8_t>&)>& edit) {
    // Decoding and re-encoding with the same strict codec means an edit changes only the bytes,
    // never the padding or the alphabet of the line.
    auto bytes = decode_standard_base64(line);
    // The throw fails the case as an exception rather than letting it reach a misleading verdict.
    if (!bytes) throw std::runtime_error("not Base64: " + line);
    edit(*bytes);
    return base64(std::span<const std::uint8_t>(*bytes));
}

class MinisignSignatures : public ::testing::Test {
protected:
    // Built once per suite and shared by every case: key signs the fixtures, and other is the
    // second key for the wrong-key cases.
    struct Shared {
        TempDir dir;
        MinisignKey key, other;
        std::vector<std::uint8_t> package;
        std::string prehashed, legacy, by_other, versioned;
    };
    // Static, so the case lambdas, which have no fixture object, can reach it through
    // Access::get().
    static inline std::unique_ptr<Shared> shared;

    static void SetUpTestSuite() {
        // libsodium must be initialised before randombytes_buf, and a negative result means it
        // could not be. ASSERT works here because the function returns void.
        ASSERT_GE(sodium_init(), 0);
        shared = std::make_unique<Shared>();
        Shared& s = *shared;
        s.key = make_minisign_key(s.dir.path(), "release");
        s.other = make_minisign_key(s.dir.path(), "intruder");
        // 64 × 1024 + 7 = 65 543 random bytes, filled afresh each run. They are written to disk
        // because minisign_sign signs a file.
        s.package.resize(64 * 1024 + 7);
        randombytes_buf(s.package.data(), s.package.size());
        const auto file = s.dir.path() / "orvane-setup.exe";
        write_file(file, s.package);
        // Four signatures of the same file: prehashed and legacy by key, prehashed by other, and
        // prehashed by key with a trusted comment that holds a tab-separated version:1.4.0 field,
        // which the version cases compare with Material::version.
        s.prehashed = minisign_sign(s.key, file, MinisignFormat::prehashed);
        s.legacy = minisign_sign(s.key, file, MinisignFormat::legacy);
        s.by_other = minisign_sign(s.other, file, MinisignFormat::prehashed);
        s.versioned = minisign_sign(s.key, file, MinisignFormat::prehashed, "timestamp:1700000000\tversion:1.4.0");
    }
    // Releases the keys, the package and the temporary directory after the suite's last test.
    static void TearDownTestSuite() { shared.reset(); }

    // The baseline every table case edits: a prehashed signature by the right key over the
    // unchanged package, for version 1.4.0, which verifies.
    static Material material() { return Material{shared->prehashed, shared->key.pubkey_setting(), shared->package, "1.4.0", std::nullopt}; }
};

struct SignatureCase {
    const char* name;
    // Applied to a fresh Material copy, so cases cannot affect one another.
    std::function<void(Material&)> change;
    const char* error_part;  // nullptr: accepted
};

// Lets gtest name the case in failure messages instead of dumping its bytes.
void PrintTo(const SignatureCase& c, std::ostream* out) { *out << c.name; }

class SignatureTable : public MinisignSignatures, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(SignatureTable, Verdict) {
    Material m = material();
    GetParam().change(m);
    Status result = m.verify();
    // A null error_part expects acceptance. Otherwise the result must fail with a message
    // containing error_part, so a rejection for the wrong reason still fails the case.
    if (!GetParam().error_part) {
        EXPECT_TRUE(result) << result.error().message;
    } else {
        // ASSERT stops here, so error() is never read from a successful result.
        ASSERT_FALSE(result) << "accepted";
        EXPECT_NE(result.error().message.find(GetParam().error_part), std::string::npos) << result.error().message;
    }
}

// Derives from the fixture only to expose its protected shared state to the case lambdas at
// namespace scope. They run inside a test, after SetUpTestSuite has filled it.
struct Access : MinisignSignatures {
    static const auto& get() { return *shared; }
};

// Replaces one line of the signature file through edit; at() throws if the file has too few lines
// for index.
void set_line(Material& m, std::size_t index, const std::function<std::string(const std::string&)>& edit) {
    auto lines = split(m.signature_file);
    lines.at(index) = edit(lines.at(index));
    m.signature_file = join(lines);
}

void set_algorithm(Material& m, char second) {
    // Rewrites the second byte of the decoded signature line, the second letter of its algorithm
    // label. Going by the case names, 'D' marks prehashed signatures and 'd' legacy ones.
    set_line(m, 1, [&](const std::string& line) { return edit_line_bytes(line, [&](auto& b) { b[1] = static_cast<std::uint8_t>(second); }); });
}

// Takes text by value, so the caller's string is left unchanged.
std::string insert_at(std::string text, std::size_t pos, const std::string& what) { return text.insert(pos, what); }

INSTANTIATE_TEST_SUITE_P(
    Table, SignatureTable,
    ::testing::Values(
        SignatureCase{"prehashed_ED", [](Material&) {}, nullptr},
        SignatureCase{"legacy_Ed", [](Material& m) { m.signature_file = Access::get().legacy; }, nullptr},
        SignatureCase{"crlf_line_ends", [](Material& m) { m.signature_file = join(split(m.signature_file), "\r\n"); }, nullptr},
        SignatureCase{"lines_after_the_fourth", [](Material& m) { m.signature_file += "more\nand more\n"; }, nullptr},
        SignatureCase{"no_final_line_feed", [](Material& m) { m.signature_file.pop_back(); }, nullptr},
        SignatureCase{"pubkey_as_minisign_writes_it", [](Material& m) { m.pubkey_setting = base64(read_file(Access::get().key.public_key_file)); }, nullptr},
        SignatureCase{"pubkey_without_final_line_feed", [](Material& m) {
            std::string text = Access::get().key.public_key_text();
            text.pop_back();
            m.pubkey_setting = base64(text);
        }, nullptr},
        SignatureCase{"pubkey_crlf_and_more_lines", [](Material& m) {
            m.pubkey_setting = base64(join(split(Access::get().key.public_key_text()), "\r\n") + "trailing\r\n");
        }, nullptr},

        // Another key, plainly or with its key id forged.
        SignatureCase{"another_key", [](Material& m) { m.signature_file = Access::get().by_other; }, "another key"},
        SignatureCase{"another_key_forged_id", [](Material& m) {
            m.signature_file = Access::get().by_other;
            // Keeps the other key's signature but writes the release key's eight key-id bytes,
            // bytes 2 to 9 of its decoded key line, into the same slot of the signature line. The
            // id check then passes, and the rejection must come from the signature itself.
            auto own_id = decode_standard_base64(Access::get().key.key_line).value();
            set_line(m, 1, [&](const std::string& line) {
                return edit_line_bytes(line, [&](auto& b) { std::copy_n(own_id.begin() + 2, 8, b.begin() + 2); });
            });
        }, "package does not match"},
        // Contents changed after signing.
        SignatureCase{"edited_trusted_comment", [](Material& m) { set_line(m, 2, [](const std::string& l) { return l + "x"; }); }, "trusted comment"},
        SignatureCase{"flipped_package_byte", [](Material& m) { m.package[m.package.size() / 2] ^= 0x01; }, "package does not match"},
        SignatureCase{"flipped_package_byte_legacy", [](Material& m) {
            m.signature_file = Access::get().legacy;
            m.package.front() ^= 0x80;
        }, "package does not match"},
        SignatureCase{"truncated_package", [](Material& m) { m.package.pop_back(); }, "package does not match"},
        // Algorithm labels.
        SignatureCase{"unknown_algorithm", [](Material& m) { set_algorithm(m, 'X'); }, "algorithm"},
        SignatureCase{"prehashed_relabelled_legacy", [](Material& m) { set_algorithm(m, 'd'); }, "package does not match"},
        SignatureCase{"legacy_relabelled_prehashed", [](Material& m) {
            m.signature_file = Access::get().legacy;
            set_algorithm(m, 'D');
        }, "package does not match"},
        // Base64, outside and inside.
        SignatureCase{"outer_missing_padding", [](Material& m) {
            while (m.signature_file.size() % 3 == 0) m.signature_file += "x\n";  // a length that needs "="
            // The loop adds "x\n" only while the length is a multiple of three. For example, 300
            // bytes become 302, and 302 mod 3 = 2 leaves one "=" of padding, which the next lines
            // strip.
            std::string text = base64(m.signature_file);
            EXPECT_EQ(text.back(), '=');
            while (text.back() == '=') text.pop_back();
            m.signature_setting = text;
        }, "not standard Base64"},
        SignatureCase{"outer_line_break", [](Material& m) { m.signature_setting = insert_at(base64(m.signature_file), 76, "\n"); }, "not standard Base64"},
        SignatureCase{"outer_crlf_at_end", [](Material& m) { m.signature_setting = base64(m.signature_file) + "\r\n"; }, "not standard Base64"},
        SignatureCase{"outer_blank", [](Material& m) { m.signature_setting = insert_at(base64(m.signature_file), 8, " "); }, "not standard Base64"},
        SignatureCase{"outer_url_safe_alphabet", [](Material& m) {
            // "~~~" at a multiple of three encodes as "fn5+": a "+" is sure to appear.
            while (m.signature_file.size() % 3 != 0) m.signature_file += "\n";
            // Padding to a multiple of three first puts "~~~" in a 3-byte group of its own, so its
            // four characters appear unchanged in the encoding.
            m.signature_file += "~~~\n";
            std::string text = base64(m.signature_file);
            EXPECT_NE(text.find('+'), std::string::npos);
            // Maps '+' to '-' and '/' to '_', the URL-safe alphabet, and leaves any '=' as it is;
            // the strict decoder must refuse the result.
            for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
            m.signature_setting = text;
        }, "not standard Base64"},
        SignatureCase{"inner_missing_padding", [](Material& m) {
            // Drops the '=' that ends the inner signature line. The EXPECT_EQ confirms the line
            // was padded, or the case would test nothing.
            set_line(m, 1, [](std::string l) { EXPECT_EQ(l.back(), '='); l.pop_back(); return l; });
        }, "signature line"},
        SignatureCase{"pubkey_line_break", [](Material& m) { m.pubkey_setting = insert_at(m.pubkey_setting, 60, "\n"); }, "not standard Base64"},
        SignatureCase{"not_utf8", [](Material& m) { set_line(m, 0, [](const std::string&) { return std::string("\xff\xfe"); }); }, "UTF-8"},
        // Lines missing or cut short.
        SignatureCase{"truncated_signature_line", [](Material& m) { set_line(m, 1, [](const std::string& l) { return l.substr(0, l.size() - 4); }); }, "signature line"},
        SignatureCase{"truncated_global_line", [](Material& m) { set_line(m, 3, [](const std::string& l) { return l.substr(0, l.size() - 4); }); }, "global signature line"},
        SignatureCase{"no_global_line", [](Material& m) {
            // Dropping the last line removes the global signature line.
            auto lines = split(m.signature_file);
            lines.pop_back();
            m.signature_file = join(lines);
        }, "lacks a line"},
        SignatureCase{"trusted_comment_prefix_cut", [](Material& m) { set_line(m, 2, [](const std::string& l) { return l.substr(1); }); }, "prefix"},
        SignatureCase{"truncated_pubkey_line", [](Material& m) {
            // Keeps the comment line of the public key but cuts its key line to 52 characters,
            // still a multiple of four, so it decodes to too few bytes.
            auto lines = split(Access::get().key.public_key_text());
            lines[1] = lines[1].substr(0, 52);
            m.pubkey_setting = base64(join(lines));
        }, "malformed public key"},
        SignatureCase{"pubkey_comment_only", [](Material& m) { m.pubkey_setting = base64(split(Access::get().key.public_key_text())[0] + "\n"); }, "lacks"},
        SignatureCase{"pubkey_bare_key_line", [](Material& m) { m.pubkey_setting = Access::get().key.key_line; }, "public key"},
        SignatureCase{"empty_pubkey", [](Material& m) { m.pubkey_setting.clear(); }, "lacks"},
        // The signed version.
        SignatureCase{"signed_version_matches", [](Material& m) { m.signature_file = Access::get().versioned; }, nullptr},
        SignatureCase{"signed_version_differs", [](Material& m) {
            m.signature_file = Access::get().versioned;
            // Same signed file with an expected version one patch higher, so only the version
            // check can reject it.
            m.version = "1.4.1";
        }, "version mismatch"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MinisignSignatures, ToolAgreesOnTheFixtures) {
    // The same files pass the reference tool, so the fixtures themselves are sound.
    const auto file = shared->dir.path() / "orvane-setup.exe";
    const auto sig = shared->dir.path() / "check.minisig";
    // The three fixtures made by key must pass the tool and by_other must not, the same verdicts
    // the table expects from the verifier.
    for (const std::string* text : {&shared->prehashed, &shared->legacy, &shared->versioned}) {
        write_file(sig, *text);
        EXPECT_TRUE(minisign_verify(shared->key, file, sig));
    }
    write_file(sig, shared->by_other);
    EXPECT_FALSE(minisign_verify(shared->key, file, sig));
}

TEST_F(MinisignSignatures, SettingSizesMatchTheConfiguredForm) {
    EXPECT_EQ(shared->key.public_key_text().size(), 114u);
    // The setting is the Base64 of the 114-byte text: 114 / 3 = 38 groups, and 38 × 4 = 152
    // characters, with no padding.
    EXPECT_EQ(shared->key.pubkey_setting().size(), 152u);
}

TEST_F(MinisignSignatures, EmptyPackageVerifiesWhenSignedEmpty) {
    const auto file = shared->dir.path() / "empty";
    write_file(file, std::string_view{});
    const std::string sig = minisign_sign(shared->key, file, MinisignFormat::prehashed);
    // An empty span as the package matches the signature of the empty file.
    EXPECT_TRUE(verify_update_signature({}, base64(sig), shared->key.pubkey_setting(), "1.4.0"));
    const std::vector<std::uint8_t> one_byte{0};
    // A single zero byte must not verify against that same signature.
    EXPECT_FALSE(verify_update_signature(one_byte, base64(sig), shared->key.pubkey_setting(), "1.4.0"));
}

// ---- The signed version, against the version text 1.4.0 unless stated.

struct SignedVersionCase {
    const char* trusted_comment;
    const char* version_text;
    bool accepted;
};

void PrintTo(const SignedVersionCase& c, std::ostream* out) {
    *out << '"' << c.trusted_comment << "\" for " << c.version_text;
}

class SignedVersion : public ::testing::TestWithParam<SignedVersionCase> {};

TEST_P(SignedVersion, Table) {
    const auto& c = GetParam();
    // Calls check_signed_version directly with the trusted-comment text and the expected version
    // text, without keys or a package.
    Status result = check_signed_version(c.trusted_comment, c.version_text);
    EXPECT_EQ(result.has_value(), c.accepted) << '"' << c.trusted_comment << "\" for " << c.version_text;
    if (!result) {
        // Each rejection message must quote the expected version text.
        EXPECT_NE(result.error().message.find(c.version_text), std::string::npos);
    }
}

// As the cases show, fields are split on tabs only, and the first field that starts exactly with
// "version:" decides. A comment without such a field is accepted. Leading lowercase 'v's are
// dropped, two versions that parse are compared including build metadata, and versions that do not
// parse must match byte for byte.
INSTANTIATE_TEST_SUITE_P(
    Table, SignedVersion,
    ::testing::Values(SignedVersionCase{"version:1.4.0", "1.4.0", true}, SignedVersionCase{"version:v1.4.0", "1.4.0", true},
                      SignedVersionCase{"version:vv1.4.0", "1.4.0", true}, SignedVersionCase{"version:1.4.0+7", "1.4.0", false},
                      SignedVersionCase{"version:1.4.0-rc.1", "1.4.0", false}, SignedVersionCase{"version:1.4", "1.4.0", false},
                      SignedVersionCase{"version:V1.4.0", "1.4.0", false}, SignedVersionCase{"version:", "1.4.0", false},
                      SignedVersionCase{"version:1.4.0 ", "1.4.0", false}, SignedVersionCase{"version:1.4.1", "1.4.0", false},
                      SignedVersionCase{"version:1.4.0+7", "1.4.0+7", true}, SignedVersionCase{"version:1.4.0+07", "1.4.0+7", false},
                      SignedVersionCase{"version:1.4", "1.4", true},  // neither parses: byte for byte
                      SignedVersionCase{"version:v1.4", "1.4", false},
                      SignedVersionCase{"", "1.4.0", true}, SignedVersionCase{"timestamp:1700000000\tfile:orvane-setup.exe", "1.4.0", true},
                      SignedVersionCase{"timestamp:1700000000\tversion:1.4.0\tfile:x", "1.4.0", true},
                      SignedVersionCase{"timestamp:1700000000\tversion:2.0.0", "1.4.0", false},
                      SignedVersionCase{"version:1.4.0\tversion:2.0.0", "1.4.0", true},  // the first field decides
                      SignedVersionCase{"version:2.0.0\tversion:1.4.0", "1.4.0", false},
                      SignedVersionCase{"Version:2.0.0", "1.4.0", true}, SignedVersionCase{" version:2.0.0", "1.4.0", true},
                      SignedVersionCase{"app version:2.0.0", "1.4.0", true},
                      SignedVersionCase{"timestamp:1 version:2.0.0", "1.4.0", true}));  // a blank separates no fields

}  // namespace
}  // namespace orvane
