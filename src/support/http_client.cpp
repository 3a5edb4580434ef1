/*
 * Sends HTTP requests through libcurl and turns what comes back into a response or a Problem.
 * `HttpClient::send` sets up an easy handle, and `run_transfer` drives it while curl's callbacks
 * fill one `Exchange` with the head, the body and any file error. `answer` then weighs that record
 * against how the transfer ended. A failure before the final head gives a Problem, while one
 * during the body is kept in the response as `body_error`, unless the body was being saved or a
 * file failed. The functions at the end read the body as text or JSON and word the errors.
 */
#include "support/http_client.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "support/curl_library.h"
#include "support/files.h"
#include "support/http_connections.h"
#include "support/json_parse.h"
#include "support/os_error.h"
#include "support/stop.h"
#include "support/text.h"

namespace kelvo {

namespace {

using Clock = std::chrono::steady_clock;

// Called only once a request has found the library loaded.
const CurlLibrary& curl() {
    // The first star opens the result, the second the pointer in it. Neither is tested here, so
    // `create` and `send` call `require_http_library` first.
    return **curl_library();
}

// A unique_ptr calls its deleter only for a non-null pointer, so an `easy_init` that failed is not
// cleaned up.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl().easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

std::string_view trim_ascii(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// What arrives while one request runs, and the files it reads and writes. Every answer head
// (redirects, interim answers) starts the answer afresh; the head that ends the wait is the one
// that will not be followed.
struct Exchange {
    // 0 means that no status line has come yet; `failure_without_answer` relies on it.
    long status = 0;
    std::string reason;
    HttpHeaders headers;
    bool has_location = false;
    std::string body;
    // Set once, by `finish_head`. From then on the time limit counts from `head_time`, and further
    // header lines are no longer kept.
    bool head_done = false;
    Clock::time_point head_time;

    // The request's body file, read as curl sends it.
    UniqueFd body_file;
    // Where a 2xx answer's body goes instead of `body`, and the file once it is open.
    const std::filesystem::path* save_to = nullptr;
    // Whether this is open decides in `on_body` between file and memory.
    UniqueFd save_file;
    // An error answer of a saving request was cut at error_body_limit: not a failure.
    bool body_cut = false;
    // A body held in memory passed answer_body_limit: the transfer ended there.
    bool body_too_long = false;
    // The first file that could not be opened, read or written; it ends the transfer.
    std::string_view file_error_code;
    std::optional<Problem> file_error;

    // `has_location` must go too, or a redirect's Location would make the next answer look like
    // one to be followed. `head_done` and the files belong to the whole request and stay.
    void start_answer() {
        status = 0;
        reason.clear();
        headers.clear();
        has_location = false;
        body.clear();
        body_too_long = false;
    }

    void file_failed(int error) {
        // The first error is the cause; a later one, say from closing the file, must not replace
        // it.
        if (!file_error) {
            file_error = make_problem(file_error_code, os_error_text(error));
        }
    }
};

// Ends the head of the answer that will not be followed; a 2xx answer of a saving request opens
// its file here, so that no other answer ever makes or truncates it. False ends the transfer.
bool finish_head(Exchange& exchange) {
    exchange.head_done = true;
    exchange.head_time = Clock::now();
    // For any other status `save_file` stays closed, and `on_body` gathers the error text in
    // memory.
    if (exchange.save_to == nullptr || exchange.status < 200 || exchange.status > 299) {
        return true;
    }
    exchange.save_file =
        UniqueFd(::open(exchange.save_to->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!exchange.save_file) {
        exchange.file_failed(errno);
        return false;
    }
    return true;
}

// curl hands over one whole header line at a time, its line end included. Answering anything but
// `length` makes curl end the transfer with a write error.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        exchange.start_answer();
        // "HTTP/1.1 404 Not Found"; HTTP/2 sends no phrase.
        std::string_view rest = line.substr(
            line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
        // For "404 Not Found" the space is at 3, which gives the number "404" and the reason "Not
        // Found". With no space, `substr` takes all that is left, and trimming removes the line
        // end.
        const std::size_t space = rest.find(' ');
        const std::string_view number = trim_ascii(rest.substr(0, space));
        long status = 0;
        for (char c : number) {
            if (c < '0' || c > '9') {
                break;
            }
            status = status * 10 + (c - '0');
        }
        exchange.status = status;
        if (space != std::string_view::npos) {
            exchange.reason = std::string(trim_ascii(rest.substr(space + 1)));
        }
        return length;
    }
    // The blank line that ends a head. A 100 is interim and a 302 with a Location is followed, so
    // neither finishes the head; a 302 without one, or a 304, is the final answer. The test has to
    // agree with curl's own choice to follow, as set in `set_options`.
    if (trim_ascii(line).empty()) {
        const bool interim = exchange.status < 200;
        const bool followed = exchange.status >= 300 && exchange.status < 400 &&
                              exchange.status != 304 && exchange.has_location;
        if (!interim && !followed && !exchange.head_done && !finish_head(exchange)) {
            return 0;
        }
        return length;
    }
    const std::size_t colon = line.find(':');
    // Trailers after a chunked body arrive through this callback as well; `head_done` keeps them
    // out of the headers.
    if (colon != std::string_view::npos && !exchange.head_done) {
        std::string name(trim_ascii(line.substr(0, colon)));
        std::string value(trim_ascii(line.substr(colon + 1)));
        if (equals_ignoring_ascii_case(name, "location")) {
            exchange.has_location = true;
        }
        // Repeated names are all kept in order of arrival; `HttpResponse::header` picks among
        // them.
        exchange.headers.emplace_back(std::move(name), std::move(value));
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    if (exchange.save_file) {
        auto written = write_all(exchange.save_file.get(), std::string_view(data, length),
                                 exchange.file_error_code);
        if (!written) {
            exchange.file_error = std::move(written.error());
            return 0;
        }
        return length;
    }
    // With room for 10 more bytes and 16 arriving, 10 are kept and the transfer ends. curl reports
    // that as a write error, which `run_transfer` turns back into success because of `body_cut`.
    if (exchange.save_to != nullptr && exchange.body.size() + length > error_body_limit) {
        // An error answer needs no more than its start; the rest is not waited for.
        exchange.body.append(data, error_body_limit - exchange.body.size());
        exchange.body_cut = true;
        return 0;
    }
    // Unlike a cut error text, a body past this limit is of no use in part: `answer` clears it and
    // reports the size.
    if (exchange.save_to == nullptr && exchange.body.size() + length > answer_body_limit) {
        exchange.body_too_long = true;
        return 0;
    }
    exchange.body.append(data, length);
    return length;
}

// A count of 0 tells curl that the body is at its end, so a failed read must answer the abort code
// and not 0.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const auto got = read_into(exchange.body_file.get(), buffer, size * count);
    if (!got) {
        exchange.file_failed(got.error());
        return CURL_READFUNC_ABORT;
    }
    return *got;
}

// curl rewinds the body when it must send it again, after a redirect that keeps the method.
int on_seek(void* user, curl_off_t offset, int origin) {
    // `origin` follows the SEEK_SET convention of `lseek`, so it is passed on as it is.
    auto& exchange = *static_cast<Exchange*>(user);
    return ::lseek(exchange.body_file.get(), static_cast<off_t>(offset), origin) < 0
               ? CURL_SEEKFUNC_FAIL
               : CURL_SEEKFUNC_OK;
}

std::string for_url(std::string_view text, std::string_view url) {
    return fmt::format("{} for url ({})", text, url);
}

// After redirects this is the last address asked. curl owns the string, so it is copied here,
// while the handle still exists.
std::string effective_url(CURL* easy, const std::string& fallback) {
    char* url = nullptr;
    if (curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr &&
        *url != '\0') {
        return url;
    }
    return fallback;
}

Clock::duration whole_seconds(std::uint64_t seconds) {
    // Far beyond any caller's limit, and safe from overflow in the clock's arithmetic.
    constexpr std::uint64_t ceiling = 100ULL * 365 * 24 * 3600;
    // The ceiling is 3,153,600,000 seconds, about 3.15e18 nanoseconds, where a signed 64-bit count
    // ends near 9.22e18. That leaves room to add the current time.
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, ceiling)));
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
        return equals_ignoring_ascii_case(header.first, name);
    });
}

