#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "github/github_options.h"
#include "support/problem.h"

namespace kelvo {

// Serves the browser's redirect to /callback on a bound, listening socket that the caller owns
// and closes: answers the code of the first request that carries `state`, or the failure it
// reports. Requests with another target or state get their answer and the wait goes on.
// Connections are watched together, each with its own receive limit, so a client that sends
// nothing or little never holds up the browser's request.
[[nodiscard]] Result<std::string> oauth_callback_server(int listener, std::string_view state,
                                                        const GitHubOptions& options = {});

// One whole HTTP/1.1 answer with an HTML body; write errors are ignored.
void write_http_response(int connection, std::string_view status, std::string_view body);

// The first value of `key` in a query, with "+" and %XX decoded; none when absent.
[[nodiscard]] std::optional<std::string> query_param(std::string_view query, std::string_view key);

// The small bilingual page the browser shows after the redirect.
[[nodiscard]] std::string callback_page(bool signed_in);

[[nodiscard]] std::string cancelled_detail();

}  // namespace kelvo
