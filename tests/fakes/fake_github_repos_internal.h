#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_github_repos.h"

namespace kelvo::test {

// Shared by the fake's state and its routes.
namespace fake_github_detail {

inline constexpr const char* workflow_file = ".github/workflows/kelvopost.yml";

std::string lower(std::string text);
std::string sha1(const std::string& text);

}  // namespace fake_github_detail

struct FakeGitHubRepos::State {
    Repo repo;
    std::optional<nlohmann::json> repo_answer;
    std::map<std::string, Files> commits;         // sha → files
    std::map<std::string, std::string> branches;  // name → commit sha
    std::set<std::string> protected_branches;
    bool refuse_workflow = false;
    std::set<std::string> merge_methods = {"squash", "merge", "rebase"};
    bool reviews_required = false;
    std::vector<Pull> pulls;
    std::vector<Run> runs;  // newest first, as GitHub lists them
    std::vector<std::string> dispatches;
};

}  // namespace kelvo::test
