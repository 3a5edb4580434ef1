/*
 * Finds a usable GitHub account by asking gh programs for the tokens they hold and proving each
 * token against the GitHub API. find_account lists pairs of program and configuration in order of
 * preference, collects their tokens through gh_token, then passes them in that order to
 * check_token. A candidate that fails at either step is dropped silently, and only require_account
 * turns an empty result into an error. Nothing is kept between calls, so every search runs the
 * programs and sends the requests again.
 */
#include "github/account.h"

#include <utility>
#include <vector>

#include "github/gh_command.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/text.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// The error_code overload doesn't throw: a path that cannot be examined counts as missing.
bool regular_file_exists(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool directory_exists(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// Pieces of a comma-separated scope list, each trimmed; "" gives one empty piece.
bool scopes_contain(std::string_view scopes, std::string_view wanted) {
    std::size_t start = 0;
    while (true) {
        std::size_t comma = scopes.find(',', start);
        std::string_view piece = scopes.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // Whole pieces are compared, so "public_repo, workflow" contains "workflow" but not
        // "repo".
        if (trim_unicode(piece) == wanted) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        // After a trailing comma `start` equals the size, which substr still accepts; the last
        // piece is then empty.
        start = comma + 1;
    }
}

// Accepts tab and 0x20 to 0x7E. The bytes are read as unsigned so that those from 0x80 up don't
// compare as negative. Empty text passes.
bool is_visible_header_text(std::string_view value) {
    for (unsigned char byte : value) {
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
            return false;
        }
    }
    return true;
}

struct Candidate {
    fs::path program;
    std::optional<fs::path> config;
};

}  // namespace

fs::path gh_path(const Settings& settings, const fs::path& data) {
    return data / "tools" / "gh" / settings.gh_folder_name() / "bin" / "gh";
}

std::optional<std::string> gh_token(const fs::path& program, const std::optional<fs::path>& config,
                                    std::string_view host, std::uint64_t seconds) {
    auto run = run_with_timeout(
        gh_command(program, {"auth", "token", "--hostname", std::string(host)}, config), seconds);
    // The result is nested: both the outer and the inner value must be there before `**run` may be
    // read.
    if (!run || !*run) {
        return std::nullopt;
    }
    const RunOutput& output = **run;
    // gh ends its output with a newline, which would otherwise end up inside the Authorization
    // header.
    std::string token = trim_unicode(output.stdout_text);
    if (!output.success || token.empty()) {
        return std::nullopt;
    }
    return token;
}

Result<Account> check_token(const Settings& settings, std::string token) {
    HttpClient client = KELVO_TRY(HttpClient::create(60));
    HttpRequest request{
        .method = "GET",
        .url = settings.github_api + "/user",
        .headers = {{"Authorization", "Bearer " + token},
                    {"Accept", "application/vnd.github+json"}},
        .body = std::nullopt,
        .timeout_seconds = std::nullopt,
    };
    const auto response = KELVO_TRY(client.send(request));
    if (response.status < 200 || response.status > 299) {
        return std::unexpected(problem_from_response("github-signed-out", response));
    }

    // Stays empty, meaning unknown, when the header is absent or holds other bytes than visible
    // text; such a token is accepted. A readable header has to list "repo", so an empty one is
    // refused.
    std::optional<std::string> scopes;
    if (auto header = response.header("x-oauth-scopes");
        header && is_visible_header_text(*header)) {
        if (!scopes_contain(*header, "repo")) {
            return fail("github-signed-out", "token without the repo scope");
        }
        scopes = std::move(*header);
    }

    const nlohmann::json body = KELVO_TRY(read_json(response));
    // A JSON answer without a text login still proves the token; the login is then empty.
    std::string login;
    if (body.is_object()) {
        if (auto found = body.find("login"); found != body.end() && found->is_string()) {
            login = found->get<std::string>();
        }
    }
    return Account{
        .token = std::move(token),
        .login = std::move(login),
        .scopes = std::move(scopes),
        .client = client,
    };
}

bool has_workflow_scope(const Account& account) {
    return !account.scopes || scopes_contain(*account.scopes, "workflow");
}

std::optional<Account> find_account(const Settings& settings, const fs::path& data,
                                    const GitHubOptions& options) {
    const fs::path own = gh_path(settings, data);
    const bool fresh = options.fresh;
    const fs::path& home = options.home;
    const fs::path data_home = options.data_home.value_or(home / ".local/share");
    const bool own_exists = regular_file_exists(own);

    std::vector<Candidate> candidates;
    if (own_exists) {
        // Added without looking for the folder, unlike the earlier configurations below.
        candidates.push_back({own, own_gh_config(data)});
        if (!fresh) {
            // Configurations that earlier builds of the application left in the home folder.
            for (const fs::path& earlier :
                 {home / ".kelvo-tools/gh", data_home / "com.kelvodesktop.client/gh"}) {
                if (directory_exists(earlier)) {
                    candidates.push_back({own, earlier});
                }
            }
            // The own gh once more, now with the configuration gh picks by itself.
            candidates.push_back({own, std::nullopt});
        }
    }
    if (!fresh) {
        for (const fs::path& system_gh : options.system_gh) {
            if (regular_file_exists(system_gh)) {
                candidates.push_back({system_gh, std::nullopt});
            }
        }
    }

    // Every gh runs before any token is checked.
    std::vector<std::string> tokens;
    // The time limit applies to each run, so with four candidates the wait can reach four times
    // gh_token_seconds.
    for (const Candidate& candidate : candidates) {
        if (auto token = gh_token(candidate.program, candidate.config, settings.github_host,
                                  options.gh_token_seconds)) {
            tokens.push_back(std::move(*token));
        }
    }

    std::optional<Account> first;
    for (std::string& token : tokens) {
        auto account = check_token(settings, std::move(token));
        // The reason is dropped here: a refused token and a failed connection both just lead to
        // the next one.
        if (!account) {
            continue;
        }
        if (has_workflow_scope(*account)) {
            return std::move(*account);
        }
        // Kept as the fallback. If token A has only "repo" and B also has "workflow", A waits here
        // and B is returned; if B is refused, the loop ends and A is returned.
        if (!first) {
            first = std::move(*account);
        }
    }
    return first;
}

Result<Account> require_account(const Settings& settings, const fs::path& data,
                                const GitHubOptions& options) {
    auto account = find_account(settings, data, options);
    if (!account) {
        return fail("github-signed-out");
    }
    return std::move(*account);
}

}  // namespace kelvo
