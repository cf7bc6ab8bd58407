// Saving downloads next to the user's files without ever touching them.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "file_contents.hpp"

#include "platform/services/download_file.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder: mkdtemp creates it from the template under a unique name. The
// error_code overload of remove_all keeps a failed clean-up from throwing out of the destructor.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/orvane-download-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path / name, std::ios::binary) << content;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Sorted, so comparisons do not depend on the order of directory iteration.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A number n > 0 inserts " (n)" before the last dot, and a name with only a leading dot has no
// extension. Past name_max bytes, the stem is shortened first. For "rapport.pdf", n=1, max 12:
// ".pdf" and " (1)" take 8 bytes, leaving 4 for the stem, which gives "rapp (1).pdf". For n=12, "
// (12)" takes 5, leaving "rap". UTF-8 stems are cut at whole characters: with max 8, the stem gets
// 4 bytes; "é" and "l" use 3, and the next "é" would need 5, so the result is "él.txt". When the
// extension plus the number leaves no room for the stem, the whole name is cut and the number goes
// at the end.
TEST(DownloadFile, NumberedNamesGoBeforeTheLastExtensionAndFitTheLimitBetweenCharacters) {
    struct Case {
        std::string name;
        unsigned n;
        std::size_t name_max;
        std::string expected;
    };
    const std::string long_stem(300, 'r');
    for (const auto& c : std::vector<Case>{
             {"rapport.pdf", 0, 255, "rapport.pdf"},
             {"rapport.pdf", 1, 255, "rapport (1).pdf"},
             {"rapport.pdf", 12, 255, "rapport (12).pdf"},
             {"orvane-export", 2, 255, "orvane-export (2)"},
             {".bashrc", 1, 255, ".bashrc (1)"},
             {"archive.tar.gz", 1, 255, "archive.tar (1).gz"},
             {"fin.", 1, 255, "fin (1)."},
             // Too long: the stem gives way, the extension and number stay.
             {"rapport.pdf", 0, 11, "rapport.pdf"},
             {"rapport.pdf", 1, 12, "rapp (1).pdf"},
             {"rapport.pdf", 12, 12, "rap (12).pdf"},
             {long_stem + ".pdf", 0, 255, std::string(251, 'r') + ".pdf"},
             {long_stem + ".pdf", 1, 255, std::string(247, 'r') + " (1).pdf"},
             // Never half a character: "é" is two bytes, the emoji four.
             {"\u00e9l\u00e9phant.txt", 0, 8, "\u00e9l.txt"},
             {"\u00e9l\u00e9phant.txt", 0, 10, "\u00e9l\u00e9p.txt"},
             {"\U0001F600\U0001F600.txt", 0, 10, "\U0001F600.txt"},
             // Names in no encoding are cut anywhere.
             {"\xff\xfe\xfd.txt", 0, 6, "\xff\xfe.txt"},
             // An extension that leaves the stem no room: the whole name is cut.
             {"a.abcdefghijkl", 0, 10, "a.abcdefgh"},
             {"a.abcdefghijkl", 1, 10, "a.abcd (1)"},
             {"ab.cdefgh", 1, 10, "ab.cde (1)"},
         }) {
        const std::string name = numbered_file_name(c.name, c.n, c.name_max);
        EXPECT_EQ(name, c.expected) << c.name << " " << c.n << " " << c.name_max;
        // Whatever the case, the result never exceeds name_max bytes.
        EXPECT_LE(name.size(), c.name_max) << c.name;
    }
}

// The download's bytes, written where the engine would write them.
void fill(const DownloadFile& file, const std::string& bytes) {
    std::ofstream(file.temporary, std::ios::binary | std::ios::trunc) << bytes;
}

// The final name is chosen when the file is committed, not when it is created. That is why the
// download committed first (second) gets " (1)" and the other gets " (2)".
TEST(DownloadFile, TwoDownloadsOfOneNameLeaveTheUsersFileAndTwoNewFiles) {
    TempDir dir;
    dir.write("rapport.pdf", "the user's own file");
    auto first = create_download_file((dir.path / "rapport.pdf").string());
    auto second = create_download_file((dir.path / "rapport.pdf").string());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->temporary, second->temporary);
    // Nothing has the final name while the data arrives.
    EXPECT_EQ(dir.read("rapport.pdf"), "the user's own file");
    fill(*first, "premier");
    fill(*second, "second");
    auto second_path = commit_download_file(*second);
    auto first_path = commit_download_file(*first);
    ASSERT_TRUE(first_path && second_path);
    EXPECT_EQ(*second_path, (dir.path / "rapport (1).pdf").string());
    EXPECT_EQ(*first_path, (dir.path / "rapport (2).pdf").string());
    EXPECT_EQ(dir.read("rapport.pdf"), "the user's own file");
    EXPECT_EQ(dir.read("rapport (1).pdf"), "second");
    EXPECT_EQ(dir.read("rapport (2).pdf"), "premier");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"rapport (1).pdf", "rapport (2).pdf", "rapport.pdf"}));
}

