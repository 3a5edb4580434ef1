#include <gtest/gtest.h>

#include "app/command_bodies.h"
#include "github/github_fixture.h"

namespace kelvo::test {
namespace {

using RepoHeadBodyTest = GitHubFixture;

TEST_F(RepoHeadBodyTest, IsWiredAndNeedsAnAccount) {
    // A fresh search keeps the machine's own gh installations out of it.
    options.fresh = true;
    const auto bodies = make_command_bodies(settings, options);
    ASSERT_TRUE(bodies.repo_head);
    const auto head = bodies.repo_head(data, "octocat", "site");
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), make_problem("github-signed-out", ""));
}

}  // namespace
}  // namespace kelvo::test