// Opens the request's body file, whose size is taken now; 0 without one.
Result<curl_off_t> open_body_file(const HttpRequest& request, Exchange& exchange) {
    if (!request.body_file) {
        return 0;
    }
    exchange.body_file = UniqueFd(::open(request.body_file->c_str(), O_RDONLY | O_CLOEXEC));
    // Measured on the open descriptor, so the size belongs to the very file that `on_read` will
    // send.
    struct stat info {};
    if (!exchange.body_file || ::fstat(exchange.body_file.get(), &info) != 0) {
        return fail(request.file_error_code, os_error_text(errno));
    }
    return static_cast<curl_off_t>(info.st_size);
}

ListPtr header_list(const HttpRequest& request) {
    curl_slist* list = nullptr;
    const auto add = [&](const std::string& line) {
        // `curl_slist_append` answers null when it fails and leaves the old list intact. Assigning
        // that null to `list` would lose, and leak, the headers added so far.
        if (curl_slist* grown = curl().slist_append(list, line.c_str())) {
            list = grown;
        }
    };
    for (const auto& [name, value] : request.headers) {
        // curl drops a header written "Name:" with nothing after it; "Name;" sends it empty.
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    if ((request.body || request.body_file) && !has_header(request.headers, "content-type")) {
        add("Content-Type:");  // curl would otherwise claim a form
    }
    // A name with nothing after the colon takes out curl's own "Expect: 100-continue", which would
    // hold a larger body back while waiting for an interim answer.
    add("Expect:");
    return ListPtr(list);
}

// curl copies the strings set here but keeps only the pointers to the header list and the
// `Exchange`. Both must stay alive and in place until the transfer is over.
void set_options(CURL* easy, const HttpRequest& request, curl_slist* headers, Exchange& exchange) {
    curl().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Requests may run on several threads, and curl must not use signals for its timeouts there.
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(easy, CURLOPT_USERAGENT, "kelvopost");
    curl().easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // One redirect more ends the transfer with CURLE_TOO_MANY_REDIRECTS, which gets its own
    // wording in `failure_without_answer`.
    curl().easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same two schemes, so a Location that names another ends the
    // transfer.
    curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // HTTP/2 is offered over TLS only; plain http stays with HTTP/1.1.
    curl().easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // The lowest version accepted, not the only one: TLS 1.3 is still negotiated where both sides
    // have it.
    curl().easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // A proxy's "200" to CONNECT would otherwise reach `on_header` and pass for the final head,
    // starting the body's time limit and opening the save file too early.
    curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl().easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl().easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
}

// The method and where its body comes from: none, the request's text, or its file.
void set_method(CURL* easy, const HttpRequest& request, Exchange& exchange,
                curl_off_t upload_size) {
    // Tested before any body. Without this option curl would wait for the body that a
    // Content-Length in the answer announces.
    if (request.method == "HEAD") {
        curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET" && !request.body && !request.body_file) {
        curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.body_file) {
        curl().easy_setopt(easy, CURLOPT_READFUNCTION, on_read);
        curl().easy_setopt(easy, CURLOPT_READDATA, &exchange);
        curl().easy_setopt(easy, CURLOPT_SEEKFUNCTION, on_seek);
        curl().easy_setopt(easy, CURLOPT_SEEKDATA, &exchange);
        // A POST with no POSTFIELDS set makes curl fetch the body through `on_read`.
        if (request.method == "POST") {
            curl().easy_setopt(easy, CURLOPT_POST, 1L);
            curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, upload_size);
        } else {
            curl().easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl().easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, upload_size);
            // An upload goes out as PUT unless renamed, so a PATCH keeps the upload's workings and
            // changes only the word sent.
            if (request.method != "PUT") {
                curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            }
        }
    } else {
        // A POST without a body still sets an empty one; otherwise curl would try to read the body
        // through its default callback, from standard input.
        if (request.body || request.method == "POST") {
            const std::string_view body = request.body ? std::string_view(*request.body) : "";
            curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(body.size()));
            // curl doesn't copy these bytes, so the request must outlive the transfer. The
            // explicit size lets the body contain zero bytes.
            curl().easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        }
        // POSTFIELDS turns the request into a POST, and this gives it its real name back. A DELETE
        // without a body gets only the name.
        if (request.method != "POST") {
            curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    }
}

