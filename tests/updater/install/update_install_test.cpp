// The update component's install operation on Linux against real files: a
// signed package, a private temporary folder and an installer script.

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "ended_pid.hpp"
#include "fake_http_transport.hpp"
#include "file_contents.hpp"
#include "minisign_tool.hpp"
#include "updater/component/update_client.hpp"
#include "updater/install/command_line.hpp"
#include "updater/install/package_installer.hpp"
#include "updater/update_service.hpp"
#include "platform/testing/test_backend.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;
namespace fs = std::filesystem;

// Each test gets a fresh work folder, while the keys, the random package and both signatures are
// made once for the suite and shared by every test.
class UpdateInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // libsodium must be initialised before randombytes_buf and the base64 helper, which both
        // go through it.
        ASSERT_GE(sodium_init(), 0);
        keys = std::make_unique<TempDir>();
        // key is the one every client built by install() trusts through its settings; other_key
        // only signs the package for the case where the descriptor names a different key.
        key = make_minisign_key(keys->path(), "release");
        other_key = make_minisign_key(keys->path(), "other");
        package.resize(300000);
        randombytes_buf(package.data(), package.size());
        write_file(keys->path() / "pkg", package);
        // Both signatures cover the same file in the prehashed format and are passed as Base64 of
        // the whole .minisig text; they differ only in the signing key.
        signature = base64(minisign_sign(key, keys->path() / "pkg", MinisignFormat::prehashed));
        other_signature = base64(minisign_sign(other_key, keys->path() / "pkg", MinisignFormat::prehashed));
    }
    static void TearDownTestSuite() { keys.reset(); }

    // The members are rebuilt for each test, so temp_parent and out start empty every time.
    void SetUp() override {
        // A blank in the temporary folder's path: the package path must still
        // reach the installer as one argument.
        temp_parent = work.path() / "temp parent";
        // out receives what the installer scripts record, so a test can check it after the install
        // has removed its own folder.
        out = work.path() / "out";
        fs::create_directories(temp_parent);
        fs::create_directories(out);
    }

    // An installer that records what it was given, then ends with `exit_line`.
    fs::path installer(const std::string& exit_line) {
        auto script = work.path() / "installer.sh";
        // The script writes its arguments one per line to out/args, sets last to the final
        // argument with an empty for loop, copies that file to out/package and records the octal
        // mode and owner uid of the file and of its folder, all while they still exist.
        write_file(script, "#!/bin/sh\n"
                           "out='" + out.string() + "'\n"
                           "printf '%s\\n' \"$@\" > \"$out/args\"\n"
                           "for last; do :; done\n"
                           "cp \"$last\" \"$out/package\"\n"
                           "stat -c '%a %u' \"$(dirname \"$last\")\" > \"$out/dir\"\n"
                           "stat -c '%a %u' \"$last\" > \"$out/file\"\n" +
                               exit_line + "\n");
        return script;
    }

    // descriptor_key only fills the descriptor's pubkey, so a test can offer a different key while
    // settings keep trusting key. Versions 1.2.3 and 1.4.0 make the descriptor a newer release.
    // parent replaces the temporary folder's parent for one call.
    Status install(std::vector<std::string> command, std::span<const std::uint8_t> bytes, const std::string& sig,
                   const std::string& descriptor_key, std::optional<fs::path> parent = std::nullopt) {
        UpdateClientSettings settings;
        settings.endpoints = {"https://updates.example/updater.json"};
        settings.pubkey = key.pubkey_setting();
        settings.current_version = *parse_semver("1.2.3");
        settings.installer_command = std::move(command);
        settings.install_temp_parent = (parent ? *parent : temp_parent).string();
        // The fake transport means no download happens: install() is handed the package bytes
        // directly.
        auto client = UpdateClient::create(settings, std::make_shared<FakeHttpTransport>());
        EXPECT_TRUE(client);
        UpdateDescriptor u;
        u.version = "1.4.0";
        u.current_version = "1.2.3";
        u.signature = sig;
        u.pubkey = descriptor_key;
        return client->install(u, bytes);
    }

    // args is the script's first write, so its presence means the installer started.
    bool installer_ran() const { return fs::exists(out / "args"); }
    bool temp_parent_empty() const { return fs::is_empty(temp_parent); }

    static inline std::unique_ptr<TempDir> keys;
    static inline MinisignKey key;
    static inline MinisignKey other_key;
    static inline std::vector<std::uint8_t> package;
    static inline std::string signature;
    static inline std::string other_signature;
    TempDir work;
    fs::path temp_parent;
    fs::path out;
};

