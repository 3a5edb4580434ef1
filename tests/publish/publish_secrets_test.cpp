// Both publish commands refuse a repository that holds a secret: nothing is registered at the
// service, nothing is written to the repository, nothing is built and no record is kept.
#include "publish_fixture.h"
#include "repo/node_tools.h"
#include "sites/site_records.h"

namespace kelvo::test {
namespace {

using Steps = std::vector<std::string>;

struct SecretCase {
    const char* name;
    const char* command;
    std::string path;
    std::string content;
    std::string finding;
};

class PublishWithASecret : public PublishTest, public ::testing::WithParamInterface<SecretCase> {};

TEST_P(PublishWithASecret, IsRefusedBeforeAnythingLeavesThisComputer) {
    const auto& c = GetParam();
    add_repo("site", {{"index.html", "<h1>hi</h1>"},
                      {"package.json", R"({"scripts": {"build": "node build.mjs"}})"},
                      {c.path, c.content}});
    const auto head = repos.branch_head("octocat", "site", "main");

    const auto answer = publish(c.command, "site", true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), make_problem("secrets", c.finding));
    EXPECT_EQ(steps(), Steps{"check"});
    EXPECT_TRUE(service_server.requests().empty());
    EXPECT_EQ(repos.branch_head("octocat", "site", "main"), head) << "nothing was committed";
    EXPECT_FALSE(repos.file("octocat", "site", "main", ".github/workflows/kelvopost.yml"));
    EXPECT_FALSE(find_node(data));
    EXPECT_FALSE(find_site(data, "octocat/site"));
    EXPECT_TRUE(work_entries("site").empty());
    EXPECT_EQ(app.on_top_changes(), (std::vector<bool>{true, false}));
}

const std::string token = "ghp_" + std::string(36, '7');

INSTANTIATE_TEST_SUITE_P(
    BothRoutes, PublishWithASecret,
    ::testing::Values(
        SecretCase{"actions_env_file", "publish", "config/.env.local", "KEY=1",
                   "config/.env.local: a .env file"},
        SecretCase{"actions_private_key", "publish", "deploy/key.pem",
                   "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n", "deploy/key.pem: a private key"},
        SecretCase{"actions_token_in_code", "publish", "src/api.js",
                   "const token = \"" + token + "\";\n", "src/api.js: a GitHub token"},
        SecretCase{"direct_env_file", "publish_direct", "config/.env.local", "KEY=1",
                   "config/.env.local: a .env file"},
        SecretCase{"direct_private_key", "publish_direct", "deploy/key.pem",
                   "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n", "deploy/key.pem: a private key"},
        SecretCase{"direct_token_in_code", "publish_direct", "src/api.js",
                   "const token = \"" + token + "\";\n", "src/api.js: a GitHub token"}),
    [](const ::testing::TestParamInfo<SecretCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kelvo::test