// How a transfer ended: by itself with curl's code, or at one of its two limits.
struct Transfer {
    // On either late end `code` stays CURLE_OK, so `end` has to be looked at as well.
    enum class End { finished, head_late, body_late } end = End::finished;
    CURLcode code = CURLE_OK;
};

// The limit covers the wait for the head and, started afresh, the reading of the body. The loop
// wakes at least every 100 ms, so either limit is noticed promptly; a task asked to stop gives up
// its request as it would at its limit.
Transfer run_transfer(CURLM* multi, CURL* easy, const Exchange& exchange, Clock::duration limit) {
    const Clock::time_point start = Clock::now();
    const std::stop_token task_stop = current_stop_token();
    // Stays attached on each way out of this function; `send` removes it.
    curl().multi_add_handle(multi, easy);
    for (;;) {
        int running = 0;
        // `running` falls to 0 once this transfer is over, well or badly; the messages read below
        // tell which.
        if (curl().multi_perform(multi, &running) != CURLM_OK || running == 0) {
            break;
        }
        const Clock::time_point now = Clock::now();
        // With a limit of 600 seconds and the head arriving at 599, the body has until 1199.
        const Clock::time_point deadline =
            exchange.head_done ? exchange.head_time + limit : start + limit;
        if (now >= deadline || task_stop.stop_requested()) {
            return Transfer{
                .end = exchange.head_done ? Transfer::End::body_late : Transfer::End::head_late,
                .code = CURLE_OK};
        }
        // The cast rounds down, so 0.4 ms left would become 0 and the loop would spin; adding 1
        // makes it wait 1 ms. With 250 ms left the clamp gives 100. Traffic on the connection ends
        // the wait sooner.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        curl().multi_poll(multi, nullptr, 0,
                          static_cast<int>(std::clamp<std::int64_t>(wait.count() + 1, 1, 100)),
                          nullptr);
    }
    // No message at all: it never finished.
    Transfer transfer{.end = Transfer::End::finished, .code = CURLE_RECV_ERROR};
    int left = 0;
    while (CURLMsg* message = curl().multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            transfer.code = message->data.result;
        }
    }
    // Only the write error that `on_body` provoked is forgiven; any other code stands.
    if (exchange.body_cut && transfer.code == CURLE_WRITE_ERROR) {
        transfer.code = CURLE_OK;
    }
    return transfer;
}

