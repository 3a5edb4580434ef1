/*
 * Fills the command table with the page's GitHub calls, each body passing its answer through
 * answer_json. The dispatcher decodes the arguments and resolves the data folder before a body
 * starts, so the bodies read both from the call. Between calls they keep just their copies of the
 * settings and options.
 */
#include "account/account_commands.h"

#include "account/sign_in.h"
#include "github/account.h"
#include "github/repo_head.h"

namespace kelvo {

Result<std::string> read_repo_head(const Settings& settings, const std::filesystem::path& data,
                                   std::string_view owner, std::string_view name,
                                   const GitHubOptions& options) {
    auto account = require_account(settings, data, options);
    if (!account) {
        // The page's `repo_head` answers a missing account with an empty detail.
        return fail(account.error().code, "");
    }
    // A failure from here on keeps its own detail, unlike the missing account above.
    return repo_head_sha(settings, *account, owner, name);
}

void register_account_commands(CommandTable& table, const Settings& settings,
                               const GitHubOptions& options) {
    // `[=]` copies the objects behind both references, which the body needs because it runs after
    // this function has returned.
    table.add({
        .name = "github_account",
        .data_folder = DataFolder::needed,
        .body =
            [=](const CommandCall& call) {
                return answer_json(read_github_account(settings, call.data(), options));
            },
    });
    table.add({
        .name = "github_sign_in",
        .data_folder = DataFolder::needed,
        .body =
            [=](const CommandCall& call) {
                return answer_json(github_sign_in_body(call.app(), settings, call.data(), options));
            },
    });
    // The order matters: decoding stops at the first failure, so a call lacking both arguments is
    // told about `owner`.
    table.add({
        .name = "repo_head",
        .arguments = {{"owner"}, {"name"}},
        .data_folder = DataFolder::needed,
        .body =
            [=](const CommandCall& call) {
                return answer_json(read_repo_head(settings, call.data(), call.text("owner"),
                                                  call.text("name"), options));
            },
    });
}

}  // namespace kelvo
