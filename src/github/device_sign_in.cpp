#include "github/device_sign_in.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "github/account.h"
#include "github/gh_command.h"
#include "github/gh_install.h"
#include "github/line_channel.h"
#include "support/os_error.h"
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

bool deliver(LineChannel::Sender& sender, std::string line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (!is_valid_utf8(line)) {
        return false;
    }
    return sender.send(std::move(line));
}

// One reader thread: every line of the pipe into the channel, until the end of the stream, a read
// error, a line that is not UTF-8 or a receiver that has gone.
void forward_lines(int fd, LineChannel::Sender sender) {
    std::string pending;
    char buffer[8192];
    while (true) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            break;
        }
        if (count == 0) {
            if (!pending.empty()) {
                deliver(sender, std::move(pending));
            }
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t start = 0;
        bool stopped = false;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            if (!deliver(sender, pending.substr(start, end - start))) {
                stopped = true;
                break;
            }
        }
        if (stopped) {
            break;
        }
        pending.erase(0, start);
    }
    ::close(fd);
}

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

    LineChannel channel;
    for (int fd : {child.take_stdout().release(), child.take_stderr().release()}) {
        try {
            std::thread(forward_lines, fd, channel.sender()).detach();
        } catch (const std::system_error& error) {
            ::close(fd);
            return fail("github-sign-in-failed", os_error_text(error.code().value()));
        }
    }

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
        auto received = channel.receive_until(until, line);
        if (received == LineChannel::Received::disconnected) {
            break;
        }
        if (received == LineChannel::Received::line) {
            if (!code_found) {
                if (auto code = find_device_code(line)) {
                    // Failures to reach the page or the browser leave the sign-in running.
                    ignore_failure(app.emit("github-code", nlohmann::json(*code).dump()));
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
    // GitHub out of reach ends the sign-in as no account does.
    if (auto account = find_account(settings, data, options).value_or(std::nullopt)) {
        return std::move(account->login);
    }
    return std::unexpected(sign_in_failed(lines));
}

}  // namespace kelvo