TEST_F(UpdateInstall, TheInstallerGetsAPrivateCopyOfThePackageAsItsLastArgument) {
    auto script = installer("exit 0");
    // An argument containing a blank checks that configured words reach the installer unsplit and
    // that the package path comes after them.
    ASSERT_TRUE(install({"/bin/sh", script.string(), "--un argument"}, package, signature, key.pubkey_setting()));
    EXPECT_EQ(slurp(out / "package"), std::string(package.begin(), package.end()));
    std::istringstream args(slurp(out / "args"));
    std::string first, path, extra;
    std::getline(args, first);
    std::getline(args, path);
    EXPECT_EQ(first, "--un argument");
    // The package sits two levels below temp_parent, in a folder made for this one install.
    EXPECT_TRUE(fs::path(path).parent_path().parent_path() == temp_parent) << path;
    EXPECT_EQ(fs::path(path).filename(), kPackageFileName);
    // No third line: exactly one argument, the package path, was appended.
    EXPECT_FALSE(std::getline(args, extra));
    const std::string uid = std::to_string(::geteuid());
    // Modes 700 and 600, owned by the effective uid, as the installer saw them while it ran.
    EXPECT_EQ(slurp(out / "dir"), "700 " + uid + "\n");
    EXPECT_EQ(slurp(out / "file"), "600 " + uid + "\n");
    // The folder and the package are gone afterwards.
    EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
    EXPECT_TRUE(temp_parent_empty());
}

TEST_F(UpdateInstall, RefusedPackagesAndFailingInstallersLeaveNothingBehind) {
    auto tampered = package;
    // Flipping the lowest bit of byte 150000 (300000 / 2) leaves the signature unchanged but no
    // longer matching.
    tampered[tampered.size() / 2] ^= 0x01;
    const std::string refused{kInstallerRefusedError};
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string sig;
        std::string descriptor_key;
        std::string exit_line;
        std::string error;  // what the message starts with
        bool installer_runs;
    };
    // The first two cases must be refused before the installer runs. Exits 126 and 127 share the
    // refused message, any other nonzero exit reports its code, and kill -KILL $$ kills the shell
    // itself, so signal 9 is reported.
    const Case cases[] = {
        {"a tampered package", tampered, signature, key.pubkey_setting(), "exit 0",
         "signature error: the package does not match", false},
        // The descriptor cannot bring its own key: the configured one decides.
        {"a package signed with a key the descriptor names", package, other_signature, other_key.pubkey_setting(),
         "exit 0", "signature error: signed with another key", false},
        {"the installer fails", package, signature, key.pubkey_setting(), "exit 1",
         "L’installation de la mise à jour a échoué (code de sortie 1).", true},
        {"the authentication dialog is dismissed", package, signature, key.pubkey_setting(), "exit 126", refused, true},
        {"the authorisation is refused", package, signature, key.pubkey_setting(), "exit 127", refused, true},
        {"the installer is killed", package, signature, key.pubkey_setting(), "kill -KILL $$",
         "L’installation de la mise à jour a été interrompue (signal 9).", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // out is cleared for each case, so installer_ran and the recorded files describe only this
        // case.
        fs::remove_all(out);
        fs::create_directories(out);
        auto script = installer(c.exit_line);
        auto st = install({"/bin/sh", script.string()}, c.bytes, c.sig, c.descriptor_key);
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().message.starts_with(c.error)) << st.error().message;
        EXPECT_EQ(installer_ran(), c.installer_runs);
        EXPECT_TRUE(temp_parent_empty());
        if (!c.installer_runs) {
            // Refused before anything is written: a temporary folder that cannot
            // be made does not change the answer.
            auto again = install({"/bin/sh", script.string()}, c.bytes, c.sig, c.descriptor_key,
                                 work.path() / "missing");
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error().message, st.error().message);
        }
    }
}

