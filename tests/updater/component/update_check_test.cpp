/*
 * Exercises UpdateClient::check against a FakeHttpTransport that answers each endpoint URL with a
 * prepared status, body or failure. A parameterised table pairs manifests with the outcome each
 * must give. Further tests check what the descriptor carries, the bound on JSON nesting, the order
 * in which several endpoints are tried and which answer ends the search, and the rules
 * UpdateClient::create applies to endpoint URLs. Each test builds its own transport and client, so
 * no state crosses tests.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_http_transport.hpp"
#include "platform/codec/bounded_json.hpp"
#include "updater/component/update_client.hpp"

namespace orvane {
namespace {

using testing::FakeHttpTransport;

// The only URL check_manifest answers, so single-endpoint clients must use it.
constexpr const char* kEndpoint = "https://updates.example/updater.json";
// This value is never verified during a check. It only has to come back unchanged on the
// descriptor.
constexpr const char* kPubkey = "cHVia2V5";

// Defaults to a Windows target, running 1.2.3 and one https endpoint. The version is dereferenced,
// so `running` must parse as semver.
UpdateClientSettings settings_for(UpdateOs os = UpdateOs::windows, const char* running = "1.2.3",
                                  std::vector<std::string> endpoints = {kEndpoint}) {
    UpdateClientSettings s;
    s.endpoints = std::move(endpoints);
    s.pubkey = kPubkey;
    s.current_version = *parse_semver(running);
    s.target = update_target(os);
    return s;
}

// Maps to three outcomes: an error, an empty optional (up to date), or a descriptor (update). A
// create failure is returned as an error, so a table case sees it the same way as a check failure.
Result<std::optional<UpdateDescriptor>> check_manifest(const std::string& body, UpdateOs os = UpdateOs::windows,
                                                       const char* running = "1.2.3") {
    auto transport = std::make_shared<FakeHttpTransport>();
    transport->answer(kEndpoint, FakeHttpTransport::status(200, body));
    auto client = UpdateClient::create(settings_for(os, running), transport);
    if (!client) return std::unexpected(client.error());
    return client->check();
}

enum class Expect { up_to_date, update, error };

// The fields after `expect` are read only for their own outcome. A null error_part accepts any
// message.
struct ManifestCase {
    const char* name;
    const char* manifest;
    Expect expect;
    const char* version = nullptr;    // update: the descriptor's version
    const char* url = nullptr;        // update: the download URL
    const char* signature = nullptr;  // update: the signature
    const char* error_part = nullptr; // error: a part of its text
    UpdateOs os = UpdateOs::windows;
    const char* running = "1.2.3";
};

// Lets gtest print a parameter by its name instead of its bytes.
std::ostream& operator<<(std::ostream& out, const ManifestCase& c) { return out << c.name; }

class ManifestTable : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestTable, Outcome) {
    const ManifestCase& c = GetParam();
    auto result = check_manifest(c.manifest, c.os, c.running);
    switch (c.expect) {
        case Expect::error:
            ASSERT_FALSE(result) << "accepted: " << c.manifest;
            if (c.error_part) {
                // Only a fragment of the message is required, so wording around it may change.
                EXPECT_NE(result.error().message.find(c.error_part), std::string::npos) << result.error().message;
            }
            break;
        case Expect::up_to_date:
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_FALSE(result->has_value());
            break;
        case Expect::update:
            ASSERT_TRUE(result) << result.error().message;
            ASSERT_TRUE(result->has_value());
            const UpdateDescriptor& u = **result;
            EXPECT_EQ(u.version, c.version);
            EXPECT_EQ(u.download_url, c.url);
            EXPECT_EQ(u.signature, c.signature);
            break;
    }
}

// Two platform entries reused below.
#define NSIS R"("windows-x86_64-nsis": {"url": "https://dl.example/a.nsis.exe", "signature": "sig-nsis"})"
// These are macros rather than constants so they splice into raw-string manifests by
// adjacent-literal concatenation. They are undefined after the table.
#define PLAIN R"("windows-x86_64": {"url": "https://dl.example/a.exe", "signature": "sig-plain"})"

// Each case becomes a test named after its `name`, so names must be unique identifiers. The cases
// pin several rules. The installer-specific key wins over the plain one. The version is compared
// before a platform key is looked up, yet every entry is validated first. Top-level url and
// signature are used only when platforms is absent or null. Build metadata counts as newer, and it
// compares numerically: 1.2.3+4 is below a running 1.2.3+10.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestTable,
    ::testing::Values(
        // Platform keys, installer-specific first.
        ManifestCase{"both_keys", R"({"version": "1.3.0", "platforms": {)" PLAIN "," NSIS "}}", Expect::update,
                     "1.3.0", "https://dl.example/a.nsis.exe", "sig-nsis"},
        ManifestCase{"plain_key_only", R"({"version": "1.3.0", "platforms": {)" PLAIN "}}", Expect::update, "1.3.0",
                     "https://dl.example/a.exe", "sig-plain"},
        ManifestCase{"no_key_lists_both", R"({"version": "1.3.0", "platforms": {"darwin-aarch64": {"url": "https://dl.example/m", "signature": "s"}}})",
                     Expect::error, nullptr, nullptr, nullptr, "windows-x86_64-nsis, windows-x86_64"},
        ManifestCase{"key_case_differs", R"({"version": "1.3.0", "platforms": {"Windows-x86_64": {"url": "https://dl.example/a", "signature": "s"}}})",
                     Expect::error, nullptr, nullptr, nullptr, "windows-x86_64"},
        ManifestCase{"linux_deb_first", R"({"version": "1.3.0", "platforms": {"linux-x86_64": {"url": "https://dl.example/l", "signature": "l"}, "linux-x86_64-deb": {"url": "https://dl.example/l.deb", "signature": "deb"}, )" NSIS "}}",
                     Expect::update, "1.3.0", "https://dl.example/l.deb", "deb", nullptr, UpdateOs::gnu_linux},
        ManifestCase{"linux_plain", R"({"version": "1.3.0", "platforms": {"linux-x86_64": {"url": "https://dl.example/l", "signature": "l"}, )" NSIS "}}",
                     Expect::update, "1.3.0", "https://dl.example/l", "l", nullptr, UpdateOs::gnu_linux},
        ManifestCase{"linux_ignores_windows_keys", R"({"version": "1.3.0", "platforms": {)" NSIS "," PLAIN "}}",
                     Expect::error, nullptr, nullptr, nullptr, "linux-x86_64-deb, linux-x86_64", UpdateOs::gnu_linux},
        // The version rule comes before the choice of the download.
        ManifestCase{"equal_version_no_key", R"({"version": "1.2.3", "platforms": {}})", Expect::up_to_date},
        ManifestCase{"lower_version", R"({"version": "1.2.2", "platforms": {)" NSIS "}}", Expect::up_to_date},
        ManifestCase{"prerelease_of_running", R"({"version": "1.2.3-rc.1", "platforms": {)" NSIS "}}", Expect::up_to_date},
        ManifestCase{"build_metadata_is_newer", R"({"version": "1.2.3+1", "platforms": {)" NSIS "}}", Expect::update,
                     "1.2.3+1", "https://dl.example/a.nsis.exe", "sig-nsis"},
        ManifestCase{"next_prerelease", R"({"version": "1.2.4-beta.1", "platforms": {)" NSIS "}}", Expect::update,
                     "1.2.4-beta.1", "https://dl.example/a.nsis.exe", "sig-nsis"},
        ManifestCase{"running_build_lower", R"({"version": "1.2.3+4", "platforms": {)" NSIS "}}", Expect::up_to_date,
                     nullptr, nullptr, nullptr, nullptr, UpdateOs::windows, "1.2.3+10"},
        // But a manifest is read whole before its version is compared.
        ManifestCase{"equal_version_bad_entry", R"({"version": "1.2.3", "platforms": {"x": {"url": "https://dl.example/x"}}})", Expect::error},
        // Version text.
        ManifestCase{"one_v", R"({"version": "v1.3.0", "platforms": {)" NSIS "}}", Expect::update, "1.3.0",
                     "https://dl.example/a.nsis.exe", "sig-nsis"},
        ManifestCase{"two_vs", R"({"version": "vv1.3.0", "platforms": {)" NSIS "}}", Expect::update, "1.3.0",
                     "https://dl.example/a.nsis.exe", "sig-nsis"},
        ManifestCase{"upper_v", R"({"version": "V1.3.0", "platforms": {)" NSIS "}}", Expect::error},
        ManifestCase{"two_numbers", R"({"version": "1.3", "platforms": {)" NSIS "}}", Expect::error},
        ManifestCase{"four_numbers", R"({"version": "1.3.0.1", "platforms": {)" NSIS "}}", Expect::error},
        ManifestCase{"version_not_string", R"({"version": 2, "platforms": {)" NSIS "}}", Expect::error},
        ManifestCase{"no_version", R"({"platforms": {)" NSIS "}}", Expect::error},
        ManifestCase{"name_alias", R"({"name": "1.3.0", "platforms": {)" NSIS "}}", Expect::update, "1.3.0",
                     "https://dl.example/a.nsis.exe", "sig-nsis"},
        ManifestCase{"name_and_null_version", R"({"name": "1.3.0", "version": null, "platforms": {)" NSIS "}}",
                     Expect::update, "1.3.0", "https://dl.example/a.nsis.exe", "sig-nsis"},
        ManifestCase{"name_and_version", R"({"name": "1.3.0", "version": "1.3.0", "platforms": {)" NSIS "}}", Expect::error},
        ManifestCase{"key_case_matters", R"({"Version": "1.3.0", "platforms": {)" NSIS "}}", Expect::error},
        // Platform entries: every one must be valid.
        ManifestCase{"other_entry_lacks_signature", R"({"version": "1.3.0", "platforms": {)" PLAIN R"(, "linux-x86_64": {"url": "https://dl.example/l"}}})", Expect::error},
        ManifestCase{"other_entry_bad_url", R"({"version": "1.3.0", "platforms": {)" PLAIN R"(, "x": {"url": "dl/relative", "signature": "s"}}})", Expect::error},
        ManifestCase{"entry_null_url", R"({"version": "1.3.0", "platforms": {"windows-x86_64": {"url": null, "signature": "s"}}})", Expect::error},
        ManifestCase{"entry_signature_number", R"({"version": "1.3.0", "platforms": {"windows-x86_64": {"url": "https://dl.example/a", "signature": 5}}})", Expect::error},
        ManifestCase{"entry_not_object", R"({"version": "1.3.0", "platforms": {"windows-x86_64": "https://dl.example/a"}})", Expect::error},
        ManifestCase{"entry_null", R"({"version": "1.3.0", "platforms": {)" PLAIN R"(, "x": null}})", Expect::error},
        ManifestCase{"entry_extra_keys", R"({"version": "1.3.0", "platforms": {"windows-x86_64": {"url": "https://dl.example/a", "signature": "s", "size": 7}}})",
                     Expect::update, "1.3.0", "https://dl.example/a", "s"},
        ManifestCase{"platforms_array", R"({"version": "1.3.0", "platforms": [], "url": "https://dl.example/t", "signature": "t"})", Expect::error},
        // Top-level url and signature.
        ManifestCase{"top_level_pair", R"({"version": "1.3.0", "url": "https://dl.example/t", "signature": "t"})", Expect::update,
                     "1.3.0", "https://dl.example/t", "t"},
        ManifestCase{"platforms_null_top_level_pair", R"({"version": "1.3.0", "platforms": null, "url": "https://dl.example/t", "signature": "t"})",
                     Expect::update, "1.3.0", "https://dl.example/t", "t"},
        ManifestCase{"top_level_ignored_with_platforms", R"({"version": "1.3.0", "url": "https://dl.example/t", "signature": "t", "platforms": {)" PLAIN "}}",
                     Expect::update, "1.3.0", "https://dl.example/a.exe", "sig-plain"},
        ManifestCase{"top_level_bad_url_with_platforms", R"({"version": "1.3.0", "url": "not a url", "platforms": {)" PLAIN "}}", Expect::error},
        ManifestCase{"top_level_url_wrong_type", R"({"version": "1.3.0", "url": 1, "platforms": {)" PLAIN "}}", Expect::error},
        ManifestCase{"top_level_no_signature", R"({"version": "1.3.0", "url": "https://dl.example/t"})", Expect::error},
        ManifestCase{"top_level_null_signature", R"({"version": "1.3.0", "url": "https://dl.example/t", "signature": null})", Expect::error},
        ManifestCase{"top_level_no_url", R"({"version": "1.3.0", "signature": "t"})", Expect::error},
        ManifestCase{"url_serialised", R"({"version": "1.3.0", "url": "HTTPS://DL.Example:443/a b", "signature": "t"})", Expect::update,
                     "1.3.0", "https://dl.example/a%20b", "t"},
        // Notes and dates.
        ManifestCase{"notes_wrong_type", R"({"version": "1.3.0", "notes": ["x"], "platforms": {)" PLAIN "}}", Expect::error},
        ManifestCase{"pub_date_blank_separator", R"({"version": "1.3.0", "pub_date": "2024-05-01 10:00:00Z", "platforms": {)" PLAIN "}}",
                     Expect::update, "1.3.0", "https://dl.example/a.exe", "sig-plain"},
        ManifestCase{"pub_date_without_offset", R"({"version": "1.3.0", "pub_date": "2024-05-01T10:00:00", "platforms": {)" PLAIN "}}", Expect::error},
        ManifestCase{"pub_date_number", R"({"version": "1.3.0", "pub_date": 1714557600, "platforms": {)" PLAIN "}}", Expect::error},
        ManifestCase{"pub_date_null", R"({"version": "1.3.0", "pub_date": null, "platforms": {)" PLAIN "}}", Expect::update,
                     "1.3.0", "https://dl.example/a.exe", "sig-plain"},
        ManifestCase{"unknown_keys_ignored", R"({"version": "1.3.0", "mandatory": true, "platforms": {)" PLAIN "}}", Expect::update,
                     "1.3.0", "https://dl.example/a.exe", "sig-plain"},
        ManifestCase{"not_an_object", R"(["1.3.0"])", Expect::error}),
    [](const auto& info) { return std::string(info.param.name); });

#undef NSIS
#undef PLAIN

// Checks that every descriptor field comes from the manifest or the settings. The "v" of "v1.4.0"
// is dropped, ".5" becomes 500,000,000 ns and "+02:00" becomes 120 minutes.
TEST(UpdateCheck, DescriptorCarriesTheManifestAndSettings) {
    const std::string body =
        R"({"version": "v1.4.0", "notes": "Corrections \u00e9t\u00e9", "pub_date": "2024-05-01T10:00:00.5+02:00",
            "platforms": {"windows-x86_64": {"url": "https://dl.example/a.exe", "signature": "c2ln"}}})";
    auto transport = std::make_shared<FakeHttpTransport>();
    transport->answer(kEndpoint, FakeHttpTransport::status(200, body));
    auto settings = settings_for();
    settings.process_arguments = {"orvane-desktop", "--flag"};
    // Counts calls, to prove that the descriptor's before_exit is the settings' callback, not a
    // copy that does nothing.
    int cleanups = 0;
    settings.before_exit = [&cleanups] { ++cleanups; };
    auto client = UpdateClient::create(settings, transport);
    ASSERT_TRUE(client);
    auto result = client->check();
    ASSERT_TRUE(result && *result);
    const UpdateDescriptor& u = **result;
    EXPECT_EQ(u.version, "1.4.0");
    EXPECT_EQ(u.current_version, "1.2.3");
    EXPECT_EQ(u.notes, std::optional<std::string>("Corrections \u00e9t\u00e9"));
    ASSERT_TRUE(u.pub_date);
    EXPECT_EQ(*u.pub_date, (DateTimeOffset{2024, 5, 1, 10, 0, 0, 500000000, 120}));
    EXPECT_EQ(u.target, "windows");
    EXPECT_EQ(u.download_url, "https://dl.example/a.exe");
    EXPECT_EQ(u.signature, "c2ln");
    // The descriptor keeps the whole parsed manifest, equal to the body as JSON rather than as
    // text.
    EXPECT_EQ(u.manifest, nlohmann::json::parse(body));
    EXPECT_EQ(u.pubkey, kPubkey);
    EXPECT_EQ(u.process_arguments, settings.process_arguments);
    ASSERT_TRUE(u.before_exit);
    u.before_exit();
    EXPECT_EQ(cleanups, 1);
}

// The descriptor keeps the whole manifest and is copied (a failed install
// restores it): a manifest nested deeper than any real one is refused at once.
TEST(UpdateCheck, NestingIsBoundedSoTheDescriptorCanBeCopied) {
    // A valid manifest whose "extra" field receives the nested value, so depth is the only
    // possible fault.
    const std::string head = R"({"version": "1.3.0", "platforms": {"windows-x86_64": {"url": "https://dl.example/a", "signature": "s"}}, "extra": )";
    // Wraps 0 in `levels` arrays or {"a": objects. For example, nested(2, false) appends "[[0]]"
    // and then the outer "}". The outer manifest object adds one more level.
    auto nested = [&](std::size_t levels, bool objects) {
        std::string text = head;
        for (std::size_t i = 0; i < levels; ++i) text += objects ? R"({"a":)" : "[";
        text += "0";
        text.append(levels, objects ? '}' : ']');
        return text + "}";
    };
    struct Case {
        const char* name;
        std::string manifest;
        bool accepted;
    } cases[] = {
        {"extra field at the bound", nested(kMaxJsonDepth - 1, false), true},
        {"one level too deep", nested(kMaxJsonDepth, true), false},
        // Inside the manifest's 4 MiB cap.
        {"two million arrays", nested(2'000'000, false), false},
        {"600000 objects", nested(600'000, true), false},
    };
    for (const auto& c : cases) {
        // Every case stays inside the size cap, so only depth can refuse it. Two million arrays
        // take 4,000,000 bytes plus the head, and 600,000 objects take 6 bytes each, 3,600,000 in
        // all.
        ASSERT_LE(c.manifest.size(), kManifestSizeLimit) << c.name;
        auto result = check_manifest(c.manifest);
        if (!c.accepted) {
            ASSERT_FALSE(result) << c.name;
            // The message is compared exactly, so changing its text breaks this test.
            EXPECT_EQ(result.error().message, "update manifest is nested deeper than 64 levels") << c.name;
            continue;
        }
        ASSERT_TRUE(result && *result) << c.name;
        // Copying the descriptor at the accepted depth must keep the manifest equal.
        UpdateDescriptor copy = **result;
        EXPECT_EQ(copy.manifest, (*result)->manifest) << c.name;
    }
}

// Absent and null notes both give no notes. pub_date, absent from both bodies, is empty too.
TEST(UpdateCheck, AbsentOrNullNotesGiveNoNotes) {
    for (const char* body : {R"({"version": "1.3.0", "url": "https://dl.example/t", "signature": "t"})",
                             R"({"version": "1.3.0", "notes": null, "url": "https://dl.example/t", "signature": "t"})"}) {
        auto result = check_manifest(body);
        ASSERT_TRUE(result && *result) << body;
        EXPECT_FALSE((*result)->notes) << body;
        EXPECT_FALSE((*result)->pub_date) << body;
    }
}

TEST(UpdateCheck, LinuxDescriptorNamesItsTarget) {
    auto result = check_manifest(R"({"version": "1.3.0", "url": "https://dl.example/t", "signature": "t"})",
                                 UpdateOs::gnu_linux);
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->target, "linux");
}

// The order matters: check tries the keys in this order, so the installer-specific key is
// preferred.
TEST(UpdateTargetKeys, InstallerSpecificKeyFirst) {
    EXPECT_EQ(update_platform_keys(update_target(UpdateOs::windows)),
              (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    EXPECT_EQ(update_platform_keys(update_target(UpdateOs::gnu_linux)),
              (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
}

// ---- Several endpoints: which answer decides.

constexpr const char* kFirst = "https://one.example/updater.json";
constexpr const char* kSecond = "https://two.example/updater.json";
// The smallest manifest that is accepted, with version 1.3.0 above the running 1.2.3.
constexpr const char* kGood = R"({"version": "1.3.0", "url": "https://dl.example/t", "signature": "t"})";
// Has a version but no url or signature, so the manifest is refused rather than unreadable.
constexpr const char* kRefused = R"({"version": "1.3.0"})";

// Each run gets a fresh transport. check builds a client over kFirst then kSecond, in that order.
struct EndpointRun {
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
    Result<std::optional<UpdateDescriptor>> check() {
        auto client = UpdateClient::create(settings_for(UpdateOs::windows, "1.2.3", {kFirst, kSecond}), transport);
        EXPECT_TRUE(client);
        return client->check();
    }
};

// A 204 answer means no update and ends the search, so kSecond is never asked.
TEST(UpdateCheckEndpoints, NoContentEndsTheCheckWithNoUpdate) {
    EndpointRun run;
    run.transport->answer(kFirst, FakeHttpTransport::status(204));
    run.transport->answer(kSecond, FakeHttpTransport::status(200, kGood));
    auto result = run.check();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(run.transport->urls_asked(), std::vector<std::string>{kFirst});
}

// A request-stage failure does not end the search, so the next endpoint is tried.
TEST(UpdateCheckEndpoints, FailedRequestThenAcceptedManifest) {
    EndpointRun run;
    run.transport->answer(kFirst, FakeHttpTransport::failure(HttpFailureStage::request, "connection refused"));
    run.transport->answer(kSecond, FakeHttpTransport::status(200, kGood));
    auto result = run.check();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->version, "1.3.0");
}

// A later 204 outweighs the earlier failure, which is not reported.
TEST(UpdateCheckEndpoints, FailedRequestThenNoContent) {
    EndpointRun run;
    run.transport->answer(kFirst, FakeHttpTransport::failure(HttpFailureStage::request, "connection refused"));
    run.transport->answer(kSecond, FakeHttpTransport::status(204));
    auto result = run.check();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value());
}

TEST(UpdateCheckEndpoints, RefusedManifestThenAcceptedOne) {
    EndpointRun run;
    run.transport->answer(kFirst, FakeHttpTransport::status(200, kRefused));
    run.transport->answer(kSecond, FakeHttpTransport::status(200, kGood));
    auto result = run.check();
    ASSERT_TRUE(result && *result);
}

// The first accepted manifest ends the search.
TEST(UpdateCheckEndpoints, AcceptedManifestStopsTheSearch) {
    EndpointRun run;
    run.transport->answer(kFirst, FakeHttpTransport::status(200, kGood));
    run.transport->answer(kSecond, FakeHttpTransport::status(204));
    auto result = run.check();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(run.transport->urls_asked(), std::vector<std::string>{kFirst});
}

// Both endpoints leave an error. The manifest refusal, which came later, is the one returned.
TEST(UpdateCheckEndpoints, LastRememberedErrorWins) {
    EndpointRun run;
    run.transport->answer(kFirst, FakeHttpTransport::failure(HttpFailureStage::request, "connection refused"));
    run.transport->answer(kSecond, FakeHttpTransport::status(200, kRefused));
    auto result = run.check();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("manifest"), std::string::npos) << result.error().message;
}

// A 500 leaves no error of its own, so the earlier failure comes back word for word.
TEST(UpdateCheckEndpoints, OtherStatusRemembersNothing) {
    EndpointRun run;
    run.transport->answer(kFirst, FakeHttpTransport::failure(HttpFailureStage::request, "connection refused"));
    run.transport->answer(kSecond, FakeHttpTransport::status(500));
    auto result = run.check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "connection refused");
}

// With no error remembered from any endpoint, check reports that no valid manifest was found,
// after asking both.
TEST(UpdateCheckEndpoints, NotFoundEverywhereIsNoValidManifest) {
    EndpointRun run;
    run.transport->answer(kFirst, FakeHttpTransport::status(404));
    run.transport->answer(kSecond, FakeHttpTransport::status(304));
    auto result = run.check();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("no valid update manifest"), std::string::npos);
    EXPECT_EQ(run.transport->urls_asked(), (std::vector<std::string>{kFirst, kSecond}));
}

// Unlike a request failure or a refused manifest, an unreadable or empty 200 body, a body-stage
// failure or a setup failure ends the check at the first endpoint.
TEST(UpdateCheckEndpoints, ErrorsThatEndTheCheckAtOnce) {
    const HttpResult first_answers[] = {
        FakeHttpTransport::status(200, "<html>not json</html>"),
        FakeHttpTransport::status(200, ""),
        FakeHttpTransport::failure(HttpFailureStage::body, "connection reset"),
        FakeHttpTransport::failure(HttpFailureStage::setup, "no client"),
    };
    for (const HttpResult& first : first_answers) {
        EndpointRun run;
        run.transport->answer(kFirst, first);
        run.transport->answer(kSecond, FakeHttpTransport::status(200, kGood));
        EXPECT_FALSE(run.check());
        EXPECT_EQ(run.transport->urls_asked(), std::vector<std::string>{kFirst});
    }
}

// Any 2xx status counts as success, not only 200.
TEST(UpdateCheckEndpoints, AnySuccessStatusCarriesTheManifest) {
    for (int status : {200, 201, 203, 299}) {
        EndpointRun run;
        run.transport->answer(kFirst, FakeHttpTransport::status(status, kGood));
        auto result = run.check();
        ASSERT_TRUE(result && *result) << status;
    }
}

// Both requests, the 404 and the 204, are checked. Each has exactly two headers in this order, and
// the body is capped at kManifestSizeLimit.
TEST(UpdateCheckEndpoints, RequestsAskForJsonWithinLimits) {
    EndpointRun run;
    run.transport->answer(kFirst, FakeHttpTransport::status(404));
    run.transport->answer(kSecond, FakeHttpTransport::status(204));
    ASSERT_TRUE(run.check());
    for (const HttpRequest& r : run.transport->requests()) {
        ASSERT_EQ(r.headers.size(), 2u);
        EXPECT_EQ(r.headers[0].name, "Accept");
        EXPECT_EQ(r.headers[0].value, "application/json");
        // Only the header's name is checked, not its value.
        EXPECT_EQ(r.headers[1].name, "User-Agent");
        EXPECT_EQ(r.max_body_bytes, kManifestSizeLimit);
    }
}

// ---- Construction.

TEST(UpdateClientCreate, EndpointsMustBeHttps) {
    auto transport = std::make_shared<FakeHttpTransport>();
    // Reports only whether create succeeded. No check is run.
    auto with = [&](std::vector<std::string> endpoints, bool test_http = false) {
        auto s = settings_for(UpdateOs::windows, "1.2.3", std::move(endpoints));
        s.allow_plain_http_endpoints_for_tests = test_http;
        return UpdateClient::create(s, transport).has_value();
    };
    EXPECT_TRUE(with({kEndpoint}));
    EXPECT_TRUE(with({kFirst, kSecond}));
    // An empty endpoint list is refused.
    EXPECT_FALSE(with({}));
    EXPECT_FALSE(with({"http://updates.example/updater.json"}));
    // One http URL refuses the whole list, even beside an https one.
    EXPECT_FALSE(with({kEndpoint, "http://updates.example/updater.json"}));
    EXPECT_FALSE(with({"ftp://updates.example/updater.json"}));
    EXPECT_FALSE(with({"updates.example/updater.json"}));
    // The test flag admits plain http but no other scheme, as the ftp case after it shows.
    EXPECT_TRUE(with({"http://127.0.0.1:8080/updater.json"}, true));
    EXPECT_FALSE(with({"ftp://127.0.0.1/updater.json"}, true));
}

}  // namespace
}  // namespace orvane
