/*
 * Gives repository tests their starting state: a fake server, a fake GitHub that answers through
 * it, settings and an account. The constructor registers the repository; SetUp then installs the
 * fake, starts the server and copies its URL into the settings, so calls made with those settings
 * reach the fake. Afterwards a test can look back at the requests the server recorded.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_github_repos.h"
#include "fakes/fake_server.h"
#include "github/types.h"
#include "support/settings.h"

namespace kelvo::test {

inline Account test_account(std::string token = "gho_test") {
    auto client = HttpClient::create(10);
    // Without a client no test can run, so this throws instead of handing a Result to each caller.
    if (!client) {
        throw std::runtime_error("no HTTP client");
    }
    return Account{std::move(token), "octocat", std::nullopt, *client};
}

// A fake GitHub with one repository, "octocat/site" on "main", and settings pointing at it.
class RepoSideTest : public ::testing::Test {
protected:
    RepoSideTest() {
        github.add_repo({.id = 4242,
                         .owner = "octocat",
                         .name = "site",
                         .default_branch = "main",
                         .files = {{"index.html", "<h1>hi</h1>"}}});
    }

    void SetUp() override {
        github.install();
        server.start();
        settings.github_api = server.url();
        settings.github_web = "https://github.test";
        settings.service_base = "https://service.test";
    }

    // Repeats what the constructor registered, for steps that take a RepoInfo, so that no fetch
    // shows up among the recorded requests.
    RepoInfo site_repo() const {
        return RepoInfo{.id = 4242,
                        .owner = "octocat",
                        .name = "site",
                        .is_private = false,
                        .pushed_at = "",
                        .default_branch = "main"};
    }

    // Requests the fake saw with this method, in order.
    std::vector<RecordedRequest> requests(const std::string& method) const {
        std::vector<RecordedRequest> found;
        for (auto& request : server.requests()) {
            if (request.method == method) {
                found.push_back(std::move(request));
            }
        }
        return found;
    }

    // Must stay above github, whose initializer uses it: members are built in the order of
    // declaration.
    FakeServer server;
    FakeGitHubRepos github{server};
    Settings settings;
    Account account = test_account();
};

}  // namespace kelvo::test
