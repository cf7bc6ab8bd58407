// Saving downloads next to the user's files without ever touching them.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/services/download_file.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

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
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(DownloadFile, NumberedNamesGoBeforeTheLastExtension) {
    struct Case {
        std::string name;
        unsigned n;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{{"rapport.pdf", 0, "rapport.pdf"},
                                           {"rapport.pdf", 1, "rapport (1).pdf"},
                                           {"rapport.pdf", 12, "rapport (12).pdf"},
                                           {"orvane-export", 2, "orvane-export (2)"},
                                           {".bashrc", 1, ".bashrc (1)"},
                                           {"archive.tar.gz", 1, "archive.tar (1).gz"},
                                           {"fin.", 1, "fin (1)."}}) {
        EXPECT_EQ(numbered_file_name(c.name, c.n), c.expected) << c.name << " " << c.n;
    }
}

TEST(DownloadFile, FreeNameSkipsEveryExistingEntryDanglingLinksIncluded) {
    TempDir dir;
    EXPECT_EQ(free_file_name(dir.path, "rapport.pdf"), "rapport.pdf");
    dir.write("rapport.pdf", "x");
    EXPECT_EQ(free_file_name(dir.path, "rapport.pdf"), "rapport (1).pdf");
    fs::create_symlink("/nonexistent/target", dir.path / "rapport (1).pdf");
    fs::create_directory(dir.path / "rapport (2).pdf");
    EXPECT_EQ(free_file_name(dir.path, "rapport.pdf"), "rapport (3).pdf");
}

// The download's bytes, written where the engine would write them.
void fill(const DownloadFile& file, const std::string& bytes) {
    std::ofstream(file.temporary, std::ios::binary | std::ios::trunc) << bytes;
}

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

TEST(DownloadFile, AFailedDownloadRemovesOnlyItsOwnFile) {
    TempDir dir;
    dir.write("rapport.pdf", "keep me");
    auto file = create_download_file((dir.path / "rapport.pdf").string());
    ASSERT_TRUE(file);
    fill(*file, "partial");
    discard_download_file(*file);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"rapport.pdf"});
    EXPECT_EQ(dir.read("rapport.pdf"), "keep me");
}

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
