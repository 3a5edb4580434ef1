#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// Where local discovery looks: the home folder (empty: relative to the working folder) and
// GitHub's host name as remote addresses spell it.
struct LocalSearch {
    std::filesystem::path home{};
    std::string host{};
};

// Searched under the home folder, in this order, when no session leads to the repository.
inline constexpr std::array<std::string_view, 10> developer_folders = {
    "Veduzodezud",     "Projects", "projects", "Developer", "code",
    "PycharmProjects", "GitHub",   "src",      "repos",     "dev"};

// The local checkout of owner/name (compared ignoring ASCII case): the checkout holding the
// working folder of the newest of the 200 newest session files that names it, else a folder
// one or two levels below a developer folder whose origin names it. Read-only; never fails.
[[nodiscard]] std::optional<std::filesystem::path> find_project_folder(const LocalSearch& where,
                                                                       std::string_view owner,
                                                                       std::string_view name);

}  // namespace kelvo