TEST_F(UpdateInstall, AnInstallerThatCannotStartOrNoInstallerIsAnError) {
    // A one-word command naming a file that does not exist: the spawn fails, and the folder made
    // for the package must still be removed.
    auto st = install({(work.path() / "no-such-installer").string()}, package, signature, key.pubkey_setting());
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message.starts_with("Impossible de lancer l’installateur")) << st.error().message;
    EXPECT_TRUE(temp_parent_empty());

    // An empty command is reported with its own message rather than as a failed start.
    auto none = install({}, package, signature, key.pubkey_setting());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, kInstallerMissingError);
    EXPECT_TRUE(temp_parent_empty());
}

// The signal state the installer was started with, from the probe's report:
// the ignored and the blocked signals as masks.
struct SignalState {
    // Both masks start with every bit set, so a report lacking either line fails the checks below.
    unsigned long long ignored = ~0ull;
    unsigned long long blocked = ~0ull;
};

SignalState read_signal_state(const fs::path& report) {
    SignalState state;
    std::istringstream lines(slurp(report));
    std::string line;
    while (std::getline(lines, line)) {
        // The text after the first colon is read as hex. For example "SigIgn:\t0000000000001000"
        // gives 0x1000, bit 12, which is signal 13 (SIGPIPE).
        auto value = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
        if (line.starts_with("SigIgn:")) state.ignored = value;
        if (line.starts_with("SigBlk:")) state.blocked = value;
    }
    return state;
}

// What the program ignores (GLib ignores SIGPIPE) or blocks on the installing
// thread does not reach the installer: an ignored signal would stay ignored
// across its exec.
TEST_F(UpdateInstall, TheInstallerStartsWithDefaultSignalsAndNoneBlocked) {
    // The states the installer must not inherit are ignored SIGPIPE and SIGHUP, and SIGTERM and
    // SIGUSR1 blocked on this thread, which is the thread that calls install().
    struct sigaction ignore {}, old_pipe {}, old_hup {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &old_hup), 0);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

    const fs::path report = out / "signals";
    // The probe gets the report path as its first argument; the package path follows it.
    auto st = install({ORVANE_SIGNAL_STATE_PROBE, report.string()}, package, signature, key.pubkey_setting());

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::sigaction(SIGHUP, &old_hup, nullptr);
    // Signals are restored before the first assertion, so a failure cannot leave later tests
    // running with them ignored or blocked.
    ASSERT_TRUE(st) << st.error().message;
    SignalState state = read_signal_state(report);
    // Signals 1 to 31; the C library keeps its own two above them to itself.
    EXPECT_EQ(state.ignored & 0x7fffffffull, 0u) << std::hex << state.ignored;
    // The whole blocked mask must be zero, including the bits above 31.
    EXPECT_EQ(state.blocked, 0u) << std::hex << state.blocked;
}

