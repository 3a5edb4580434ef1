// A first upload of many small files (200,000 of 1 KB unless told otherwise) to a local server
// that answers at once, and how much of it is neither hashing nor the network:
//   - hashing: the walk alone, best of two;
//   - the upload against a server whose check lists as many missing digests as there are files,
//     none of them a file's: the whole manifest is built, sent, answered and every digest looked
//     up, but no content goes (best of two). Less the walk and less its two requests sent again
//     (best of three), plus what the upload does for each content it sends besides sending it (the
//     look-up, where the file lies, the request), is the time outside hashing and the network.
//     The network's share of a real first upload cannot be taken apart from outside: a new
//     connection per request makes its time vary by seconds from run to run.
//   - the real first upload, every content missing, once, for its whole time;
//   - the look-up of every file's digest, beside a reference that builds a std::unordered_map
//     of the digests' texts and asks it for each.
//
//   kelvo_bench_upload [--folder PATH] [--files N] [--megabytes M] [--keep]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "generated_tree.h"
#include "local_server.h"
#include "measure.h"
#include "service/service_client.h"
#include "service/site_files.h"
#include "service/upload.h"

namespace {

namespace fs = std::filesystem;
using kelvo::bench::figure;
using kelvo::bench::seconds_of;

// The publishing service's part of a first upload, on a local server: the check lists every
// digest of its manifest as missing, a blob is read and dropped, and the publish answers an
// address. It keeps the check's and the publish's bodies for the replay.
class BenchService {
public:
    std::string url() const { return m_server.url(); }
    // From now on the check lists digests that no file has, as many as the manifest holds.
    void list_unknown_digests(bool on) { m_unknown = on; }
    std::size_t blobs() const { return m_blobs; }
    std::string check_body() const {
        std::lock_guard lock(m_mutex);
        return m_check_body;
    }
    std::string publish_body() const {
        std::lock_guard lock(m_mutex);
        return m_publish_body;
    }
    std::vector<std::string> missing() const {
        std::lock_guard lock(m_mutex);
        return m_missing;
    }

private:
    void answer(int fd, kelvo::bench::Request& request) {
        if (request.line.find("/check ") != std::string::npos) {
            nlohmann::json missing = nlohmann::json::array();
            std::vector<std::string> listed;
            const auto manifest = nlohmann::json::parse(request.body, nullptr, false);
            if (manifest.is_object() && manifest.contains("files")) {
                for (const auto& [path, file] : manifest["files"].items()) {
                    listed.push_back(file["sha"].get<std::string>());
                    if (m_unknown) {
                        std::reverse(listed.back().begin(), listed.back().end());
                    }
                    missing.push_back(listed.back());
                }
            }
            {
                std::lock_guard lock(m_mutex);
                m_check_body = std::move(request.body);
                m_missing = std::move(listed);
            }
            kelvo::bench::reply_json(fd, nlohmann::json{{"missing", std::move(missing)}}.dump());
        } else if (request.line.starts_with("PUT /api/blobs/")) {
            ++m_blobs;
            kelvo::bench::reply_json(fd, "{}");
        } else if (request.line.find("/publish ") != std::string::npos) {
            {
                std::lock_guard lock(m_mutex);
                m_publish_body = std::move(request.body);
            }
            kelvo::bench::reply_json(fd, fmt::format(R"({{"url":"{}/site/"}})", url()));
        } else {
            kelvo::bench::reply_not_found(fd);
        }
    }

