// The rules of the frame both publishing routes share: the password a publication sets and the
// stored site name it keeps.
#include "publish/publication.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

Site stored(std::optional<std::string> project, std::optional<std::string> password) {
    return Site{.repo = "octocat/site",
                .project = std::move(project),
                .address = std::nullopt,
                .password = std::move(password),
                .commit = std::nullopt,
                .failed = std::nullopt,
                .cloud = true,
                .manual = false};
}

TEST(ChoosePassword, ProtectKeepsTheStoredPasswordOrMakesOne) {
    EXPECT_EQ(choose_password(true, stored("site", "amber-fern-ruby-42")), "amber-fern-ruby-42");
    // An empty password is still the site's own.
    EXPECT_EQ(choose_password(true, stored("site", "")), "");
    for (const auto& record :
         {std::optional<Site>(), std::optional(stored("site", std::nullopt))}) {
        const auto made = choose_password(true, record);
        ASSERT_TRUE(made);
        EXPECT_FALSE(made->empty());
    }
    EXPECT_EQ(choose_password(false, stored("site", "amber-fern-ruby-42")), std::nullopt);
    EXPECT_EQ(choose_password(false, std::nullopt), std::nullopt);
}

TEST(StoredSiteName, OnlyANameOfTheServicesFormIsKept) {
    EXPECT_EQ(stored_site_name(stored("my-site-2", std::nullopt)), "my-site-2");
    for (const char* name : {"My Site", "-site", "a", "site--x", ""}) {
        EXPECT_EQ(stored_site_name(stored(name, std::nullopt)), std::nullopt) << name;
    }
    EXPECT_EQ(stored_site_name(stored(std::nullopt, std::nullopt)), std::nullopt);
    EXPECT_EQ(stored_site_name(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kelvo
