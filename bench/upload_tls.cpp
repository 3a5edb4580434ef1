// A first upload over HTTPS where every new connection costs a fixed delay, as the handshakes of
// a distant server do (two round trips of 50 ms by default), beside `curl` sending the same
// requests (the check, every file, the publish) in one invocation. The local server answers at
// once; it counts the connections each client opened.
//
//   kelvo_bench_upload_tls [--files N] [--delay-ms D] [--rounds R]
//
// The server's certificate is made for this run and trusted in place of the system's bundle
// inside a user and mount namespace of the benchmark's own (unshare), so the client is the
// product's, trust store included; without namespaces the benchmark says so and does nothing.

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "generated_tree.h"
#include "measure.h"
#include "service/service_client.h"
#include "service/site_files.h"
#include "service/upload.h"

namespace {

namespace fs = std::filesystem;
using kelvo::bench::figure;
using kelvo::bench::seconds_of;

// The program runs in two stages, told apart by --inside. First enter_namespace makes the
// certificate and replaces the process with this same program, given --inside and the original
// arguments; then run_inside builds the site, starts TlsService and times upload_site and curl
// against it, and main removes the folder. DelayingPool receives one piece of work for each
// accepted connection, so its count is the number of connections. The service's counters only
// grow, which is why the measurements take differences between two readings.
struct Options {
    std::size_t files = 300;
    std::size_t delay_ms = 100;
    std::size_t rounds = 3;
    fs::path inside;  // set in the namespace: the folder with the certificate
};

// httplib's pool, handed each connection as it is accepted: it counts it and holds it back for
// the delay before the handshake begins.
class DelayingPool : public httplib::ThreadPool {
public:
    // A worker stays with its connection for as long as that is kept alive, so with 8 workers a
    // ninth connection open at the same time waits for one to come free. The counter belongs to
    // the service and must outlive the pool.
    DelayingPool(std::atomic<std::size_t>& count, std::chrono::milliseconds delay)
        : httplib::ThreadPool(8), m_count(count), m_delay(delay) {}
    void enqueue(std::function<void()> work) override {
        ++m_count;
        // The sleep happens on the worker, not on the accepting thread, so connections opened
        // together wait out their delays side by side. The delay is copied into the work, which
        // then needs nothing of the pool.
        httplib::ThreadPool::enqueue([work = std::move(work), delay = m_delay] {
            std::this_thread::sleep_for(delay);
            work();
        });
    }

private:
    std::atomic<std::size_t>& m_count;
    std::chrono::milliseconds m_delay;
};

// The publishing service's part of a first upload: the check lists every digest as missing, a
// blob is read and dropped, the publish answers an address.
class TlsService {
public:
    // The order matters: the pool, the limits and the handlers are set before the port is bound
    // and the listening thread starts, as that thread reads them without a lock.
    TlsService(const fs::path& certificate, const fs::path& key, std::chrono::milliseconds delay)
        : m_server(certificate.c_str(), key.c_str()) {
        // False when the certificate or the key could not be loaded.
        if (!m_server.is_valid()) {
            std::fprintf(stderr, "the HTTPS server cannot use its certificate\n");
            std::exit(1);
        }
        // httplib calls this when it begins to listen, and owns and deletes the pool it is given.
        m_server.new_task_queue = [this, delay] { return new DelayingPool(m_connections, delay); };
        // The high request limit and the long idle time keep the server from closing a connection
        // that a client means to reuse; each reopening would be counted and delayed again.
        m_server.set_keep_alive_max_count(1'000'000);
        m_server.set_keep_alive_timeout(60);
        // An answer goes out in two writes; a real server does not hold the second back.
        m_server.set_tcp_nodelay(true);
        m_server.Post(R"(/api/sites/[^/]+/check)", [](const httplib::Request& request,
                                                      httplib::Response& response) {
            nlohmann::json missing = nlohmann::json::array();
            // With exceptions turned off, a body that is not JSON becomes a discarded value, which
            // is no object, and the answer lists nothing as missing.
            const auto manifest = nlohmann::json::parse(request.body, nullptr, false);
            if (manifest.is_object() && manifest.contains("files")) {
                for (const auto& [path, file] : manifest["files"].items()) {
                    missing.push_back(file["sha"]);
                }
            }
            response.set_content(nlohmann::json{{"missing", missing}}.dump(), "application/json");
        });
        m_server.Put(R"(/api/blobs/[0-9a-f]+)",
                     [this](const httplib::Request&, httplib::Response& response) {
                         ++m_blobs;
                         response.set_content("{}", "application/json");
                     });
        m_server.Post(R"(/api/sites/[^/]+/publish)", [this](const httplib::Request&,
                                                            httplib::Response& response) {
            response.set_content(fmt::format(R"({{"url":"{}/site/"}})", url()), "application/json");
        });
        // The system picks a free port. It is stored before the thread starts, so url() can be
        // called from the handlers without a lock.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0) {
            std::perror("HTTPS server");
            std::exit(1);
        }
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // The constructor returns only once the listener runs, so the first request and the
        // destructor's stop both find it at work.
        while (!m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~TlsService() {
        // stop makes listen_after_bind return, which lets the join end. Destroying the thread
        // while it is still joinable would terminate the program.
        m_server.stop();
        m_thread.join();
    }
    // The handlers and the thread hold `this`, so the object must stay where it was made.
    TlsService(const TlsService&) = delete;
    TlsService& operator=(const TlsService&) = delete;

    std::string url() const { return fmt::format("https://127.0.0.1:{}", m_port); }
    std::size_t connections() const { return m_connections; }
    std::size_t blobs() const { return m_blobs; }

private:
    httplib::SSLServer m_server;
    // Atomic, as is the blob count: httplib's threads raise them while the measuring thread reads
    // them.
    std::atomic<std::size_t> m_connections{0};
    std::atomic<std::size_t> m_blobs{0};
    int m_port = 0;
    std::thread m_thread;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    // Every option takes a value, so the arguments are read in pairs, and a last one standing
    // alone is refused.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 == argc) {
            std::fprintf(stderr, "unknown argument or missing value: %s\n", arg.c_str());
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (arg == "--inside") {
            options.inside = value;
            continue;
        }
        std::size_t* number = arg == "--files"      ? &options.files
                              : arg == "--delay-ms" ? &options.delay_ms
                              : arg == "--rounds"   ? &options.rounds
                                                    : nullptr;
        // An unknown option has no number to fill and is given the same error as a bad value, so
        // one test below covers both. "12x" parses as 12 but stops before the end and is refused;
        // "-5" is refused because from_chars takes no minus sign for an unsigned type.
        const auto [end, error] =
            number == nullptr ? std::from_chars_result{value.data(), std::errc::invalid_argument}
                              : std::from_chars(value.data(), value.data() + value.size(), *number);
        if (error != std::errc{} || end != value.data() + value.size()) {
            std::fprintf(stderr, "unknown argument or not a number: %s %s\n", arg.c_str(),
                         value.c_str());
            return std::nullopt;
        }
    }
    // Without a round the best times would stay at their starting 1e30. A delay of 0 is allowed.
    if (options.files == 0 || options.rounds == 0) {
        std::fprintf(stderr, "--files and --rounds take at least 1\n");
        return std::nullopt;
    }
    return options;
}

// The trust store the system's libcurl reads, as its build names it.
std::string curl_trust_store() {
    const auto run = kelvo::bench::run_child({"curl-config", "--ca"}, kelvo::bench::Output::kept);
    if (!run || run->exit_code != 0) {
        return {};
    }
    std::string path = run->output;
    // The command ends its output with a newline, which would otherwise become part of the path
    // given to mount.
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) {
        path.pop_back();
    }
    return path;
}

