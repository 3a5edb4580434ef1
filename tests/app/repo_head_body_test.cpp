#include <gtest/gtest.h>

#include "app/command_bodies.h"
#include "github/github_fixture.h"

namespace kelvo::test {
namespace {

class RepoHeadBodyTest : public GitHubFixture {
protected:
    ScopedEnv fresh{"KELVOPOST_FRESH", ""};
};

TEST_F(RepoHeadBodyTest, IsWiredAndNeedsAnAccount) {
    const auto bodies = make_command_bodies(settings);
    ASSERT_TRUE(bodies.repo_head);
    const auto head = bodies.repo_head(data, "octocat", "site");
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), make_problem("github-signed-out", ""));
}

}  // namespace
}  // namespace kelvo::test
