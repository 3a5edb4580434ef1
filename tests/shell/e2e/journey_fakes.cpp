// The fakes of the loopback build as a program of its own, for the WebDriver journeys: GitHub
// (accounts, the user's repositories, their archives, branches, pull requests and Actions, which
// run committed workflows for real), the publishing service, which serves what it publishes, and
// the Node.js channel. The journey plays GitHub's and the user's side through one JSON object
// a line on standard input, each answered by one line on standard output:
//   {"op": ..., ...}  ->  {"ok": true, "value": ...} or {"ok": false, "error": "..."}
// The first line out is {"ready": true} once every server listens. The program ends when its
// standard input closes, so the fakes never outlive the journey that started them.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_actions.h"
#include "fakes/fake_gh.h"
#include "fakes/fake_github_repos.h"
#include "fakes/fake_node_channel.h"
#include "fakes/fake_tarballs.h"
#include "fakes/fake_user_repos.h"
#include "fakes/temp_folder.h"
#include "loopback_fakes.h"

namespace {

using kelvo::test::FakeGitHubRepos;
using nlohmann::json;

class JourneyFakes {
public:
    JourneyFakes() {
        m_repos.install();
        m_repos.set_token_check([this](const std::string& token) {
            std::lock_guard lock(m_mutex);
            return m_tokens.contains(token);
        });
        m_user_repos.install(m_fakes.github_server(), m_fakes.github());
        m_actions.trusted_by(m_fakes.service());
        m_fakes.start();
    }

    json handle(const json& request) {
        const std::string op = request.at("op");
        if (op == "user") {
            // A GitHub user whose token both GitHub and the publishing service accept.
            const std::string token = request.at("token");
            m_fakes.add_user(token, request.at("login"));
            std::lock_guard lock(m_mutex);
            m_tokens.insert(token);
            return nullptr;
        }
        if (op == "install_gh") {
            // The application's own gh in its data folder, holding `token` when one is given,
            // as a first start that already signed in left it.
            const std::filesystem::path data = request.at("data").get<std::string>();
            kelvo::test::write_fake_gh(data / "tools/gh" / m_fakes.settings().gh_folder_name() /
                                       "bin/gh");
            if (request.contains("token")) {
                kelvo::test::write_gh_token(data / "github", m_fakes.settings().github_host,
                                            request.at("token").get<std::string>());
            }
            return nullptr;
        }
        if (op == "settings") {
            const auto& settings = m_fakes.settings();
            return {{"github_web", settings.github_web},
                    {"github_host", settings.github_host},
                    {"service_base", settings.service_base}};
        }
        if (op == "repo") {
            return add_repo(request);
        }
        if (op == "push") {
            return push(request.at("owner"), request.at("name"), request.at("files"),
                        request.at("pushed_at"));
        }
        if (op == "protect") {
            // Direct writes refused and a review required, so only the user can merge.
            m_repos.protect_branch(request.at("owner"), request.at("name"), "main");
            m_repos.require_reviews(request.at("owner"), request.at("name"));
            return nullptr;
        }
        if (op == "pulls") {
            json pulls = json::array();
            for (const auto& pull : m_repos.pulls(request.at("owner"), request.at("name"))) {
                pulls.push_back({{"number", pull.number},
                                 {"state", pull.state},
                                 {"merged", pull.merged},
                                 {"head", pull.head}});
            }
            return pulls;
        }
        if (op == "merge") {
            m_repos.merge_by_user(request.at("owner"), request.at("name"),
                                  request.at("number").get<std::uint64_t>());
            return nullptr;
        }
        if (op == "fail_next_publish") {
            // The service refuses the next publication, whoever sends it.
            m_fakes.service().force(kelvo::test::FakeService::Route::publish,
                                    kelvo::test::FakeService::Answer::error(
                                        500, "server-error", "the service is down for a moment"));
            return nullptr;
        }
        if (op == "runs") {
            json runs = json::array();
            for (const auto& run : m_repos.runs(request.at("owner"), request.at("name"))) {
                runs.push_back({{"id", run.id},
                                {"status", run.status},
                                {"conclusion", run.conclusion ? json(*run.conclusion) : json()},
                                {"event", run.event}});
            }
            return runs;
        }
        if (op == "site") {
            const auto site = m_fakes.service().site(request.at("name"));
            if (!site) {
                return nullptr;
            }
            return {{"published", site->published},
                    {"password", site->password ? json(*site->password) : json()},
                    {"publish_count", site->publish_count}};
        }
        if (op == "requests") {
            // GitHub requests so far whose path (query left out) is this one.
            int count = 0;
            const std::string path = request.at("path");
            for (const auto& seen : m_fakes.github_server().requests()) {
                count += seen.path.substr(0, seen.path.find('?')) == path;
            }
            return count;
        }
        if (op == "logs") {
            return m_actions.logs();
        }
        throw std::invalid_argument("unknown op " + op);
    }

private:
    json add_repo(const json& request) {
        const std::string owner = request.at("owner");
        const std::string name = request.at("name");
        const auto files = request.at("files").get<FakeGitHubRepos::Files>();
        const bool is_private = request.value("private", false);
        std::lock_guard lock(m_mutex);
        const std::uint64_t id = 5000 + m_listed.size();
        m_repos.add_repo({.id = id,
                          .owner = owner,
                          .name = name,
                          .default_branch = "main",
                          .is_private = is_private,
                          .files = files});
        m_files[owner + "/" + name] = files;
        serve_archive(owner, name, files);
        m_listed.push_back(kelvo::test::FakeUserRepos::repo(owner, name, request.at("pushed_at"),
                                                            {{"id", id}, {"private", is_private}}));
        publish_list();
        return id;
    }

