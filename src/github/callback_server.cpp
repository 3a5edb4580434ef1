#include "github/callback_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "support/files.h"
#include "support/os_error.h"
#include "support/stop.h"
#include "support/text.h"

namespace kelvo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t request_read_limit = 4096;

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Connections held open at once, each until its request comes or its limit passes; a new one
// beyond this ends the oldest.
constexpr std::size_t held_connections_limit = 64;

// Whatever of the request is already here is read before closing, so the close does not reset
// the connection under an answer the browser has not read yet.
void drain_and_close(UniqueFd connection) {
    char buffer[4096];
    while (::recv(connection.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

// Errors that Linux reports from accept() for a connection that is already gone; the listener
// itself is fine.
bool is_connection_error(int error) {
    switch (error) {
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

// A code or a failure ends the wait; none keeps it going.
using Outcome = std::optional<Result<std::string>>;

// Judges the first read of a connection and answers it.
Outcome answer_request(int fd, std::string_view received, std::string_view state) {
    std::string text = utf8_make_valid(received);
    std::string_view line = text;
    if (std::size_t end = line.find('\n'); end != std::string_view::npos) {
        line = line.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
    }
    if (line.empty()) {
        return std::nullopt;
    }
    auto pieces = split_unicode_white_space(line);
    if (pieces.size() < 2 || pieces[0] != "GET") {
        return std::nullopt;
    }
    std::string_view target = pieces[1];
    constexpr std::string_view callback_prefix = "/callback?";
    if (!target.starts_with(callback_prefix)) {
        write_http_response(fd, "404 Not Found", "");
        return std::nullopt;
    }
    std::string_view query = target.substr(callback_prefix.size());

    auto sent_state = query_param(query, "state");
    if (!sent_state || *sent_state != state) {
        write_http_response(fd, "400 Bad Request", callback_page(false));
        return std::nullopt;
    }
    if (auto code = query_param(query, "code"); code && !code->empty()) {
        write_http_response(fd, "200 OK", callback_page(true));
        return Result<std::string>(std::move(*code));
    }
    write_http_response(fd, "200 OK", callback_page(false));
    auto error = query_param(query, "error");
    return Result<std::string>(fail("github-sign-in-failed", error ? *error : cancelled_detail()));
}

// The connections accepted and not yet answered, each with the end of its receive limit. They
// are watched together, so a client that sends nothing never holds up another one's request.
class HeldConnections {
public:
    void add(UniqueFd connection, Clock::time_point until) {
        if (m_held.size() >= held_connections_limit) {
            m_held.erase(m_held.begin());
        }
        m_held.push_back(Held{std::move(connection), until});
    }

    // The earliest receive limit still running, or `latest`.
    [[nodiscard]] Clock::time_point next_limit(Clock::time_point latest) const {
        for (const Held& held : m_held) {
            latest = std::min(latest, held.until);
        }
        return latest;
    }

    // Waits up to `wait` for the listener or a held connection, then reads once from every
    // connection that has something (its one read: end of stream and errors close it
    // unanswered), in the order they were accepted, and closes those past their limit.
    Outcome serve(int listener, std::chrono::milliseconds wait, std::string_view state) {
        std::vector<pollfd> watched;
        watched.reserve(m_held.size() + 1);
        watched.push_back(pollfd{.fd = listener, .events = POLLIN, .revents = 0});
        for (const Held& held : m_held) {
            watched.push_back(pollfd{.fd = held.fd.get(), .events = POLLIN, .revents = 0});
        }
        const int ready = ::poll(watched.data(), watched.size(),
                                 static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
        std::vector<Held> kept;
        kept.reserve(m_held.size());
        Outcome outcome;
        const Clock::time_point now = Clock::now();
        for (std::size_t i = 0; i < m_held.size(); ++i) {
            Held& held = m_held[i];
            if (outcome) {
                continue;  // the sign-in is over; the rest go unanswered
            }
            if (ready > 0 && watched[i + 1].revents != 0) {
                char buffer[request_read_limit];
                ssize_t count;
                do {
                    count = ::recv(held.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
                } while (count < 0 && errno == EINTR);
                if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    kept.push_back(std::move(held));
                    continue;
                }
                if (count > 0) {
                    outcome = answer_request(
                        held.fd.get(), std::string_view(buffer, static_cast<std::size_t>(count)),
                        state);
                }
                drain_and_close(std::move(held.fd));
                continue;
            }
            if (now >= held.until) {
                continue;  // nothing came in time: closed unanswered
            }
            kept.push_back(std::move(held));
        }
        m_held = std::move(kept);
        return outcome;
    }

private:
    struct Held {
        UniqueFd fd;
        Clock::time_point until;
    };
    std::vector<Held> m_held;
};

}  // namespace

Result<std::string> oauth_callback_server(int listener, std::string_view state,
                                          const GitHubOptions& options) {
    int flags = ::fcntl(listener, F_GETFL);
    if (flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail("github-sign-in-failed", os_error_text(errno));
    }
    const Clock::time_point deadline = Clock::now() + options.callback_deadline;
    HeldConnections held;
    while (true) {
        if (Clock::now() >= deadline || current_stop_token().stop_requested()) {
            return fail("github-sign-in-timeout", "no answer from GitHub");
        }
        // The connections waiting in the listener's queue are taken at once, as many as are
        // held, so that even a flood of them leaves the loop to its deadline.
        for (std::size_t taken = 0; taken < held_connections_limit; ++taken) {
            UniqueFd connection(
                ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (connection) {
                held.add(std::move(connection), Clock::now() + options.callback_receive_limit);
                continue;
            }
            int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                break;
            }
            if (error == EINTR || is_connection_error(error)) {
                continue;
            }
            return fail("github-sign-in-failed", os_error_text(error));
        }
        const Clock::time_point now = Clock::now();
        const Clock::time_point wake =
            held.next_limit(std::min(deadline, now + options.callback_poll));
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
        if (auto outcome = held.serve(listener, wait, state)) {
            return std::move(*outcome);
        }
    }
}

void write_http_response(int connection, std::string_view status, std::string_view body) {
    std::string answer = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\nCache-Control: no-store\r\n\r\n{}",
        status, body.size(), body);
    std::size_t written = 0;
    while (written < answer.size()) {
        // MSG_NOSIGNAL: a browser that hung up must not raise SIGPIPE in the application.
        ssize_t count =
            ::send(connection, answer.data() + written, answer.size() - written, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        written += static_cast<std::size_t>(count);
    }
}

std::optional<std::string> query_param(std::string_view query, std::string_view key) {
    while (true) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == key) {
            std::string_view raw = pair.substr(equals + 1);
            std::string decoded;
            decoded.reserve(raw.size());
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '+') {
                    decoded += ' ';
                } else if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
                           hex_value(raw[i + 2]) >= 0) {
                    decoded +=
                        static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
                    i += 2;
                } else {
                    decoded += raw[i];
                }
            }
            return utf8_make_valid(decoded);
        }
        if (amp == std::string_view::npos) {
            return std::nullopt;
        }
        query.remove_prefix(amp + 1);
    }
}