// A dangling link counts as taken, so the existence check must look at the entry itself and not
// follow the link. A folder also counts as taken.
TEST(DownloadFile, SavingSkipsEveryExistingEntryDanglingLinksIncluded) {
    TempDir dir;
    dir.write("rapport.pdf", "x");
    fs::create_symlink("/nonexistent/target", dir.path / "rapport (1).pdf");
    fs::create_directory(dir.path / "rapport (2).pdf");
    auto file = create_download_file((dir.path / "rapport.pdf").string());
    ASSERT_TRUE(file);
    fill(*file, "nouveau");
    auto path = commit_download_file(*file);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (dir.path / "rapport (3).pdf").string());
    EXPECT_EQ(dir.read("rapport.pdf"), "x");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path / "rapport (1).pdf")));
    EXPECT_TRUE(fs::is_directory(dir.path / "rapport (2).pdf"));
}

// A name over the file system's limit is shortened before any byte is
// written, also its temporary file's, and its numbered variants fit too.
TEST(DownloadFile, ALongNameLandsShortenedWithItsExtensionAndItsNumberedVariantFits) {
    // 296 + 4 = 300 bytes, which is over 255. Shortening gives 251 "r" plus ".pdf" (255 bytes),
    // and that name already belongs to the user, so the first commit falls through to " (1)" with
    // the stem cut to 247 bytes to make room for the number.
    TempDir dir;
    const std::string name = std::string(296, 'r') + ".pdf";
    // The user's own file under the first shortened name.
    const std::string shortened = std::string(251, 'r') + ".pdf";
    dir.write(shortened, "the user's own file");
    auto first = create_download_file((dir.path / name).string());
    auto second = create_download_file((dir.path / name).string());
    ASSERT_TRUE(first && second) << (first ? second.error().message : first.error().message);
    // name_max comes from the folder's file system; the test expects 255 for /tmp.
    EXPECT_EQ(first->name_max, 255u);
    EXPECT_LE(fs::path(first->temporary).filename().string().size(), 255u);
    fill(*first, "premier");
    fill(*second, "second");
    auto first_path = commit_download_file(*first);
    auto second_path = commit_download_file(*second);
    ASSERT_TRUE(first_path && second_path) << (first_path ? second_path.error().message : first_path.error().message);
    EXPECT_EQ(fs::path(*first_path).filename(), std::string(247, 'r') + " (1).pdf");
    EXPECT_EQ(fs::path(*second_path).filename(), std::string(247, 'r') + " (2).pdf");
    EXPECT_EQ(dir.read(shortened), "the user's own file");
    EXPECT_EQ(dir.read(std::string(247, 'r') + " (1).pdf"), "premier");
    EXPECT_EQ(dir.read(std::string(247, 'r') + " (2).pdf"), "second");
    EXPECT_EQ(dir.names().size(), 3u);
}

// Names are bytes: two spellings of "é" (one character, or "e" and an
// accent) are two names, each kept as given.
TEST(DownloadFile, NamesThatDifferOnlyInNormalisationStayAsGiven) {
    // Written once each; the sorted listing puts the decomposed name first because its byte after
    // "r" is "e" (0x65), while the composed "é" begins with 0xC3.
    TempDir dir;
    const std::string composed = "r\u00e9sum\u00e9.txt";
    const std::string decomposed = "re\u0301sume\u0301.txt";
    for (const auto& name : {composed, decomposed}) {
        auto file = create_download_file((dir.path / name).string());
        ASSERT_TRUE(file) << name;
        fill(*file, name);
        auto path = commit_download_file(*file);
        ASSERT_TRUE(path) << name;
        EXPECT_EQ(fs::path(*path).filename(), name);
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{decomposed, composed}));
}

// The user's file appears after the download was created but before it was committed; committing
// still moves to the next free number instead of overwriting.
TEST(DownloadFile, ANameTakenWhileDownloadingIsNotReplaced) {
    TempDir dir;
    auto file = create_download_file((dir.path / "export.csv").string());
    ASSERT_TRUE(file);
    fill(*file, "a;b");
    dir.write("export.csv", "written meanwhile");
    auto path = commit_download_file(*file);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (dir.path / "export (1).csv").string());
    EXPECT_EQ(dir.read("export.csv"), "written meanwhile");
    EXPECT_EQ(dir.read("export (1).csv"), "a;b");
}

