/*
 * Polls one URL on the calling thread and returns nothing, so a caller cannot tell an answer from
 * a timeout or a stop.
 */
#include "service/online_wait.h"

#include <thread>

#include "support/http_client.h"
#include "support/stop.h"

namespace kelvo {

void wait_until_online(std::string_view address, const OnlineWaitOptions& options) {
    auto client = HttpClient::create(options.request_seconds);
    if (!client) {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    HttpRequest request;
    request.url = std::string(address);
    // The limit is tested only before a request, so one begun just under it can end after it.
    while (std::chrono::steady_clock::now() - start < options.limit) {
        auto response = client->send(request);
        if (response && (response->status == 200 || response->status == 401)) {
            return;
        }
        if (!sleep_unless_stopped(options.pause)) {
            return;
        }
    }
}

}  // namespace kelvo
