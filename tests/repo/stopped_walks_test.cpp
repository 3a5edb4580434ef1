// The walks over a repository's files end once their task is asked to stop: the exit clean-up
// removes the folders they work in, and a walk cut short must never pass for a whole one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stop_token>
#include <string>

#include "fakes/temp_folder.h"
#include "repo/page_loads.h"
#include "repo/repo_tree.h"
#include "repo/secret_scan.h"
#include "repo/site_build.h"
#include "repo/site_page.h"
#include "support/stop.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// A clean site of a few folders and many files.
void make_site(const fs::path& top) {
    for (int folder = 0; folder < 8; ++folder) {
        const fs::path at = top / ("part" + std::to_string(folder));
        fs::create_directories(at);
        for (int file = 0; file < 40; ++file) {
            std::ofstream(at / ("page" + std::to_string(file) + ".html")) << "<p>hello</p>\n";
        }
    }
    fs::create_directory_symlink("part0", top / "inside-link");
}

std::size_t files_below(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end;
         walk.increment(error)) {
        count += walk->is_regular_file();
    }
    return count;
}

TEST(StoppedWalks, EachEndsWithStoppedAndDoesNoMore) {
    const struct {
        const char* name;
        std::function<Result<void>(const fs::path& top, const fs::path& out)> walk;
    } walks[] = {
        {"copy_site", [](const fs::path& top, const fs::path& out) { return copy_site(top, out); }},
        {"scan_secrets",
         [](const fs::path& top, const fs::path&) {
             std::vector<std::string> findings;
             return scan_secrets(top, top, findings, ScanOptions{.threads = 4});
         }},
        {"check_links", [](const fs::path& top, const fs::path&) { return check_links(top); }},
    };
    for (const auto& w : walks) {
        SCOPED_TRACE(w.name);
        test::TempFolder temp;
        make_site(temp / "repo");
        // Whole while the task runs on.
        ASSERT_TRUE(w.walk(temp / "repo", temp / "whole").has_value());

        std::stop_source source;
        source.request_stop();
        StopScope scope(source.get_token());
        EXPECT_EQ(w.walk(temp / "repo", temp / "out"),
                  Result<void>(std::unexpected(stopped("write-failed"))));
        EXPECT_EQ(files_below(temp / "out"), 0u);
    }
}

// The checks of a site's main page read it a piece at a time, whatever its size, and honour the
// stop between pieces.
TEST(StoppedWalks, PageChecksEndWithStopped) {
    test::TempFolder temp;
    std::string page = "---\n";
    while (page.size() < (std::size_t{3} << 20)) {
        page += "<link rel=\"stylesheet\" href=\"/missing.css\">\n";
    }
    std::ofstream(temp / "index.html") << page;
    // Whole while the task runs on: the page is no template, and its load is missing.
    ASSERT_EQ(is_generator_template(temp.path(), "index.html"), Result<bool>(false));
    ASSERT_FALSE(check_page_loads(temp.path(), temp.path(), PublishedFiles::all_but_hidden));
    const auto go_on = [](const PageLoad&) { return true; };
    ASSERT_TRUE(for_each_page_load(page, go_on));

    std::stop_source source;
    source.request_stop();
    StopScope scope(source.get_token());
    const auto stop = std::unexpected(stopped("write-failed"));
    EXPECT_EQ(is_generator_template(temp.path(), "index.html"), Result<bool>(stop));
    EXPECT_EQ(check_page_loads(temp.path(), temp.path(), PublishedFiles::all_but_hidden),
              Result<void>(stop));
    EXPECT_EQ(for_each_page_load(page, go_on), Result<void>(stop));
}

}  // namespace
}  // namespace kelvo
