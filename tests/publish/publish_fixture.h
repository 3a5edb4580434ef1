#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/command_calls.h"
#include "fakes/fake_actions.h"
#include "fakes/fake_gh.h"
#include "fakes/fake_github.h"
#include "fakes/fake_github_repos.h"
#include "fakes/fake_node_channel.h"
#include "fakes/fake_service.h"
#include "fakes/fake_tarballs.h"
#include "fakes/recording_app.h"
#include "fakes/temp_folder.h"
#include "github/account.h"
#include "github/github_fixture.h"
#include "publish/publish_commands.h"
#include "repo/repo_download.h"

namespace kelvo::test {

// The whole world of a publication on 127.0.0.1: GitHub with its accounts, repositories,
// archives and Actions (which run committed workflows for real), the publishing service (which
// serves what it publishes) and the Node.js channel (which serves this machine's node). The
// user "octocat" is signed in through the application's own gh.
class PublishTest : public ::testing::Test {
protected:
    static constexpr const char* token = "gho_octocat";
    static constexpr std::uint64_t repo_id = 4242;

    PublishTest() {
        github.install_accounts(github_server);
        repos.install();
        repos.set_token_check([](const std::string& bearer) { return bearer == token; });
        github_server.start();
        service_server.start();
        node_server.start();
        actions.trusted_by(service);

        settings = FakeGitHub::settings_for(github_server);
        settings.service_base = service_server.url();
        settings.node_channel = node.channel(node_server);
        options.github.fresh = true;
        options.github.home = root / "home";
        options.runs = {.interval = std::chrono::milliseconds(100),
                        .appear_limit = std::chrono::seconds(20),
                        .complete_limit = std::chrono::seconds(150)};
        options.merge = {.interval = std::chrono::milliseconds(100),
                         .limit = std::chrono::seconds(20)};
        options.online = {.limit = std::chrono::seconds(5),
                          .pause = std::chrono::milliseconds(100),
                          .request_seconds = 5};
        std::filesystem::create_directories(data);
        sign_in(FakeAccount{.login = "octocat", .scopes = "repo, workflow"});
    }

    // The application's own gh holds the token, which GitHub and the service both accept.
    void sign_in(FakeAccount account) {
        write_fake_gh(gh_path(settings, data));
        write_gh_token(data / "github", settings.github_host, token);
        github.add_token(token, std::move(account));
        service.accept_user_token(token, "octocat");
    }

    // A repository on GitHub whose default branch holds `files`, with its archive.
    void add_repo(const std::string& name, const FakeGitHubRepos::Files& files,
                  const std::string& branch = "main") {
        repos.add_repo({.id = repo_id,
                        .owner = "octocat",
                        .name = name,
                        .default_branch = branch,
                        .is_private = false,
                        .files = files});
        TempFolder source;
        for (const auto& [path, content] : files) {
            std::filesystem::create_directories((source / path).parent_path());
            std::ofstream(source / path, std::ios::binary) << content;
        }
        tarballs.add("octocat", name, branch,
                     FakeTarballs::make_tar_gz(source.path(), "octocat-" + name + "-0123abc"));
    }

    CommandTable table() const {
        CommandTable commands;
        register_publish_commands(commands, settings, options);
        return commands;
    }

    Result<Json> publish(const std::string& command, const std::string& name, bool protect,
                         const std::string& owner = "octocat") {
        return call_body(table(), command, app, data,
                         {{"owner", owner}, {"name", name}, {"protect", protect}});
    }

    // The "progress" steps sent so far, "approve" with its link after a space.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& event : app.events()) {
            if (event.name != "progress") {
                continue;
            }
            const auto payload = nlohmann::json::parse(event.payload);
            out.push_back(
                payload["step"].get<std::string>() +
                (payload.contains("link") ? " " + payload["link"].get<std::string>() : ""));
        }
        return out;
    }

    // A page of a published site as a visitor gets it: status and body.
    std::pair<int, std::string> visit(const std::string& address,
                                      const std::optional<std::string>& password = {}) const {
        const std::string prefix = service_server.url();
        EXPECT_TRUE(address.starts_with(prefix)) << address;
        httplib::Client client(prefix);
        httplib::Headers headers;
        if (password) {
            headers.insert(httplib::make_basic_authentication_header("site", *password));
        }
        const auto answer = client.Get(address.substr(prefix.size()), headers);
        return answer ? std::pair(answer->status, answer->body) : std::pair(0, std::string());
    }

    // Registers the site at the service as an earlier publication did.
    void register_site(const std::string& name, const std::optional<std::string>& password) {
        httplib::Client client(service_server.url());
        const auto answer = client.Post(
            "/api/sites/" + name + "/setup", {{"Authorization", "Bearer gho_octocat"}},
            nlohmann::json{{"password", password ? nlohmann::json(*password) : nlohmann::json()},
                           {"repoId", repo_id}}
                .dump(),
            "application/json");
        ASSERT_TRUE(answer && answer->status == 200);
    }

    // What the data folder's "work" holds for this repository: work folders and their locks.
    std::vector<std::string> work_entries(const std::string& name) const {
        std::vector<std::string> entries;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(data / "work", ignored)) {
            const auto file = entry.path().filename().string();
            if (file.starts_with("octocat-" + name + "-")) {
                entries.push_back(file);
            }
        }
        return entries;
    }

    // What an interrupted publication leaves behind: its folder, and its lock file unlocked.
    std::filesystem::path leave_interrupted_work(const std::string& name) const {
        const auto folder = data / "work" / ("octocat-" + name + "-abc123");
        std::filesystem::create_directories(folder / "leftover");
        std::ofstream(folder.string() + ".lock").put('\n');
        return folder;
    }

    std::size_t tarball_downloads(const std::string& name) const {
        std::size_t count = 0;
        for (const auto& request : github_server.requests()) {
            count += request.path == "/repos/octocat/" + name + "/tarball/main";
        }
        return count;
    }

    // Every service request with this method and path start.
    std::size_t service_requests(const std::string& method, const std::string& path) const {
        std::size_t count = 0;
        for (const auto& request : service_server.requests()) {
            count += request.method == method && request.path.starts_with(path);
        }
        return count;
    }

    TempFolder root;
    ScopedEnv home_env{"HOME", (root / "home").string()};
    ScopedEnv config_env{"GH_CONFIG_DIR", std::nullopt};
    // npm on this computer stays off the network, as the tests do.
    ScopedEnv offline_env{"npm_config_offline", "true"};
    ScopedEnv audit_env{"npm_config_audit", "false"};
    ScopedEnv notifier_env{"npm_config_update_notifier", "false"};
    std::filesystem::path data = root / "data";

    FakeServer github_server;
    FakeGitHub github;
    FakeGitHubRepos repos{github_server};
    FakeTarballs tarballs{github_server};
    FakeActions actions{github_server, repos};
    FakeServer service_server;
    FakeService service{service_server};
    FakeServer node_server;
    FakeNodeChannel node{node_server};

    Settings settings;
    PublishOptions options;
    RecordingApp app;
};

}  // namespace kelvo::test
