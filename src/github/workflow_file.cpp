#include "github/workflow_file.h"

#include <fmt/format.h>

#include "github/github_api.h"
#include "support/http_client.h"
#include "support/text.h"

namespace kelvo {

namespace embedded {
extern const std::string_view workflow_skeleton;
extern const std::string_view workflow_script;
}  // namespace embedded

namespace {

constexpr std::string_view script_marker = "{{SCRIPT}}";

// The script goes into the run step's literal block, each line indented like the marker line
// that stands for it; empty lines stay empty.
std::string compose_template() {
    const std::string_view skeleton = embedded::workflow_skeleton;
    const auto marker = skeleton.find(script_marker);
    const auto line_start = skeleton.rfind('\n', marker) + 1;
    const auto indent = skeleton.substr(line_start, marker - line_start);
    const auto line_end = skeleton.find('\n', marker);

    std::string text(skeleton.substr(0, line_start));
    std::string_view script = embedded::workflow_script;
    while (!script.empty()) {
        const auto end = script.find('\n');
        const auto line = script.substr(0, end);
        if (!line.empty()) {
            text += indent;
            text += line;
        }
        text += '\n';
        script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    }
    text += skeleton.substr(line_end + 1);
    return text;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    for (auto found = text.find(from); found != std::string::npos; found = text.find(from, at)) {
        out.append(text, at, found - at);
        out += to;
        at = found + from.size();
    }
    out.append(text, at);
    text = std::move(out);
}

// Which way GitHub refused the write, judged by its words.
Problem refusal(const HttpResponse& response) {
    auto problem = problem_from_response("github-failed", response);
    const auto lower = ascii_lower(problem.detail.value_or(""));
    if (lower.find("pull request") != std::string::npos ||
        lower.find("rule violation") != std::string::npos ||
        lower.find("protected branch") != std::string::npos) {
        problem.code = "branch-protected";
    } else if (lower.find("workflow") != std::string::npos) {
        problem.code = "github-needs-workflow";
    }
    return problem;
}

}  // namespace

const std::string& workflow_template() {
    static const std::string text = compose_template();
    return text;
}

std::string render_workflow(const Settings& settings, std::string_view branch,
                            std::string_view site, std::string_view address) {
    std::string text = workflow_template();
    replace_all(text, "{{BRANCH}}", branch);
    replace_all(text, "{{SITE}}", site);
    replace_all(text, "{{SERVICE}}", settings.service_base);
    replace_all(text, "{{ADDRESS}}", address);
    return text;
}

Result<std::optional<std::string>> put_workflow_file(const Settings& settings,
                                                     const Account& account, const RepoInfo& repo,
                                                     std::string_view branch,
                                                     std::string_view text) {
    const auto address = fmt::format("/repos/{}/{}/contents/{}", path_part(repo.owner),
                                     path_part(repo.name), workflow_path);
    const auto content = base64_encode(text);
    nlohmann::json body = {
        {"message", workflow_commit_message},
        {"content", content},
        {"branch", branch},
    };

    const auto current = KELVO_TRY(account.client.send(github_request(
        settings, account, "GET", fmt::format("{}?ref={}", address, query_part(branch)))));
    // Any other answer (404 for a file not there yet, or an error) leads to a write without "sha".
    if (is_success(current)) {
        const auto existing = KELVO_TRY(read_json(current));
        // GitHub breaks its Base64 into lines.
        if (remove_unicode_white_space(json_text(existing, "content")) == content) {
            return std::nullopt;
        }
        body["sha"] = existing.is_object() && existing.contains("sha") ? existing.at("sha")
                                                                       : nlohmann::json();
    }

    const auto written =
        KELVO_TRY(account.client.send(github_request(settings, account, "PUT", address, body)));
    if (!is_success(written)) {
        return std::unexpected(refusal(written));
    }
    const auto answer = KELVO_TRY(read_json(written));
    const auto commit =
        answer.is_object() ? answer.value("commit", nlohmann::json()) : nlohmann::json();
    return std::optional<std::string>(json_text(commit, "sha"));
}

}  // namespace kelvo
