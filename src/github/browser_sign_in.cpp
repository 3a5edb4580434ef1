/*
 * Signs the user in to GitHub through the browser and leaves the token with the application's own
 * gh. oauth_loopback_sign_in drives the steps: it binds a local listener, opens the authorization
 * page, waits for the redirect with the code, trades the code for a token, then stores and checks
 * that token. Three values made for one attempt tie the steps together: the redirect address, the
 * state that must come back with the code, and the verifier, whose hash goes out first and which
 * itself is sent only in the exchange. The first step that fails ends the attempt.
 */
#include "github/browser_sign_in.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include <fmt/format.h>
#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include "github/account.h"
#include "github/callback_server.h"
#include "github/gh_command.h"
#include "github/gh_install.h"
#include "github/loopback_listener.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/os_error.h"
#include "support/process.h"
#include "support/text.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Separated by spaces, hence percent-encoded in authorize_url. check_token refuses a token whose
// reported scopes lack "repo", and find_account prefers one with "workflow".
constexpr std::string_view oauth_scope = "repo read:org workflow";

// Gives the 32 raw digest bytes, not hex text, because S256 defines the challenge as the base64url
// form of the raw digest.
std::string sha256_bytes(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Writes to a pipe whose reader may be gone without letting SIGPIPE end the application.
void write_to_pipe(int fd, std::string_view bytes) {
    sigset_t pipe_signal;
    sigset_t previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // Changes the mask of this thread only; `previous` lets a caller that had SIGPIPE blocked
    // already keep it so.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    // A write error is ignored; a reader that is gone left a SIGPIPE pending for this thread,
    // which is taken before the mask is restored.
    if (!write_all(fd, bytes, "github-sign-in-failed")) {
        // A zero timeout makes the call return at once when the write failed for another reason
        // and no signal is pending.
        timespec no_wait{};
        (void)sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

Result<std::string> random_bytes(std::size_t count) {
    return read_urandom(count, "github-sign-in-failed");
}

// Turns the bytes FB FF from "+/8=" into "-_8". The result needs no escaping in a URL.
std::string base64url(std::string_view bytes) {
    std::string text = base64_encode(bytes);
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    for (char& c : text) {
        if (c == '+') {
            c = '-';
        } else if (c == '/') {
            c = '_';
        }
    }
    return text;
}

std::string authorize_url(const Settings& settings, std::string_view client_id,
                          std::string_view redirect, std::string_view state,
                          std::string_view challenge) {
    // `state` and `challenge` go in unencoded, so callers must pass text that is already URL-safe,
    // such as base64url output.
    return fmt::format(
        "{}/login/oauth/authorize?client_id={}&redirect_uri={}&scope={}&state={}"
        "&code_challenge={}&code_challenge_method=S256",
        settings.github_web, percent_encode(client_id), percent_encode(redirect),
        percent_encode(oauth_scope), state, challenge);
}

Result<std::string> exchange_code(const Settings& settings, std::string_view client_id,
                                  std::string_view client_secret, std::string_view code,
                                  std::string_view redirect, std::string_view verifier) {
    // `redirect` must be the same address that authorize_url was given, and `verifier` the text
    // whose hash was its challenge, or GitHub refuses the code.
    std::string form =
        fmt::format("client_id={}&client_secret={}&code={}&redirect_uri={}&code_verifier={}",
                    percent_encode(client_id), percent_encode(client_secret), percent_encode(code),
                    percent_encode(redirect), percent_encode(verifier));
    HttpClient client = KELVO_TRY(HttpClient::create(30));
    const auto response = KELVO_TRY(client.send(HttpRequest{
        .method = "POST",
        .url = settings.github_web + "/login/oauth/access_token",
        .headers = {{"Accept", "application/json"},
                    {"Content-Type", "application/x-www-form-urlencoded"}},
        .body = std::move(form),
        .timeout_seconds = std::nullopt,
    }));
    // The status is not looked at: GitHub reports OAuth errors in the JSON body.
    const nlohmann::json answer = KELVO_TRY(
        read_json(response, make_problem("github-sign-in-failed", "GitHub's answer wasn't JSON")));
    // Stands in the message when the answer is no object or has no "error" member, giving "no
    // token: null".
    std::string error = "null";
    if (answer.is_object()) {
        auto token = answer.find("access_token");
        if (token != answer.end() && token->is_string() && !token->get<std::string>().empty()) {
            return token->get<std::string>();
        }
        if (auto found = answer.find("error"); found != answer.end()) {
            // dump() writes JSON of whatever type the member has, so a text keeps its quotes: no
            // token: "access_denied".
            error = found->dump();
        }
    }
    return fail("github-sign-in-failed", "no token: " + error);
}

Result<void> store_token_in_gh(const Settings& settings, const fs::path& gh, const fs::path& data,
                               std::string_view token, const GitHubOptions& options) {
    const Command command = gh_command(gh,
                                       {"auth", "login", "--hostname", settings.github_host,
                                        "--git-protocol", "https", "--with-token"},
                                       own_gh_config(data));
    auto spawned = Child::spawn(command, StdinMode::piped);
    if (!spawned) {
        return fail("github-sign-in-failed", spawned.error().detail.value_or(""));
    }
    Child child = std::move(*spawned);
    // `input` lives only for this block. Its end closes the pipe, and gh needs that end of input
    // to finish reading the token; waiting with the pipe open would run into the deadline.
    if (const UniqueFd input = child.take_stdin()) {
        write_to_pipe(input.get(), token);
    }
    // Splits the wait into whole seconds and the remaining nanoseconds: 2500 ms becomes 2 and
    // 500000000.
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(options.store_token_wait);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    auto outcome = wait_with_deadline(child, static_cast<std::uint64_t>(seconds.count()),
                                      static_cast<std::uint32_t>((wait - seconds).count()));
    // A token that could not be written whole is not reported by write_to_pipe, so gh's own
    // outcome is what decides here.
    if (outcome != WaitOutcome::success) {
        return fail("github-sign-in-failed", "gh didn't keep the token");
    }
    return {};
}

Result<std::string> oauth_loopback_sign_in(AppHandle& app, const Settings& settings,
                                           const fs::path& data, std::string_view client_id,
                                           std::string_view client_secret,
                                           const GitHubOptions& options) {
    // Bound first because the port is part of the redirect address, and so that the browser finds
    // a listener however soon it returns.
    LoopbackListener listener = KELVO_TRY(LoopbackListener::bind());
    const std::string redirect = fmt::format("http://127.0.0.1:{}/callback", listener.port());

    const std::string state = base64url(KELVO_TRY(random_bytes(16)));
    // 32 bytes become 43 characters, the shortest verifier that PKCE allows.
    const std::string verifier = base64url(KELVO_TRY(random_bytes(32)));
    const std::string challenge = base64url(sha256_bytes(verifier));

    if (auto opened = app.open_url(authorize_url(settings, client_id, redirect, state, challenge));
        !opened) {
        // Falls back to the problem's code when it carries no detail.
        return fail("github-sign-in-failed", opened.error().detail.value_or(opened.error().code));
    }
    // Blocks until a request with the right state brings a code or an error, or until the deadline
    // passes or a stop is requested.
    std::string code = KELVO_TRY(oauth_callback_server(listener.fd(), state, options));
    // Not wrapped in KELVO_TRY, so that the listener is closed after a failed exchange too.
    auto token = exchange_code(settings, client_id, client_secret, code, redirect, verifier);
    listener.close();
    if (!token) {
        return std::unexpected(std::move(token).error());
    }

    // Comes after the exchange, so an attempt that the user cancels in the browser never gets as
    // far as preparing gh.
    fs::path gh = KELVO_TRY(ensure_gh(settings, data));
    KELVO_TRY(store_token_in_gh(settings, gh, data, *token, options));
    // Moves the token away, so it has to follow store_token_in_gh, which reads it. By now gh holds
    // the token, even if this check fails.
    Account account = KELVO_TRY(check_token(settings, std::move(*token)));
    return std::move(account.login);
}

}  // namespace kelvo