    json push(const std::string& owner, const std::string& name, const json& changes,
              const std::string& pushed_at) {
        std::lock_guard lock(m_mutex);
        auto& files = m_files.at(owner + "/" + name);
        std::string head;
        for (const auto& [path, content] : changes.items()) {
            files[path] = content.get<std::string>();
            head = m_repos.commit(owner, name, "main", path, files[path]);
        }
        serve_archive(owner, name, files);
        for (auto& listed : m_listed) {
            if (listed["full_name"] == owner + "/" + name) {
                listed["pushed_at"] = pushed_at;
            }
        }
        publish_list();
        return head;
    }

    // The default branch's archive as GitHub serves it, under GitHub's kind of top folder.
    void serve_archive(const std::string& owner, const std::string& name,
                       const FakeGitHubRepos::Files& files) {
        kelvo::test::TempFolder source;
        for (const auto& [path, content] : files) {
            std::filesystem::create_directories((source / path).parent_path());
            std::ofstream(source / path, std::ios::binary) << content;
        }
        m_tarballs.add(owner, name, "main",
                       kelvo::test::FakeTarballs::make_tar_gz(
                           source.path(), owner + "-" + name + "-" + std::to_string(++m_archives)));
    }

    // GitHub lists the most recently pushed first.
    void publish_list() {
        auto list = json(m_listed);
        std::sort(list.begin(), list.end(), [](const json& a, const json& b) {
            return a["pushed_at"].get<std::string>() > b["pushed_at"].get<std::string>();
        });
        m_user_repos.set_list(std::move(list));
    }

    kelvo::test::LoopbackFakes m_fakes;
    FakeGitHubRepos m_repos{m_fakes.github_server(), m_fakes.settings().github_web};
    kelvo::test::FakeTarballs m_tarballs{m_fakes.github_server()};
    kelvo::test::FakeActions m_actions{m_fakes.github_server(), m_repos};
    kelvo::test::FakeUserRepos m_user_repos;
    kelvo::test::FakeNodeChannel m_node{m_fakes.node_channel_server()};

    std::mutex m_mutex;
    std::set<std::string> m_tokens;
    std::map<std::string, FakeGitHubRepos::Files> m_files;
    std::vector<json> m_listed;
    int m_archives = 0;
};

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    try {
        JourneyFakes fakes;
        std::cout << json{{"ready", true}}.dump() << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
            json answer;
            try {
                answer = {{"ok", true}, {"value", fakes.handle(json::parse(line))}};
            } catch (const std::exception& error) {
                answer = {{"ok", false}, {"error", error.what()}};
            }
            std::cout << answer.dump() << std::endl;
        }
    } catch (const std::exception& error) {
        std::cerr << "the fakes cannot start: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
