#include "fakes/fake_gh.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// The script below spells this name out itself, so the two must change together.
constexpr const char* state_variable = "KELVO_FAKE_GH_STATE";

void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// A file that cannot be opened reads as empty, which is why the control can ask for calls or an
// environment before the script has ever run.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// "auth token" prints a token from the environment, else the host's file, and then exits with the
// number in token-exit if there is one. "auth login --with-token" stores its stdin unless a token
// is set in the environment. A plain "auth login" prints its prompt, waits for the release file
// and copies login-token into place. Other commands fail with status 1.
std::string fake_gh_script() {
    // The hang modes poll forever and end only when killed. The leave-helper mode exits at once
    // without waiting for release, while its background sleep still holds the outputs open;
    // close-outputs redirects them away and keeps running.
    return R"SH(#!/bin/sh
state="${KELVO_FAKE_GH_STATE:-}"
config="${GH_CONFIG_DIR:-$HOME/.config/gh}"
host=""
with_token=no
previous=""
for arg in "$@"; do
    [ "$previous" = "--hostname" ] && host="$arg"
    [ "$arg" = "--with-token" ] && with_token=yes
    previous="$arg"
done
if [ -n "$state" ]; then
    {
        printf '%s config=%s' "$0" "${GH_CONFIG_DIR-<unset>}"
        for arg in "$@"; do printf ' %s' "$arg"; done
        printf '\n'
    } >> "$state/calls"
fi
setting() { cat "$state/$1" 2>/dev/null; }

case "$1 $2" in
"auth token")
    # As the real gh: a token in the environment comes before any configuration.
    from_env="${GH_TOKEN:-${GITHUB_TOKEN:-}}"
    if [ -n "$from_env" ]; then
        printf '%s\n' "$from_env"
        exit 0
    fi
    if [ -f "$config/$host.token" ]; then
        cat "$config/$host.token"
        exit "$(cat "$config/token-exit" 2>/dev/null || echo 0)"
    fi
    echo "no oauth token found for $host" >&2
    exit 1
    ;;
"auth login")
    if [ "$with_token" = yes ]; then
        [ -n "$state" ] && env > "$state/store-env"
        if [ -n "${GH_TOKEN:-}${GITHUB_TOKEN:-}" ]; then
            echo "The value of the GH_TOKEN environment variable is being used for authentication." >&2
            exit 1
        fi
        case "$(setting store-mode)" in
        fail) echo "error validating token" >&2; exit 1 ;;
        hang) while :; do sleep 0.05; done ;;
        esac
        mkdir -p "$config" && cat > "$config/$host.token"
        exit $?
    fi
    if [ -f "$state/login-lines" ]; then
        cat "$state/login-lines" >&2
    else
        echo "! First copy your one-time code: ABCD-1234" >&2
        echo "Press Enter to open $host in your browser..." >&2
    fi
    mode="$(setting login-mode)"
    case "$mode" in
    fail) echo "error: authorization failed" >&2; exit 1 ;;
    hang) while :; do sleep 0.05; done ;;
    esac
    [ "$mode" = close-outputs ] && exec >/dev/null 2>&1
    if [ "$mode" = leave-helper ]; then
        sleep 600 &
        echo $! > "$state/helper-pid"
        mkdir -p "$config" && cp "$state/login-token" "$config/$host.token" || exit 1
        echo "Logged in to $host" >&2
        exit 0
    fi
    while [ ! -f "$state/release" ]; do sleep 0.02; done
    if [ "$mode" != no-account ]; then
        mkdir -p "$config" && cp "$state/login-token" "$config/$host.token" || exit 1
    fi
    echo "Logged in to $host" >&2
    exit 0
    ;;
esac
echo "unknown command: $*" >&2
exit 1
)SH";
}

void write_fake_gh(const fs::path& program) {
    write_file(program, fake_gh_script());
    // A newly written file has no execute permission, so the mode is set explicitly.
    fs::permissions(program, fs::perms(0755), fs::perm_options::replace);
}

std::string fake_gh_release(std::string_view folder, const fs::path& scratch,
                            std::string_view program_path) {
    fs::path root = scratch / "release";
    // Leftovers of an earlier call would otherwise be packed along.
    fs::remove_all(root);
    write_fake_gh(root / folder / program_path);
    // Not executable in the archive, so only the installer's own mode change makes it so.
    fs::permissions(root / folder / program_path, fs::perms(0644), fs::perm_options::replace);
    write_file(root / folder / "LICENSE", "MIT\n");
    fs::path archive = scratch / "release.tar.gz";
    // Packing from the root by the folder's name makes each path in the archive begin with that
    // folder.
    auto packed = run_checked(
        Command{.program = "/usr/bin/tar",
                .args = {"-czf", archive.string(), "-C", root.string(), std::string(folder)}},
        60, "pack-failed");
    if (!packed) {
        throw std::runtime_error("cannot pack the fake gh: " + packed.error().detail.value_or(""));
    }
    std::string bytes = read_file(archive);
    fs::remove(archive);
    fs::remove_all(root);
    return bytes;
}

fs::path gh_token_file(const fs::path& config, std::string_view host) {
    // Matches the script's own "$config/$host.token": for the host github.com the file is
    // github.com.token.
    return config / (std::string(host) + ".token");
}

void write_gh_token(const fs::path& config, std::string_view host, std::string_view token) {
    write_file(gh_token_file(config, host), token);
}

// The variable belongs to the whole process, and children started from now on inherit it. Only one
// control should be alive at a time, because the first to be destroyed unsets the variable for
// both.
FakeGhControl::FakeGhControl(fs::path folder) : m_folder(std::move(folder)) {
    fs::create_directories(m_folder);
    ::setenv(state_variable, m_folder.c_str(), 1);
}

FakeGhControl::~FakeGhControl() {
    ::unsetenv(state_variable);
}

// The script has no branch for "succeed": like a missing mode file, it takes the default path,
// which waits for release() and then stores the token. With "no-account" it reports success but
// stores nothing.
void FakeGhControl::set_login(Login mode) {
    const char* text = mode == Login::leave_helper    ? "leave-helper"
                       : mode == Login::close_outputs ? "close-outputs"
                       : mode == Login::succeed       ? "succeed"
                       : mode == Login::no_account    ? "no-account"
                       : mode == Login::fail          ? "fail"
                                                      : "hang";
    write_file(m_folder / "login-mode", text);
}

// Needed before a login that is to succeed: without this file the script's copy fails and it exits
// with 1.
void FakeGhControl::set_login_token(std::string_view token) {
    write_file(m_folder / "login-token", token);
}

// Replaces the built-in prompt. An empty list still creates the file, so the script then prints no
// prompt at all.
void FakeGhControl::set_login_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    write_file(m_folder / "login-lines", text);
}

void FakeGhControl::set_store(Store mode) {
    write_file(m_folder / "store-mode", mode == Store::keep   ? "keep"
                                        : mode == Store::fail ? "fail"
                                                              : "hang");
}

// Only the file's existence counts, and nothing here removes it, so later logins in the same state
// folder do not wait either.
void FakeGhControl::release() {
    write_file(m_folder / "release", "");
}

// The script appends one line per invocation, with its own path, the configuration folder and the
// arguments, so the order is that of the calls.
std::vector<std::string> FakeGhControl::calls() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(m_folder / "calls"));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Written before the script checks for a token in the environment, so it is there for a refused
// store too; each new attempt overwrites it.
std::string FakeGhControl::store_environment() const {
    return read_file(m_folder / "store-env");
}

}  // namespace kelvo::test