// The failure of a request that got no answer to give, if it is one.
std::optional<Problem> failure_without_answer(const Exchange& exchange, const Transfer& transfer,
                                              const std::string& url) {
    const CURLcode code = transfer.code;
    // Comes first because a late head carries CURLE_OK and would tell nothing by its code.
    if (transfer.end == Transfer::End::head_late) {
        return make_problem("network", for_url("error sending request", url));
    }
    if (code == CURLE_TOO_MANY_REDIRECTS) {
        return make_problem("network", for_url("error following redirect", url));
    }
    if (code == CURLE_URL_MALFORMAT) {
        return make_problem("network", "builder error");
    }
    // Status 0 means that the request's own address had the wrong scheme. After a redirect to such
    // a scheme the status is the redirect's, and the general case below answers.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && exchange.status == 0) {
        return make_problem("network", for_url("builder error", url));
    }
    // Once the final head is in, a failing code no longer counts here: `answer` reports it as a
    // fault of the body.
    if (!exchange.head_done && (code != CURLE_OK || exchange.status == 0)) {
        return make_problem("network", for_url("error sending request", url));
    }
    return std::nullopt;
}

// The answer, or why there is none. A saved body that did not arrive whole is a failure: the
// file holds only part of it, and nothing else of the answer is of use.
Result<HttpResponse> answer(Exchange& exchange, const Transfer& transfer, const std::string& url) {
    // Closed before anything is judged, since a write error may show only now. A file that was
    // never opened gives 0.
    if (const int error = exchange.save_file.close(); error != 0) {
        exchange.file_failed(error);
    }
    // Goes before the transfer's own result: a file error makes a callback end the transfer, and
    // curl's code for that would read as a network failure.
    if (exchange.file_error) {
        return std::unexpected(std::move(*exchange.file_error));
    }
    if (auto problem = failure_without_answer(exchange, transfer, url)) {
        return std::unexpected(std::move(*problem));
    }
    HttpResponse response{.status = exchange.status,
                          .reason = std::move(exchange.reason),
                          .headers = std::move(exchange.headers),
                          .body = std::move(exchange.body),
                          .url = url,
                          .body_error = std::nullopt};
    // A late body keeps what had arrived. The size limit is tested before the code, because
    // stopping there also leaves a write error in `code`.
    if (transfer.end == Transfer::End::body_late) {
        response.body_error = "error decoding response body";
    } else if (exchange.body_too_long) {
        response.body.clear();
        response.body_error =
            fmt::format("response body larger than {} MiB", answer_body_limit / (1024 * 1024));
    } else if (transfer.code != CURLE_OK) {
        response.body_error = "request or response body error";
    }
    // The text moves into a Problem for a saved body only; in other cases the caller still gets
    // status and headers along with `body_error`.
    if (response.body_error && exchange.save_to != nullptr && is_success(response)) {
        return fail("network", *response.body_error);
    }
    return response;
}

