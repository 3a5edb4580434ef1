#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "github/types.h"
#include "support/problem.h"
#include "support/settings.h"

namespace kelvo {

// Where the workflow lives in the user's repository.
inline constexpr std::string_view workflow_path = ".github/workflows/kelvopost.yml";
// The commit message of the file, and the title of its pull request.
inline constexpr std::string_view workflow_commit_message = "Add Kelvopost";

// The script that the workflow's last step runs with node on GitHub's runner, as the step writes
// it: an ES module that also lends its checks of a site's main page to whoever imports it.
[[nodiscard]] const std::string& workflow_script();

// The workflow file before its placeholders are filled: {{BRANCH}} (twice), {{ADDRESS}},
// {{SERVICE}} and {{SITE}}, with the runner's script in its last step. The branch filter's, the
// site's and the service's placeholders stand between double quotes; the others in comments.
[[nodiscard]] const std::string& workflow_template();

// The template filled for one site, in one pass: a value is never searched for placeholders.
// The branch filter, the site name and the service's address become YAML double-quoted text (the
// branch with GitHub's pattern characters escaped), so no name reads as null, a number or a
// boolean, or breaks the file; the comment lines take the branch and the address with the same
// escapes, so no line break ends a comment. A value GitHub would read as an expression is
// refused, "github-failed" naming it, before anything is written.
[[nodiscard]] Result<std::string> render_workflow(const Settings& settings, std::string_view branch,
                                                  std::string_view site, std::string_view address);

// Writes the file to `branch`. None when the branch already holds exactly this text; otherwise
// the sha of the commit that wrote it ("" when GitHub names none). Refusals give
// "branch-protected", "github-needs-workflow" or "github-failed".
[[nodiscard]] Result<std::optional<std::string>> put_workflow_file(const Settings& settings,
                                                                   const Account& account,
                                                                   const RepoInfo& repo,
                                                                   std::string_view branch,
                                                                   std::string_view text);

}  // namespace kelvo
