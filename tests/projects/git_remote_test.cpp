#include "projects/git_remote.h"

#include <gtest/gtest.h>

#include "fakes/temp_folder.h"
#include "projects_fixture.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view host = "github.com";

struct AddressCase {
    const char* test_name;
    const char* url;
    std::optional<GitRemote> remote;
};

void PrintTo(const AddressCase& c, std::ostream* out) {
    *out << c.test_name;
}

class RemoteAddresses : public testing::TestWithParam<AddressCase> {};

TEST_P(RemoteAddresses, GiveOwnerAndNameAsWritten) {
    TempFolder checkout;
    write_text(checkout / ".git/config", git_config(GetParam().url));
    EXPECT_EQ(git_remote_of(checkout.path(), host), GetParam().remote);
}

const GitRemote ann_blog{"Ann", "Blog"};

INSTANTIATE_TEST_SUITE_P(
    Forms, RemoteAddresses,
    testing::Values(
        AddressCase{"https", "https://github.com/Ann/Blog", ann_blog},
        AddressCase{"https_dot_git", "https://github.com/Ann/Blog.git", ann_blog},
        AddressCase{"https_trailing_slashes", "https://github.com/Ann/Blog///", ann_blog},
        AddressCase{"dot_git_then_slash", "https://github.com/Ann/Blog.git/", ann_blog},
        AddressCase{"https_with_user", "https://ann:token@github.com/Ann/Blog.git", ann_blog},
        AddressCase{"ssh_colon", "git@github.com:Ann/Blog.git", ann_blog},
        AddressCase{"ssh_colon_leading_slash", "git@github.com:/Ann/Blog", ann_blog},
        AddressCase{"ssh_scheme_with_user", "ssh://git@github.com/Ann/Blog.git", ann_blog},
        AddressCase{"ssh_host_alias", "git@github-work:Ann/Blog.git", ann_blog},
        AddressCase{"name_with_dots", "https://github.com/Ann/my.site.git",
                    GitRemote{"Ann", "my.site"}},
        AddressCase{"ssh_alias_without_colon", "git@github-work/Ann/Blog", std::nullopt},
        AddressCase{"tree_path", "https://github.com/Ann/Blog/tree/main", std::nullopt},
        AddressCase{"subfolder_path", "git@github.com:Ann/Blog/site", std::nullopt},
        AddressCase{"owner_only", "https://github.com/Ann/", std::nullopt},
        AddressCase{"empty_owner", "https://github.com//Blog", std::nullopt},
        AddressCase{"other_host", "https://gitlab.com/Ann/Blog.git", std::nullopt},
        AddressCase{"host_case_differs", "https://GitHub.com/Ann/Blog", std::nullopt},
        AddressCase{"local_path", "/srv/git/Blog.git", std::nullopt}),
    [](const auto& info) { return info.param.test_name; });

struct ConfigCase {
    const char* test_name;
    const char* config;
    std::optional<GitRemote> remote;
};

void PrintTo(const ConfigCase& c, std::ostream* out) {
    *out << c.test_name;
}

class OriginSection : public testing::TestWithParam<ConfigCase> {};

TEST_P(OriginSection, OnlyTheOriginsFirstUrlCounts) {
    TempFolder checkout;
    write_text(checkout / ".git/config", GetParam().config);
    EXPECT_EQ(git_remote_of(checkout.path(), host), GetParam().remote);
}