// The media type's charset parameter, lower case; empty when none.
std::string declared_charset(const HttpResponse& response) {
    const auto content_type = response.header("content-type");
    if (!content_type) {
        return {};
    }
    const std::string lower = ascii_lower(*content_type);
    std::size_t at = 0;
    // From `text/html; Charset="UTF-8"`, lowered first, the part after the semicolon trims to
    // `charset="utf-8"` and gives `utf-8` without its quotes. Other parameters are passed over, as
    // `at` moves beyond each semicolon.
    while ((at = lower.find(';', at)) != std::string::npos) {
        ++at;
        std::string_view parameter = trim_ascii(std::string_view(lower).substr(at));
        parameter = parameter.substr(0, parameter.find(';'));
        if (parameter.starts_with("charset=")) {
            std::string_view value = trim_ascii(parameter.substr(8));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(value);
        }
    }
    return {};
}

// Text in an encoding the system knows, each undecodable byte replaced; an unknown encoding is
// read as UTF-8.
std::string decode_text(std::string_view bytes, const std::string& charset) {
    if (charset.empty() || charset == "utf-8" || charset == "utf8") {
        return utf8_make_valid(bytes);
    }
    GIConv converter = g_iconv_open("UTF-8", charset.c_str());
    if (converter == reinterpret_cast<GIConv>(-1)) {
        return utf8_make_valid(bytes);
    }
    std::string out;
    std::string buffer(4096, '\0');
    gchar* in = const_cast<gchar*>(bytes.data());
    gsize in_left = bytes.size();
    // Each round converts as much as fits in 4096 bytes of output; `g_iconv` itself moves `in` and
    // `in_left` past what it has used.
    while (in_left > 0) {
        gchar* out_at = buffer.data();
        gsize out_left = buffer.size();
        const gsize result = g_iconv(converter, &in, &in_left, &out_at, &out_left);
        out.append(buffer.data(), buffer.size() - out_left);
        if (result == static_cast<gsize>(-1)) {
            // The output buffer was full. What it held is already appended, so the next round
            // simply goes on.
            if (errno == E2BIG) {
                continue;
            }
            out.append("\xEF\xBF\xBD");
            if (errno == EINVAL) {
                break;  // cut off inside a character at the end
            }
            // The converter stops in front of a byte it can't read. Stepping over that one byte is
            // what lets the loop end.
            ++in;
            --in_left;
        }
    }
    g_iconv_close(converter);
    return utf8_make_valid(out);
}

struct Phrase {
    long status;
    std::string_view text;
};

// Searched from the front for an exact match, so the order has no effect. A code without an entry,
// such as 306, gets the fallback of `reason_phrase`.
constexpr Phrase phrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    // Searched from the back, so of two headers with the same name the later one wins.
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        if (equals_ignoring_ascii_case(it->first, name)) {
            return it->second;
        }
    }
    return std::nullopt;
}

// Triggers the load on first use, and afterwards only reads the kept result.
Result<void> require_http_library() {
    if (const auto& library = curl_library(); !library) {
        return std::unexpected(library.error());
    }
    return {};
}

