#include "github/workflow_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "github/github_api.h"
#include "support/http_client.h"
#include "support/json_parse.h"
#include "support/text.h"

namespace kelvo {

namespace embedded {
extern const std::string_view workflow_skeleton;
extern const std::string_view workflow_script;
extern const std::string_view workflow_output_folders;
}  // namespace embedded

namespace {

constexpr std::string_view script_marker = "{{SCRIPT}}";
// The script with the table it shares with this program's own build, in place of its marker.
std::string compose_script() {
    std::string script(embedded::workflow_script);
    constexpr std::string_view marker = "{{OUTPUT_FOLDERS}}";
    std::string_view table = embedded::workflow_output_folders;
    while (table.ends_with('\n')) {
        table.remove_suffix(1);
    }
    script.replace(script.find(marker), marker.size(), table);
    return script;
}

// The script goes into the run step's literal block, each line indented like the marker line
// that stands for it; empty lines stay empty. Its comments stay out: they are for the script's
// developers, and the file goes into every user's repository.
std::string compose_template() {
    const std::string_view skeleton = embedded::workflow_skeleton;
    const auto marker = skeleton.find(script_marker);
    const auto line_start = skeleton.rfind('\n', marker) + 1;
    const auto indent = skeleton.substr(line_start, marker - line_start);
    const auto line_end = skeleton.find('\n', marker);

    std::string text(skeleton.substr(0, line_start));
    const std::string whole_script = workflow_script();
    std::string_view script = whole_script;
    while (!script.empty()) {
        const auto end = script.find('\n');
        const auto line = script.substr(0, end);
        const auto first = line.find_first_not_of(' ');
        if (first == std::string_view::npos || !line.substr(first).starts_with("//")) {
            if (!line.empty()) {
                text += indent;
                text += line;
            }
            text += '\n';
        }
        script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    }
    text += skeleton.substr(line_end + 1);
    return text;
}

enum class YamlPlace { quoted, comment };

// A value as YAML takes it where it stands. Every character YAML does not take as printable is
// escaped, and so are the line and paragraph separators and NEL, which YAML 1.1 readers take as
// line breaks; inside double quotes the quote and the backslash are escaped too. A comment keeps
// the same escapes as text, so it never ends early.
std::string yaml_escaped(std::string_view value, YamlPlace place) {
    const std::string text = utf8_make_valid(value);
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x3f >> (length - 1));
        for (std::size_t i = 1; i < length; ++i) {
            c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
        }
        if (place == YamlPlace::quoted && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x2028 ||
                   c == 0x2029 || c == 0xfeff || c == 0xfffe || c == 0xffff) {
            out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(c));
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

std::string yaml_quoted(std::string_view value) {
    return fmt::format("\"{}\"", yaml_escaped(value, YamlPlace::quoted));
}

// GitHub evaluates "${{" wherever it stands outside a comment, and refuses a file whose branch
// filter holds one.
Result<void> refuse_expression(std::string_view what, std::string_view value) {
    if (value.find("${{") == std::string_view::npos) {
        return {};
    }
    return fail("github-failed",
                fmt::format("{} {} holds \"${{{{\", which GitHub would read as an expression", what,
                            json_quoted(value)));
}

// GitHub reads a branch filter as a pattern; a backslash makes each of its special characters
// stand for itself, so a branch such as "release+1" matches only itself.
std::string literal_filter(std::string_view branch) {
    std::string out;
    for (const char c : branch) {
        if (std::string_view("*?+[]!\\").find(c) != std::string_view::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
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

const std::string& workflow_script() {
    static const std::string script = compose_script();
    return script;
}

const std::string& workflow_template() {
    static const std::string text = compose_template();
    return text;
}

Result<std::string> render_workflow(const Settings& settings, std::string_view branch,
                                    std::string_view site, std::string_view address) {
    KELVO_TRY(refuse_expression("the default branch", branch));
    KELVO_TRY(refuse_expression("the site name", site));
    KELVO_TRY(refuse_expression("the service address", settings.service_base));
    // Quoted placeholders come first, so the longer match wins where both start.
    const std::array<std::pair<std::string_view, std::string>, 5> fills{{
        {"\"{{BRANCH}}\"", yaml_quoted(literal_filter(branch))},
        {"\"{{SITE}}\"", yaml_quoted(site)},
        {"\"{{SERVICE}}\"", yaml_quoted(settings.service_base)},
        {"{{BRANCH}}", yaml_escaped(branch, YamlPlace::comment)},
        {"{{ADDRESS}}", yaml_escaped(address, YamlPlace::comment)},
    }};
    const std::string& text = workflow_template();
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto fill = std::ranges::find_if(fills, [&](const auto& entry) {
            return std::string_view(text).substr(at).starts_with(entry.first);
        });
        if (fill == fills.end()) {
            out += text[at++];
            continue;
        }
        out += fill->second;
        at += fill->first.size();
    }
    return out;
}

Result<std::optional<std::string>> put_workflow_file(const Settings& settings,
                                                     const Account& account, const RepoInfo& repo,
                                                     std::string_view branch,
                                                     std::string_view text) {
    const auto address = fmt::format("{}/contents/{}", KELVO_TRY(repo_path(repo)), workflow_path);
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