// Outside the namespace: a certificate for 127.0.0.1, then this program again inside a user and
// mount namespace where that certificate is the whole trust store.
int enter_namespace(int argc, char** argv) {
    const std::string store = curl_trust_store();
    // A machine that lacks what the benchmark needs is skipped with exit code 0, so it does not
    // count as a failure.
    if (store.empty()) {
        std::fprintf(stderr, "upload over TLS: curl-config --ca names no trust store; skipped\n");
        return 0;
    }
    // Tries the same kind of namespace and a bind mount with no lasting effect, as it vanishes
    // with the namespace. Asking here matters because the real call replaces this process, which
    // could then neither report the skip nor remove the folder.
    const auto probe = kelvo::bench::run_child({"unshare", "--user", "--map-root-user", "--mount",
                                                "sh", "-c", "mount --bind /dev/null /dev/null"});
    if (!probe || probe->exit_code != 0) {
        std::printf("upload over TLS: this machine allows no user and mount namespace; skipped\n");
        return 0;
    }
    const fs::path folder =
        fs::temp_directory_path() / fmt::format("kelvo-bench-upload-tls-{}", ::getpid());
    fs::create_directories(folder);
    // Clients check an address against the certificate's IP entries, hence the subjectAltName.
    // -nodes leaves the key without a passphrase, so the server can load it unattended.
    const auto made = kelvo::bench::run_child(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
         "-keyout", (folder / "key.pem").string(), "-out", (folder / "certificate.pem").string()});
    if (!made || made->exit_code != 0) {
        std::fprintf(stderr, "upload over TLS: openssl could not make a certificate\n");
        fs::remove_all(folder);
        return 1;
    }
    // The second sh is only the script's $0. $1 is the certificate and $2 the trust store it is
    // mounted over; shift 2 drops both, and "$@" is then this program, --inside, the folder and
    // the arguments added below.
    std::vector<std::string> command{"unshare",
                                     "--user",
                                     "--map-root-user",
                                     "--mount",
                                     "sh",
                                     "-c",
                                     R"(mount --bind "$1" "$2" && shift 2 && exec "$@")",
                                     "sh",
                                     (folder / "certificate.pem").string(),
                                     store,
                                     kelvo::bench::own_program(),
                                     "--inside",
                                     folder.string()};
    for (int i = 1; i < argc; ++i) {
        command.emplace_back(argv[i]);
    }
    // These point into `command`, which must not grow after this loop.
    std::vector<char*> args;
    for (auto& arg : command) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    // A successful exec discards whatever stdio still holds in its buffer.
    std::fflush(stdout);
    // Nothing runs on another thread yet: the process becomes the namespace's.
    ::execvp(args[0], args.data());
    // Reached only when execvp failed; otherwise the second stage removes the folder.
    std::perror("unshare");
    fs::remove_all(folder);
    return 1;
}