// On the way out the program leaves the package to an installer that still
// reads it, and so does a later run's sweep; the installer's own end removes
// it.
TEST_F(UpdateInstall, OnTheWayOutThePackageStaysOnlyWhileItsInstallerReadsIt) {
    const fs::path script = work.path() / "slow-installer.sh";
    const std::string o = out.string();
    // The pid goes to pid.part and is then renamed to pid, so the polling test never reads a
    // half-written file. The script then waits until the test creates go.
    write_file(script, "#!/bin/sh\n"
                       "echo $$ > '" + o + "/pid.part'\n"
                       "mv '" + o + "/pid.part' '" + o + "/pid'\n"
                       "while [ ! -e '" + o + "/go' ]; do sleep 0.05; done\n");
    // st starts as a failure, so a thread that never assigned it cannot pass.
    Status st = fail("not run");
    // install() blocks until the installer exits, so it runs on its own thread while the test
    // inspects the folder.
    std::thread installing([&] { st = install({"/bin/sh", script.string()}, package, signature, key.pubkey_setting()); });
    // Polls for up to 500 × 20 ms, which is 10 seconds.
    for (int i = 0; i < 500 && !fs::exists(out / "pid"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(out / "pid")) << "the installer did not start";
    std::string installer_pid = slurp(out / "pid");
    // Drops the newline that echo appended.
    installer_pid.resize(installer_pid.find('\n'));
    ASSERT_EQ(std::distance(fs::directory_iterator(temp_parent), fs::directory_iterator()), 1);
    const fs::path folder = fs::directory_iterator(temp_parent)->path();
    // The folder name carries this process's pid after orvane-update-, which is the part the sweep
    // in PackageFolders reads to tell runs apart.
    EXPECT_TRUE(folder.filename().string().starts_with("orvane-update-" + std::to_string(::getpid()) + "-"));
    EXPECT_TRUE(fs::exists(folder / ("installer-" + installer_pid))) << "marked with the installer's pid";

    // Both the exit cleanup and the start-up sweep must keep the package while the pid in the
    // installer- marker is alive.
    remove_package_folders_of_this_run();
    EXPECT_TRUE(fs::exists(folder / kPackageFileName));
    remove_stale_package_folders(temp_parent);
    EXPECT_TRUE(fs::exists(folder / kPackageFileName));

    // Creating go lets the installer end; after the join, install() itself must have removed the
    // folder.
    std::ofstream(out / "go") << "go";
    installing.join();
    EXPECT_TRUE(st) << st.error().message;
    EXPECT_TRUE(temp_parent_empty());
}

TEST(PackageFolders, ThoseOfEndedRunsGoAtStartUnlessAnInstallerStillReadsThem) {
    TempDir parent;
    // The child sleeps in pause() until the SIGKILL at the end, giving a pid that stays alive
    // throughout the sweep.
    pid_t running = ::fork();
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    const pid_t gone = ended_pid();
    // Makes orvane-update-<run>-<rest> holding a package and, when an installer pid is given, an
    // empty installer-<pid> marker.
    auto folder = [&](pid_t run, const std::string& rest, std::optional<pid_t> installer) {
        const fs::path path = parent.path() / ("orvane-update-" + std::to_string(run) + "-" + rest);
        fs::create_directory(path);
        write_file(path / kPackageFileName, "package");
        if (installer) write_file(path / ("installer-" + std::to_string(*installer)), "");
        return path;
    };
    const fs::path left = folder(gone, "aaaaaa", std::nullopt);
    const fs::path still_read = folder(gone, "bbbbbb", running);
    const fs::path read_no_more = folder(gone, "cccccc", gone);
    const fs::path live_run = folder(running, "dddddd", std::nullopt);

    // By the expectations that follow, a folder is removed when its run is over and no marker
    // names a live pid, and kept when its run or its marker's pid is alive. Only EXPECTs follow,
    // so the child is always killed and reaped.
    remove_stale_package_folders(parent.path());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(still_read / kPackageFileName));
    EXPECT_FALSE(fs::exists(read_no_more));
    EXPECT_TRUE(fs::exists(live_run / kPackageFileName));
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
}