INSTANTIATE_TEST_SUITE_P(
    Sections, OriginSection,
    testing::Values(
        ConfigCase{"upstream_first",
                   "[remote \"upstream\"]\n\turl = https://github.com/Up/Stream\n"
                   "[remote \"origin\"]\n\turl = https://github.com/Ann/Blog\n",
                   ann_blog},
        ConfigCase{"only_upstream", "[remote \"upstream\"]\n\turl = https://github.com/Up/Stream\n",
                   std::nullopt},
        ConfigCase{"url_before_any_section", "url = https://github.com/Ann/Blog\n", std::nullopt},
        ConfigCase{"origin_without_url",
                   "[remote \"origin\"]\n\tfetch = x\n[core]\n\turl = "
                   "https://github.com/Ann/Blog\n",
                   std::nullopt},
        ConfigCase{"pushurl_is_not_url",
                   "[remote \"origin\"]\n\tpushurl = https://github.com/Push/Url\n"
                   "\turl = https://github.com/Ann/Blog\n",
                   ann_blog},
        ConfigCase{"first_url_wins",
                   "[remote \"origin\"]\n\turl = https://github.com/Ann/Blog\n"
                   "\turl = https://github.com/Second/Url\n",
                   ann_blog},
        ConfigCase{"first_url_elsewhere_gives_none",
                   "[remote \"origin\"]\n\turl = https://example.com/Ann/Blog\n"
                   "\turl = https://github.com/Ann/Blog\n",
                   std::nullopt},
        ConfigCase{"no_spaces_and_crlf",
                   "[remote \"origin\"]\r\nurl=https://github.com/Ann/Blog.git\r\n", ann_blog},
        ConfigCase{"white_space_around_lines",
                   "  [remote \"origin\"]  \n \t url \t=\t https://github.com/Ann/Blog \t\n",
                   ann_blog},
        ConfigCase{"url_prefix_of_a_longer_key",
                   "[remote \"origin\"]\n\turls = https://github.com/No/Match\n", std::nullopt},
        ConfigCase{"section_spelled_otherwise",
                   "[remote 'origin']\n\turl = https://github.com/Ann/Blog\n", std::nullopt},
        ConfigCase{"not_utf8",
                   "[remote \"origin\"]\n\turl = https://github.com/Ann/Blog\n# caf\xe9\n",
                   std::nullopt}),
    [](const auto& info) { return info.param.test_name; });

TEST(GitRemoteOf, WalksUpToTheCheckoutFromASubfolderThatNeedNotExist) {
    TempFolder root;
    make_checkout(root / "blog", "Ann/Blog");
    fs::create_directories(root / "blog/src/pages");
    EXPECT_EQ(git_remote_of(root / "blog/src/pages", host), ann_blog);
    EXPECT_EQ(git_remote_of(root / "blog/src/missing/deeper/", host), ann_blog);
    EXPECT_EQ(checkout_of(root / "blog/src/pages"), root / "blog");
}

TEST(GitRemoteOf, TheNearestCheckoutAnswersAndAGitFolderWithoutConfigIsPassedOver) {
    TempFolder root;
    make_checkout(root / "outer", "Ann/Outer");
    make_checkout(root / "outer/inner", "Ann/Inner");
    fs::create_directories(root / "outer/inner/sub/.git/config");  // a folder, not a file
    EXPECT_EQ(git_remote_of(root / "outer/inner/sub", host), (GitRemote{"Ann", "Inner"}));
}

TEST(GitRemoteOf, AFolderOutsideAnyCheckoutAnswersNone) {
    TempFolder root;
    EXPECT_EQ(git_remote_of(root.path(), host), std::nullopt);
    EXPECT_EQ(checkout_of(root.path()), std::nullopt);
}

TEST(GitRemoteOf, AConfigLinkedToAFileCounts) {
    TempFolder root;
    write_text(root / "shared/config", git_config("https://github.com/Ann/Blog"));
    fs::create_directories(root / "blog/.git");
    fs::create_symlink(root / "shared/config", root / "blog/.git/config");
    EXPECT_EQ(git_remote_of(root / "blog", host), ann_blog);
}

TEST(RemoteMatches, IgnoresAsciiCaseAndNeedsTheFolderItselfToBeTheCheckout) {
    TempFolder root;
    make_checkout(root / "blog", "Ann/Blog");
    fs::create_directories(root / "blog/src");
    EXPECT_TRUE(remote_matches("ann", "BLOG", root / "blog", host));
    EXPECT_FALSE(remote_matches("Ann", "Blogs", root / "blog", host));
    EXPECT_FALSE(remote_matches("Bob", "Blog", root / "blog", host));
    EXPECT_FALSE(remote_matches("Ann", "Blog", root / "blog/src", host));
}

}  // namespace
}  // namespace kelvo::test