// A curl configuration that sends what upload_site sends, in its order, as one invocation.
void write_curl_config(const fs::path& file, const std::string& base, const fs::path& site,
                       const kelvo::SiteFiles& walked, const fs::path& manifest) {
    std::ofstream out(file);
    // curl forgets these options at each "next", so every request repeats them. The empty Expect
    // header keeps curl from waiting for a 100 Continue before a body, and fail turns an HTTP
    // error into a failed transfer.
    const auto request = [&](const std::string& path) {
        out << fmt::format("url = \"{}/api{}\"\n", base, path)
            << "header = \"Authorization: Bearer bench-token\"\n"
            << "header = \"Expect:\"\n"
            << "output = \"/dev/null\"\nsilent\nshow-error\nfail\n";
    };
    request("/sites/bench/check");
    out << "header = \"Content-Type: application/json\"\n"
        << fmt::format("data-binary = \"@{}\"\n", manifest.string());
    // upload-file makes the request a PUT, data-binary a POST. With 300 files the configuration
    // holds 302 requests: the check, 300 blobs and the publish.
    for (const auto& file : walked.files()) {
        out << "next\n";
        request("/blobs/" + kelvo::digest_hex(file.sha));
        out << fmt::format("upload-file = \"{}\"\n", (site / file.path).string());
    }
    out << "next\n";
    request("/sites/bench/publish");
    out << "header = \"Content-Type: application/json\"\n"
        << fmt::format("data-binary = \"@{}.publish\"\n", manifest.string());
}