std::string callback_page(bool signed_in) {
    std::string_view title_uk = signed_in ? "Ти ввійшла в GitHub" : "Вхід у GitHub не завершився";
    std::string_view title_en =
        signed_in ? "You're signed in to GitHub" : "Signing in to GitHub didn't finish";
    return fmt::format(
        "<!doctype html><html lang=\"uk\"><head><meta charset=\"utf-8\"><title>Kelvopost</title>"
        "<style>"
        "body{{margin:0;min-height:100vh;display:grid;place-items:center;"
        "font:16px/1.55 -apple-system,system-ui,sans-serif;background:#ecebe8;color:#111}}"
        "@media (prefers-color-scheme:dark){{body{{background:#0b0b0b;color:#f2f1ee}}"
        "main{{background:#161616!important;border-color:#f2f1ee!important}}}}"
        "main{{width:min(440px,92vw);padding:28px;border:3px solid #111;background:#fff}}"
        "h1{{font-size:26px;line-height:1.15;margin:0 0 8px}}"
        "p{{margin:0;opacity:.75}}"
        "</style></head><body><main><h1>{} · {}</h1>"
        "<p>Повернись у Kelvopost: вкладку можна закрити. · Go back to Kelvopost; you can close "
        "this tab.</p></main></body></html>",
        title_uk, title_en);
}

std::string cancelled_detail() {
    return "cancelled";
}

}  // namespace kelvo