// Through the service as the program registers it: the package's folder is
// made in the run's private folder, never under TMPDIR, which other users may
// share.
TEST_F(UpdateInstall, TheServiceMakesThePackagesFolderInTheRunsPrivateFolder) {
    // runtime is owner-only like a private runtime folder; shared_tmp is open to every user.
    const fs::path runtime = work.path() / "runtime";
    const fs::path shared_tmp = work.path() / "shared";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    fs::create_directories(shared_tmp);
    fs::permissions(shared_tmp, fs::perms::all);
    struct Env {
        const char* name;
        std::optional<std::string> old;
    } saved[] = {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", std::nullopt}};
    // Previous values are saved, since setenv changes the whole process and later tests must see
    // it as before.
    for (auto& e : saved) {
        if (const char* v = std::getenv(e.name)) e.old = v;
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("TMPDIR", shared_tmp.c_str(), 1);

    auto script = installer("exit 0");
    auto service =
        std::make_shared<UpdateService>(std::make_shared<FakeHttpTransport>(), "/bin/sh '" + script.string() + "'");
    AppBuilder builder(std::make_shared<TestBackend>(), TaskRuntime::create_manual());
    builder.add_service<UpdateService>(service);
    ShellContext context;
    context.identifier = "com.example.install";
    context.package_info.version = *parse_semver("1.2.3");
    context.settings.updater = UpdaterSettings{{"https://updates.example/updater.json"}, key.pubkey_setting()};
    auto app = builder.build(std::move(context));
    UpdateDescriptor u;
    u.version = "1.4.0";
    u.current_version = "1.2.3";
    u.signature = signature;
    u.pubkey = key.pubkey_setting();
    // If building the app failed, its error becomes st, so it is reported by the assertion after
    // the environment is restored.
    auto st = app ? service->install(u, package) : Status(std::unexpected(app.error()));

    // Each variable goes back to its previous value, or is unset if it had none.
    for (const auto& e : saved) {
        if (e.old) {
            ::setenv(e.name, e.old->c_str(), 1);
        } else {
            ::unsetenv(e.name);
        }
    }
    ASSERT_TRUE(st) << st.error().message;
    std::istringstream args(slurp(out / "args"));
    std::string path;
    std::getline(args, path);
    // The package folder is made under <XDG_RUNTIME_DIR>/<identifier>, not under TMPDIR.
    EXPECT_EQ(fs::path(path).parent_path().parent_path(), runtime / "com.example.install") << path;
    EXPECT_TRUE(fs::is_empty(shared_tmp));
}

TEST(InstallerOutcome, ExitStatusesAndSignalsBecomeMessages) {
    struct Case {
        // wait_status is in waitpid form: an exit code sits in bits 8 to 15, so 1 << 8 means
        // exited with 1, while a small value such as 15 means killed by that signal.
        int wait_status;
        std::optional<std::string> error;
    };
    const std::string refused{kInstallerRefusedError};
    const Case cases[] = {
        {0, std::nullopt},
        {1 << 8, "L’installation de la mise à jour a échoué (code de sortie 1)."},
        {100 << 8, "L’installation de la mise à jour a échoué (code de sortie 100)."},
        {126 << 8, refused},
        {127 << 8, refused},
        {255 << 8, "L’installation de la mise à jour a échoué (code de sortie 255)."},
        {15, "L’installation de la mise à jour a été interrompue (signal 15)."},
    };
    for (const auto& c : cases) {
        auto st = installer_outcome(c.wait_status);
        // Success exactly when no message is expected; exit 255 is an ordinary failure, and only
        // 126 and 127 are refused.
        EXPECT_EQ(st.has_value(), !c.error) << c.wait_status;
        if (!st && c.error) {
            EXPECT_EQ(st.error().message, *c.error);
        }
    }
}

TEST(SplitCommandLine, SplitsLikeAShellWithoutExpandingAnything) {
    using Words = std::vector<std::string>;
    struct Case {
        std::string line;
        std::optional<Words> words;  // nullopt: refused
    };
    // Backslash outside quotes takes the next character literally, and inside double quotes it
    // escapes only a quote or a backslash, so \x stays as is. Adjacent quoted parts join into one
    // word, '' is kept as an empty word, nothing is expanded, and blank input, an unclosed quote
    // or a trailing backslash is refused.
    const Case cases[] = {
        {"/usr/bin/pkexec /usr/bin/apt-get install -y", Words{"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "-y"}},
        {"  a\t b \n", Words{"a", "b"}},
        {"'/opt/my tools/inst' --x", Words{"/opt/my tools/inst", "--x"}},
        {R"("a \"b\" \\ \x" c)", Words{R"(a "b" \ \x)", "c"}},
        {R"(a\ b c\'d)", Words{"a b", "c'd"}},
        {"x '' y", Words{"x", "", "y"}},
        {"$HOME `id` ;rm *", Words{"$HOME", "`id`", ";rm", "*"}},
        {"pre'fix'\"ed\"", Words{"prefixed"}},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"a 'b", std::nullopt},
        {"a \"b", std::nullopt},
        {"a\\", std::nullopt},
    };
    for (const auto& c : cases) {
        auto words = split_command_line(c.line);
        ASSERT_EQ(words.has_value(), c.words.has_value()) << c.line;
        if (words) {
            EXPECT_EQ(*words, *c.words) << c.line;
        }
    }
}

}  // namespace
}  // namespace orvane