int run_inside(const Options& options) {
    const fs::path& folder = options.inside;
    const fs::path site = folder / "site";
    kelvo::bench::generate_tree(site, options.files, 1);
    const auto walked = kelvo::walk_site_files(site);
    if (!walked) {
        std::fprintf(stderr, "walk failed: %s\n", kelvo::to_string(walked.error()).c_str());
        return 1;
    }
    const std::string manifest = kelvo::manifest_json(walked->files());
    std::ofstream(folder / "manifest.json") << manifest;
    // The manifest's closing brace is cut off and comes back after the added member: {"files":{}}
    // becomes {"files":{},"password":null}. Both streams are temporaries, closed at the end of
    // their statements, so curl later finds whole files.
    std::ofstream(folder / "manifest.json.publish")
        << manifest.substr(0, manifest.size() - 1) << R"(,"password":null})";

    const std::chrono::milliseconds delay(options.delay_ms);
    TlsService service(folder / "certificate.pem", folder / "key.pem", delay);
    kelvo::Settings settings;
    settings.service_base = service.url();

    // Each round a new client, as each publication makes its own.
    double ours = 1e30;
    std::size_t our_connections = 0;
    for (std::size_t round = 0; round < options.rounds; ++round) {
        const std::size_t before = service.connections();
        const double took = seconds_of([&] {
            const auto client = kelvo::service_client(settings, "bench-token");
            if (!client) {
                std::fprintf(stderr, "client: %s\n", kelvo::to_string(client.error()).c_str());
                std::exit(1);
            }
            const auto uploaded =
                kelvo::upload_site(*client, site, std::nullopt, "bench", std::nullopt);
            if (!uploaded) {
                std::fprintf(stderr, "upload: %s\n", kelvo::to_string(uploaded.error()).c_str());
                std::exit(1);
            }
        });
        // Time and connection count are taken from the same round, so the two printed figures
        // belong together.
        if (took < ours) {
            ours = took;
            our_connections = service.connections() - before;
        }
    }
    // Read before curl starts: the blobs of all our rounds, to be subtracted from the total later.
    const std::size_t our_blobs = service.blobs();

    // One configuration serves every round, because the service forgets what it received and lists
    // each digest as missing again.
    write_curl_config(folder / "curl.conf", service.url(), site, *walked, folder / "manifest.json");
    double theirs = 1e30;
    std::size_t curl_connections = 0;
    for (std::size_t round = 0; round < options.rounds; ++round) {
        const std::size_t before = service.connections();
        const auto run =
            kelvo::bench::run_child({"curl", "--config", (folder / "curl.conf").string()});
        if (!run || run->exit_code != 0) {
            std::fprintf(stderr, "curl failed (exit code %d)\n", run ? run->exit_code : -1);
            return 1;
        }
        if (run->seconds < theirs) {
            theirs = run->seconds;
            curl_connections = service.connections() - before;
        }
    }
    const std::size_t curl_blobs = service.blobs() - our_blobs;

    std::printf(
        "upload over TLS: %zu files, %zu ms for each new connection; %zu and %zu blobs "
        "sent; best of %zu\n",
        walked->files().size(), options.delay_ms, our_blobs, curl_blobs, options.rounds);
    figure("upload over TLS whole", ours, "s");
    figure("upload over TLS connections", static_cast<double>(our_connections), "connections");
    figure("curl upload over TLS whole", theirs, "s");
    figure("curl upload over TLS connections", static_cast<double>(curl_connections),
           "connections");
    std::printf("\n");
    kelvo::bench::table_row(
        fmt::format("first upload of {} files over TLS, {} ms a new connection",
                    walked->files().size(), options.delay_ms),
        fmt::format("{:.3f} s, {} connections", ours, our_connections),
        fmt::format("curl in one invocation: {:.3f} s, {} connections", theirs, curl_connections),
        fmt::format("{:.2f}×", ours / theirs));
    // Every round must have sent every file: 3 rounds of 300 files make 900 blobs for the client
    // and 900 for curl. Otherwise the times compare unequal work and the exit code is 1.
    const bool whole =
        our_blobs == options.rounds * walked->files().size() && curl_blobs == our_blobs;
    return whole ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        return 2;
    }
    if (options->inside.empty()) {
        return enter_namespace(argc, argv);
    }
    const int code = run_inside(*options);
    // run_inside has returned, so its service is stopped and no longer needs the folder.
    fs::remove_all(options->inside);
    return code;
}