    std::atomic<bool> m_unknown{false};
    std::atomic<std::size_t> m_blobs{0};
    mutable std::mutex m_mutex;
    std::string m_check_body;
    std::string m_publish_body;
    std::vector<std::string> m_missing;
    // Last: it answers from its own thread until it is gone.
    kelvo::bench::LocalServer m_server{
        [this](int fd, kelvo::bench::Request& request) { answer(fd, request); }, std::string::npos};
};

[[noreturn]] void give_up(const std::string& what, const kelvo::Problem& problem) {
    std::fprintf(stderr, "%s failed: %s\n", what.c_str(), kelvo::to_string(problem).c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = kelvo::bench::parse_tree_options(
        argc, argv, {.folder = {}, .files = 200'000, .megabytes = 200, .keep = false});
    if (!options) {
        return 2;
    }
    fs::path folder = options->folder;
    const std::size_t files = options->files;
    const std::size_t megabytes = options->megabytes;
    const bool keep = options->keep;
    const bool made_folder = folder.empty();
    if (made_folder) {
        folder = fs::temp_directory_path() / fmt::format("kelvo-bench-upload-{}", ::getpid());
    }
    const fs::path tree = folder / "tiny";
    kelvo::bench::ensure_tree(tree, files, megabytes);
    kelvo::bench::warm_tree(tree);

    // Hashing alone.
    double walk = 1e30;
    kelvo::Result<kelvo::SiteFiles> site;
    for (int round = 0; round < 2; ++round) {
        walk = std::min(walk, seconds_of([&] { site = kelvo::walk_site_files(tree); }));
    }
    if (!site) {
        give_up("walk", site.error());
    }
    const auto& listed = site->files();

    // Every digest looked up, as a first upload does.
    std::vector<std::string> digests;
    for (const auto& file : listed) {
        digests.push_back(kelvo::digest_hex(file.sha));
    }
    std::size_t found = 0;
    const double lookups = seconds_of([&] {
        for (const auto& digest : digests) {
            found += site->find(digest).has_value();
        }
    });
    std::size_t reference_found = 0;
    const double reference_lookups = seconds_of([&] {
        std::unordered_map<std::string, std::size_t> by_digest;
        for (std::size_t i = 0; i < digests.size(); ++i) {
            by_digest.emplace(digests[i], i);
        }
        for (const auto& digest : digests) {
            reference_found += by_digest.contains(digest);
        }
    });

    // The whole first upload, then its requests again.
    BenchService service;
    kelvo::Settings settings;
    settings.service_base = service.url();
    const auto client = kelvo::service_client(settings, "bench-token");
    if (!client) {
        give_up("client", client.error());
    }
    // The upload with nothing to send, then its two requests again.
    const std::string manifest = kelvo::manifest_json(listed);
    const std::vector<kelvo::HttpRequest> requests{
        kelvo::service_json_text_request(*client, "POST", "/sites/bench/check", manifest),
        kelvo::service_json_text_request(
            *client, "POST", "/sites/bench/publish",
            manifest.substr(0, manifest.size() - 1) + R"(,"password":null})")};
    service.list_unknown_digests(true);
    // Best of two, as the walk and the requests sent again are: the first of anything this large
    // also pays for the memory it is the first to touch.
    const double without_contents = kelvo::bench::best_seconds(2, [&] {
        auto uploaded = kelvo::upload_site(*client, tree, std::nullopt, "bench", std::nullopt);
        if (!uploaded) {
            give_up("upload", uploaded.error());
        }
    });
    if (service.check_body() != requests.front().body) {
        std::fprintf(stderr, "the upload's check differs from the one sent again\n");
    }
    const double two_requests = kelvo::bench::best_seconds(3, [&] {
        for (const auto& request : requests) {
            if (auto sent = client->client.send(request); !sent) {
                give_up("sending again", sent.error());
            }
        }
    });
    service.list_unknown_digests(false);

    // What the upload does for each content besides sending it.
    // Each request made and dropped, as the upload does once its content is sent.
    std::size_t built = 0;
    const double per_content = seconds_of([&] {
        for (const auto& digest : digests) {
            if (const auto index = site->find(digest)) {
                const auto request = kelvo::service_file_request(
                    *client, "PUT", fmt::format("/blobs/{}", digest), site->location(*index));
                built += request.url.empty() ? 0 : 1;
            }
        }
    });
    if (built != digests.size()) {
        std::fprintf(stderr, "%zu of %zu blob requests made\n", built, digests.size());
    }
    const double outside = without_contents - walk - two_requests + per_content;

    // The real first upload.
    const double upload = seconds_of([&] {
        auto uploaded = kelvo::upload_site(*client, tree, std::nullopt, "bench", std::nullopt);
        if (!uploaded) {
            give_up("upload", uploaded.error());
        }
    });
    const std::size_t blobs = service.blobs();

    std::printf("upload: %zu files, %zu blobs sent; %u processors\n", listed.size(), blobs,
                std::thread::hardware_concurrency());
    figure("upload whole", upload, "s");
    figure("upload hashing", walk, "s");
    figure("upload with no content to send", without_contents, "s");
    figure("upload check and publish sent again", two_requests, "s");
    figure("upload work per content besides sending", per_content, "s");
    figure("upload outside hashing and network", outside, "s");
    figure("upload missing-digest lookups", lookups, "s");
    figure("reference unordered_map lookups", reference_lookups, "s");
    std::printf("\n");
    kelvo::bench::table_row(
        fmt::format("first upload of {}k files, finding each missing digest", listed.size() / 1000),
        fmt::format("{:.3f} s ({} found)", lookups, found),
        fmt::format("a hash lookup: {:.3f} s ({} found)", reference_lookups, reference_found),
        fmt::format("{:.2f}×", lookups / reference_lookups));
    kelvo::bench::table_row(
        fmt::format("first upload of {}k files, outside hashing and the network",
                    listed.size() / 1000),
        fmt::format("{:.2f} s", outside),
        fmt::format("whole upload {:.1f} s, its hashing {:.2f} s", upload, walk), "goal < 1 s");

    if (made_folder && !keep) {
        fs::remove_all(folder);
    }
    return blobs == listed.size() ? 0 : 1;
}
