/*
 * Builds small folder trees on disk, with real symbolic links and FIFOs, and checks what
 * check_links and read_repo_file answer for them. Success and failure are both turned into strings
 * before comparing, so a mismatch prints the problem itself. The link cases get a new tree each,
 * while the reads share one folder and vary the name and the limit.
 */
#include "repo/repo_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fakes/temp_folder.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

using test::write_file;

std::string describe(const Result<void>& result) {
    return result ? "ok" : to_string(result.error());
}

TEST(CheckLinks, EveryLinkMustStayInsideAndLeadToAFileOrFolder) {
    const struct {
        const char* name;
        void (*make)(const fs::path& top);
        const char* expected;
    } cases[] = {
        {"a FIFO inside",
         [](const fs::path& top) {
             ASSERT_EQ(::mkfifo((top / "pipe").c_str(), 0644), 0);
             // The target counts from data/, so this is top/pipe: inside the repository, and
             // refused only for its kind.
             fs::create_symlink("../pipe", top / "data/in");
         },
         R"({"code":"unsafe-link","detail":"data/in: a link to something that is not a file or folder"})"},
        {"a chain that ends outside",
         [](const fs::path& top) {
             fs::create_symlink("second", top / "first");
             fs::create_symlink("data/../..", top / "second");
         },
         R"({"code":"unsafe-link","detail":"first: a link that leads outside the repository"})"},
        {"through a linked folder and up",
         [](const fs::path& top) {
             fs::create_directories(top / "a/b");
             fs::create_directory_symlink("a/b", top / "deep");
             fs::create_symlink("deep/../../..", top / "data/up");
         },
         R"({"code":"unsafe-link","detail":"data/up: a link that leads outside the repository"})"},
        {"through a linked folder, staying in",
         [](const fs::path& top) {
             write_file(top / "a/b/page.html", "x");
             fs::create_directory_symlink("a/b", top / "deep");
             // From data/ this goes up to top, through deep into a/b, up to a, then to
             // a/b/page.html. Dropping "deep/.." as plain text would give top/b/page.html, which
             // does not exist.
             fs::create_symlink("../deep/../b/page.html", top / "data/page.html");
         },
         "ok"},
    };
    for (const auto& c : cases) {
        test::TempFolder parent;
        // One level below the temporary folder, so a step out of top still lands in a folder of
        // this case.
        const auto top = parent / "top";
        fs::create_directories(top / "data");
        c.make(top);
        EXPECT_EQ(describe(check_links(top)), c.expected) << c.name;
    }
}

TEST(ReadRepoFile, OnlyRegularFilesWithinTheLimit) {
    test::TempFolder top;
    write_file(top / "small.txt", "12345");
    ASSERT_EQ(::mkfifo((top / "pipe").c_str(), 0644), 0);
    fs::create_directories(top / "folder");
    fs::create_symlink("small.txt", top / "alias.txt");

    const auto read = [&](const char* name, std::uint64_t limit) {
        auto bytes = read_repo_file(top.path(), name, limit);
        return bytes ? bytes->value_or("<none>") : to_string(bytes.error());
    };
    EXPECT_EQ(read("small.txt", 5), "12345");
    EXPECT_EQ(read("alias.txt", 5), "12345");
    // The limit is inclusive: five bytes pass at 5 and give no contents at 4.
    EXPECT_EQ(read("small.txt", 4), "<none>");
    // Nobody writes to the pipe, so a plain blocking open would wait here forever.
    EXPECT_EQ(read("pipe", 5), "<none>");
    EXPECT_EQ(read("folder", 5), "<none>");
    EXPECT_EQ(read("absent", 5), "<none>");
}

}  // namespace
}  // namespace kelvo
