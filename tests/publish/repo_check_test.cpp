#include "publish/repo_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "fakes/fake_tarballs.h"
#include "fakes/temp_folder.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::FakeTarballs;

using test::write_file;

class RepoCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        settings.github_api = server.url();
        repo.id = 7;
        repo.owner = "me";
        repo.name = "site";
        repo.default_branch = "main";
    }
    Account account() const {
        return Account{"gho_token", "me", std::nullopt, HttpClient::create(60).value()};
    }
    // An archive of a repository whose files `fill` writes.
    template <typename Fill>
    std::string archive(Fill fill, const std::string& top = "me-site-abc123") {
        test::TempFolder source;
        fill(source.path());
        return FakeTarballs::make_tar_gz(source.path(), top);
    }
    void serve(std::string bytes) { tarballs.add("me", "site", "main", std::move(bytes)); }

    test::FakeServer server;
    FakeTarballs tarballs{server};
    Settings settings;
    RepoInfo repo;
    test::TempFolder data;
};

// What an interrupted check left behind (a folder whose lock file nobody holds) goes too.
void leave_leftover(const fs::path& data) {
    write_file(data / "work/me-site-x1y2z3/project/me-site-abc123/.env", "from an earlier run");
    write_file(data / "work/me-site-x1y2z3.lock", "");
}

TEST_F(RepoCheckTest, CheckLeavesNoWorkFolderWhateverTheOutcome) {
    const auto work = data / "work";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> fill;
        std::optional<Problem> expected;
    } cases[] = {
        {"a site", [](const fs::path& dir) { write_file(dir / "docs/index.html", "x"); },
         std::nullopt},
        {"secrets",
         [](const fs::path& dir) {
             write_file(dir / "index.html", "x");
             write_file(dir / ".env", "A=1");
             write_file(dir / "keys/id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----");
         },
         make_problem("secrets", ".env: a .env file\nkeys/id_rsa: a private key")},
        {"a bot", [](const fs::path& dir) { write_file(dir / "requirements.txt", "aiogram\n"); },
         make_problem("not-a-site", "bot")},
    };
    for (const auto& c : cases) {
        serve(archive(c.fill));
        leave_leftover(data.path());
        auto result = check_repo_content(data.path(), settings, account(), repo);
        if (c.expected) {
            ASSERT_FALSE(result) << c.name;
            auto problem = result.error();
            if (problem.code == "secrets") {
                // The walk follows the file system's order; compare the lines as a set.
                auto sorted = [](std::string text) {
                    std::vector<std::string> lines;
                    std::stringstream stream(text);
                    for (std::string line; std::getline(stream, line);) {
                        lines.push_back(line);
                    }
                    std::sort(lines.begin(), lines.end());
                    return lines;
                };
                EXPECT_EQ(sorted(*problem.detail), sorted(*c.expected->detail)) << c.name;
                EXPECT_FALSE(problem.detail->ends_with("\n"));
            } else {
                EXPECT_EQ(problem, *c.expected) << c.name;
            }
        } else {
            EXPECT_TRUE(result) << c.name << ": " << to_string(result.error());
        }
        EXPECT_TRUE(fs::is_empty(work)) << c.name;
    }

    serve("corrupt");
    leave_leftover(data.path());
    auto failed = check_repo_content(data.path(), settings, account(), repo);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "write-failed");
    EXPECT_TRUE(fs::is_empty(work));
}

// "a-b/c" and "a/b-c" once shared the folder "a-b-c", and two checks of one repository shared
// theirs: each removed the other's files, so a repository with a .env could pass and a clean one
// be refused for the other's .env.
TEST_F(RepoCheckTest, OverlappingChecksKeepToTheirOwnFiles) {
    tarballs.add("a-b", "c", "main", archive([](const fs::path& dir) {
                     write_file(dir / "index.html", "x");
                     write_file(dir / ".env", "KEY=1");
                 }));
    tarballs.add("a", "b-c", "main",
                 archive([](const fs::path& dir) { write_file(dir / "index.html", "x"); }));
    RepoInfo with_env = repo;
    with_env.owner = "a-b";
    with_env.name = "c";
    RepoInfo clean = repo;
    clean.owner = "a";
    clean.name = "b-c";
    const std::vector<const RepoInfo*> checks{&with_env, &clean, &with_env, &clean};
    const Result<void> refused = fail("secrets", ".env: a .env file");
    int wrong = 0;
    for (int round = 0; round < 15; ++round) {
        std::vector<Result<void>> results(checks.size(), fail("not-run"));
        {
            std::vector<std::jthread> threads;
            for (std::size_t i = 0; i < checks.size(); ++i) {
                threads.emplace_back([&, i] {
                    results[i] = check_repo_content(data.path(), settings, account(), *checks[i]);
                });
            }
        }
        for (std::size_t i = 0; i < checks.size(); ++i) {
            const auto& expected = checks[i] == &clean ? Result<void>() : refused;
            if (results[i] != expected) {
                ++wrong;
                ADD_FAILURE() << "round " << round << ", " << checks[i]->owner << "/"
                              << checks[i]->name << ": "
                              << (results[i] ? "passed" : to_string(results[i].error()));
            }
        }
        if (wrong > 5) {
            break;
        }
    }
    EXPECT_TRUE(fs::is_empty(data / "work"));
}

TEST_F(RepoCheckTest, DownloadsWithTheAccountFromGitHubsArchiveAddress) {
    serve(archive([](const fs::path& dir) { write_file(dir / "index.html", "x"); }));
    auto result = check_repo_content(data.path(), settings, account(), repo);
    ASSERT_TRUE(result) << to_string(result.error());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/repos/me/site/tarball/main");
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer gho_token");
}

}  // namespace
}  // namespace kelvo