Result<HttpClient> HttpClient::create(std::uint64_t seconds) {
    KELVO_TRY(require_http_library());
    return HttpClient(seconds, std::make_shared<HttpConnections>());
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
    KELVO_TRY(require_http_library());
    EasyPtr easy(curl().easy_init());
    const auto multi = m_connections->take();
    // Both are tested before any option is set, as curl can give null for either.
    if (!easy || multi.get() == nullptr) {
        return fail("network", "builder error");
    }
    Exchange exchange;
    // Points into the request, which must therefore outlive the transfer.
    exchange.save_to = request.save_to ? &*request.save_to : nullptr;
    exchange.file_error_code = request.file_error_code;
    // Opened before the transfer starts, so a body file that can't be read fails without any
    // traffic.
    const curl_off_t upload_size = KELVO_TRY(open_body_file(request, exchange));
    const ListPtr headers = header_list(request);
    set_options(easy.get(), request, headers.get(), exchange);
    multi.attach(easy.get());
    if (multi.retire_unclean()) {
        // Makes curl open a new connection for this request instead of reusing one it has kept.
        curl().easy_setopt(easy.get(), CURLOPT_FRESH_CONNECT, 1L);
    }
    set_method(easy.get(), request, exchange, upload_size);
    const Transfer transfer =
        run_transfer(multi.get(), easy.get(), exchange,
                     whole_seconds(request.timeout_seconds.value_or(m_seconds)));
    const std::string url = effective_url(easy.get(), request.url);
    // curl wants an easy handle detached before it is cleaned up, and `easy` is destroyed on
    // return. A transfer given up at its limit ends here too.
    curl().multi_remove_handle(multi.get(), easy.get());
    return answer(exchange, transfer, url);
}

Result<std::string_view> read_body(const HttpResponse& response) {
    if (response.body_error) {
        return fail("network", *response.body_error);
    }
    // A view into the response, valid only as long as that lives unchanged.
    return std::string_view(response.body);
}

Result<nlohmann::json> read_json(const HttpResponse& response) {
    return read_json(response, make_problem("network", "error decoding response body"));
}

Result<nlohmann::json> read_json(const HttpResponse& response, const Problem& not_json) {
    auto json = parse_json(KELVO_TRY(read_body(response)));
    // `not_json` stands for a body that arrived but didn't parse; one that failed to arrive has
    // already left with its own "network" problem.
    if (!json) {
        return std::unexpected(not_json);
    }
    return std::move(*json);
}

Result<nlohmann::json> send_checked(const HttpClient& client, const HttpRequest& request,
                                    std::string_view code) {
    const auto response = KELVO_TRY(client.send(request));
    // `code` is used for a refusing status only. A failed transfer or an unreadable body keeps the
    // code it came with.
    if (response.status < 200 || response.status > 299) {
        return std::unexpected(problem_from_response(code, response));
    }
    return read_json(response);
}

Problem problem_from_response(std::string_view code, const HttpResponse& response) {
    // A body that failed counts as empty, so status and phrase are still reported. Decoding comes
    // before the cut to 400, which therefore works on valid UTF-8.
    const std::string text =
        decode_text(read_body(response).value_or(""), declared_charset(response));
    return make_problem(code, fmt::format("{} {} {}", response.status,
                                          reason_phrase(response.status), utf8_prefix(text, 400)));
}

std::string_view reason_phrase(long status) {
    for (const Phrase& phrase : phrases) {
        if (phrase.status == status) {
            return phrase.text;
        }
    }
    return "<unknown status code>";
}

std::string status_error_text(const HttpResponse& response) {
    const std::string_view kind = response.status >= 400 && response.status <= 499
                                      ? "HTTP status client error"
                                      : "HTTP status server error";
    // The server's own phrase is preferred; HTTP/2 sends none, so there the table supplies it. A
    // 404 then reads "HTTP status client error (404 Not Found)", followed by the address.
    const std::string_view phrase = response.reason.empty() ? reason_phrase(response.status)
                                                            : std::string_view(response.reason);
    return for_url(fmt::format("{} ({} {})", kind, response.status, phrase), response.url);
}

}  // namespace kelvo