// With a suffix, create_download_file also names a companion file for the writer. Discarding
// removes both the temporary file and the companion, but nothing else in the folder.
TEST(DownloadFile, AFailedDownloadRemovesOnlyItsOwnFile) {
    TempDir dir;
    dir.write("rapport.pdf", "keep me");
    auto file = create_download_file((dir.path / "rapport.pdf").string(), ".engine");
    ASSERT_TRUE(file);
    fill(*file, "partial");
    dir.write(file->companion_name, "the writer's own");
    discard_download_file(*file);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"rapport.pdf"});
    EXPECT_EQ(dir.read("rapport.pdf"), "keep me");
}

// The folder moved away and a link to another folder put in its place while
// the data arrives: what follows happens in the folder the download started
// in, and the link's target is never touched.
TEST(DownloadFile, AFolderSwappedForALinkKeepsEverythingInTheFolderItStartedIn) {
    // Runs commit and discard on the same setup. In both cases the result stays in the original
    // folder (now "moved"), and the symlinked target keeps its two entries with their contents
    // unchanged, even though they carry the exact names the download uses.
    for (bool succeeds : {true, false}) {
        TempDir root;
        const fs::path folder = root.path / "downloads";
        const fs::path moved = root.path / "moved";
        const fs::path target = root.path / "elsewhere";
        fs::create_directories(folder);
        fs::create_directories(target);
        auto file = create_download_file((folder / "rapport.pdf").string(), ".engine");
        ASSERT_TRUE(file) << file.error().message;
        // The writer's own file, and its twin names in the target, which
        // stay as they are.
        std::ofstream(folder / (file->temporary_name + ".engine")) << "partial";
        std::ofstream(target / file->temporary_name) << "not ours";
        std::ofstream(target / (file->temporary_name + ".engine")) << "not ours either";
        fs::rename(folder, moved);
        fs::create_directory_symlink(target, folder);
        std::set<std::string> left;
        if (succeeds) {
            // Puts the writer's data under the temporary name in the original folder, which is
            // where the commit must find it.
            fs::rename(moved / (file->temporary_name + ".engine"), moved / file->temporary_name);
            auto path = commit_download_file(*file);
            ASSERT_TRUE(path) << path.error().message;
            left = {"rapport.pdf"};
        } else {
            discard_download_file(*file);
        }
        std::set<std::string> in_moved;
        for (const auto& e : fs::directory_iterator(moved)) in_moved.insert(e.path().filename().string());
        EXPECT_EQ(in_moved, left) << succeeds;
        if (succeeds) {
            EXPECT_EQ(testing::slurp(moved / "rapport.pdf"), "partial");
        }
        EXPECT_EQ(testing::slurp(target / file->temporary_name), "not ours") << succeeds;
        EXPECT_EQ(testing::slurp(target / (file->temporary_name + ".engine")), "not ours either") << succeeds;
        // Exactly two entries: nothing was created or removed through the link.
        EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 2) << succeeds;
    }
}

// The writer's own file takes the temporary file's name and its suffix; both
// fit the folder's limit, also for a name that is too long itself.
TEST(DownloadFile, TheTemporaryFileAndTheWritersOwnFitTheNameLimit) {
    // The stem is shortened before the temporary name is built: the name begins with "." and the
    // stem and ends with ".part". The companion name (temporary name plus suffix) must also fit
    // name_max. After creation, only the temporary file exists in the folder.
    TempDir dir;
    auto file = create_download_file((dir.path / (std::string(300, 'r') + ".pdf")).string(), ".wkdownload");
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->companion_name, file->temporary_name + ".wkdownload");
    EXPECT_TRUE(file->temporary_name.starts_with(".rrr") && file->temporary_name.ends_with(".part"));
    EXPECT_LE(file->companion_name.size(), file->name_max);
    EXPECT_EQ(file->temporary, (dir.path / file->temporary_name).string());
    EXPECT_EQ(dir.names(), std::vector<std::string>{file->temporary_name});
}

// Refuses a missing parent folder, a trailing slash, "." and ".." as the final part, and a bare
// name with no folder, and creates nothing for any of them.
TEST(DownloadFile, RefusesDestinationsThatAreNotAFileInAnExistingFolder) {
    TempDir dir;
    for (const std::string& destination :
         {(dir.path / "missing" / "a.pdf").string(), dir.path.string() + "/", dir.path.string() + "/..",
          dir.path.string() + "/.", std::string("a.pdf")}) {
        EXPECT_FALSE(create_download_file(destination)) << destination;
    }
    EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace orvane
