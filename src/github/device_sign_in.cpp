#include "github/device_sign_in.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include <nlohmann/json.hpp>

#include "github/account.h"
#include "github/gh_command.h"
#include "github/gh_install.h"
#include "support/process.h"
#include "support/stop.h"
#include "support/text.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_device_code(std::string_view word) {
    std::size_t dash = word.find('-');
    if (dash != 4 || word.size() != 9 || word.find('-', dash + 1) != std::string_view::npos) {
        return false;
    }
    for (char c : word) {
        if (c >= '0' && c <= '9') {
            return true;
        }
    }
    return false;
}

// gh's two outputs, read line by line on the calling thread, so that nothing reads them once the
// sign-in has answered, though a process gh left behind may hold them open. An output ends at its
// end, a read error or a line that is not UTF-8; each keeps its own order.
class GhOutputs {
public:
    enum class Next { line, timed_out, ended };

    GhOutputs(UniqueFd out, UniqueFd err) {
        m_reader.add(std::move(out), [this](std::string_view bytes) { return take(m_out, bytes); });
        m_reader.add(std::move(err), [this](std::string_view bytes) { return take(m_err, bytes); });
    }
    GhOutputs(const GhOutputs&) = delete;
    GhOutputs& operator=(const GhOutputs&) = delete;

    // Lines already read come before an end is reported.
    Next next(Clock::time_point until, std::string& line) {
        while (m_lines.empty()) {
            if (m_reader.done()) {
                return Next::ended;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) {
                return Next::timed_out;
            }
            m_reader.read_for(left);
        }
        line = std::move(m_lines.front());
        m_lines.pop_front();
        return Next::line;
    }

private:
    // False once the output has ended: a line that is not UTF-8 ends it.
    bool take(std::string& pending, std::string_view bytes) {
        if (bytes.empty()) {
            // A last line without a line end still counts.
            if (!pending.empty()) {
                (void)take_line(std::move(pending));
            }
            return false;
        }
        pending.append(bytes);
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            if (!take_line(pending.substr(start, end - start))) {
                pending.clear();
                return false;
            }
        }
        pending.erase(0, start);
        return true;
    }

    // False for a line that is not UTF-8.
    bool take_line(std::string line) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!is_valid_utf8(line)) {
            return false;
        }
        m_lines.push_back(std::move(line));
        return true;
    }

    std::string m_out;
    std::string m_err;
    std::deque<std::string> m_lines;
    PipeReader m_reader;
};

std::string join_lines(const std::vector<std::string>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            joined += '\n';
        }
        joined += lines[i];
    }
    return joined;
}

}  // namespace

std::optional<std::string> find_device_code(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        if (!is_word_char(line[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < line.size() && is_word_char(line[i])) {
            ++i;
        }
        std::string_view word = line.substr(start, i - start);
        if (is_device_code(word)) {
            std::string code(word);
            for (char& c : code) {
                if (c >= 'a' && c <= 'z') {
                    c = static_cast<char>(c - 'a' + 'A');
                }
            }
            return code;
        }
    }
    return std::nullopt;
}

Problem sign_in_failed(const std::vector<std::string>& lines) {
    return make_problem("github-sign-in-failed", join_lines(lines));
}

Result<std::string> gh_device_sign_in(AppHandle& app, const Settings& settings,
                                      const fs::path& data, const GitHubOptions& options) {
    fs::path program = KELVO_TRY(ensure_gh(settings, data));
    Command command =
        gh_command(program,
                   {"auth", "login", "--web", "--hostname", settings.github_host, "--git-protocol",
                    "https", "--skip-ssh-key", "--scopes", "workflow"},
                   own_gh_config(data));
    // gh may open the sign-in page itself: the browser it starts must outlive it.
    command.leftovers = Leftovers::keep;
    auto spawned = Child::spawn(command, StdinMode::null_device);
    if (!spawned) {
        return fail("github-sign-in-failed", spawned.error().detail.value_or(""));
    }
    Child child = std::move(*spawned);

    GhOutputs outputs(child.take_stdout(), child.take_stderr());

    const Clock::time_point deadline = Clock::now() + options.device_deadline;
    bool code_found = false;
    std::vector<std::string> lines;
    // gh's end is watched as well as its outputs: a process it leaves behind may hold them open
    // long after gh has answered.
    std::optional<Clock::time_point> read_until;
    while (true) {
        std::string line;
        Clock::time_point until = Clock::now() + options.line_wait;
        if (read_until) {
            until = std::min(until, *read_until);
        }
        const GhOutputs::Next next = outputs.next(until, line);
        if (next == GhOutputs::Next::ended) {
            break;
        }
        if (next == GhOutputs::Next::line) {
            if (!code_found) {
                if (auto code = find_device_code(line)) {
                    // A browser that cannot be opened leaves the sign-in running: the page shows
                    // the code and the address.
                    app.emit("github-code", nlohmann::ordered_json(*code));
                    ignore_failure(app.open_url(settings.github_web + "/login/device"));
                    code_found = true;
                }
            }
            lines.push_back(std::move(line));
        }
        if (!read_until && child.has_exited()) {
            read_until = Clock::now() + options.device_exit_grace;
        }
        if (Clock::now() >= deadline || current_stop_token().stop_requested() ||
            (read_until && Clock::now() >= *read_until)) {
            break;
        }
    }

    auto remaining = std::max(Clock::duration::zero(), deadline - Clock::now());
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max<Clock::duration>(remaining, options.device_final_wait));
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    auto nanoseconds = wait - seconds;
    switch (wait_with_deadline(child, static_cast<std::uint64_t>(seconds.count()),
                               static_cast<std::uint32_t>(nanoseconds.count()))) {
        case WaitOutcome::failure:
            return std::unexpected(sign_in_failed(lines));
        case WaitOutcome::timed_out:
            return fail("github-sign-in-timeout", join_lines(lines));
        case WaitOutcome::success:
            break;
    }
    if (auto account = find_account(settings, data, options)) {
        return std::move(account->login);
    }
    return std::unexpected(sign_in_failed(lines));
}

}  // namespace kelvo
