// Publishes a generated tree (200 MB in 5,000 files unless told otherwise, with an index.html)
// from this computer against the fake GitHub and the fake publishing service on 127.0.0.1, and
// prints: the time of the whole publish_direct, the time of its parts (download and unpack,
// secret scan, site copy, hashing, upload), and how many file contents the service is sent when
// the same site is published again unchanged and after one file changed.
//
//   kelvo_bench_publish [--folder PATH] [--files N] [--megabytes M] [--keep]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "fakes/fake_gh.h"
#include "fakes/fake_github.h"
#include "fakes/fake_github_repos.h"
#include "fakes/fake_service.h"
#include "fakes/fake_tarballs.h"
#include "fakes/recording_app.h"
#include "fakes/temp_folder.h"
#include "generated_tree.h"
#include "github/account.h"
#include "github/repo_tarball.h"
#include "measure.h"
#include "publish/publish_direct.h"
#include "publish/repo_check.h"
#include "repo/repo_download.h"
#include "repo/site_build.h"
#include "service/site_files.h"
#include "service/upload.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvo;
using namespace kelvo::test;
using kelvo::bench::figure;
using kelvo::bench::seconds_of;

// One made-up token for the whole run. The token file, the fake GitHub and both fake services are
// given this same value, so a change here reaches them together.
constexpr const char* token = "gho_bench";

// Counts the file contents sent to a server by going through its request log, adding one for each
// PUT below /api/blobs/. The log runs on until clear_requests, so the result covers everything
// since the last clearing and must be read before the next one.
int count_blob_puts(const FakeServer& server) {
    int count = 0;
    for (const auto& request : server.requests()) {
        count += request.method == "PUT" && request.path.starts_with("/api/blobs/");
    }
    return count;
}

// Ends the program with exit code 1. Because it never returns, a caller can use its result right
// after the failure check without an else branch.
[[noreturn]] void give_up(const std::string& what, const Problem& problem) {
    std::fprintf(stderr, "%s failed: %s\n", what.c_str(), to_string(problem).c_str());
    std::exit(1);
}

}  // namespace

// Runs in three stages: set up the tree and the fakes, publish the whole site three times, then
// repeat the steps singly to time each. Exit code 2 means the options were not accepted, 1 that a
// step failed or the counts at the end were not as expected.
int main(int argc, char** argv) {
    const auto tree_options = kelvo::bench::parse_tree_options(
        argc, argv, {.folder = {}, .files = 5000, .megabytes = 200, .keep = false});
    if (!tree_options) {
        return 2;
    }
    fs::path folder = tree_options->folder;
    const std::size_t files = tree_options->files;
    const std::size_t megabytes = tree_options->megabytes;
    const bool keep = tree_options->keep;

    TempFolder root;
    // Noted before the folder gets its default, since afterwards a given folder and a made one
    // look the same. The end of the run depends on the difference.
    const bool made_folder = folder.empty();
    if (made_folder) {
        folder = root / "tree";
    }
    // The page doubles as the mark of a finished tree. It is written after the other files, so a
    // generation cut short leaves no mark and the next run on that folder generates again.
    if (!fs::exists(folder / "index.html")) {
        std::printf("generating %zu MB in %zu files under %s\n", megabytes, files, folder.c_str());
        bench::generate_tree(folder, files, megabytes);
        std::ofstream(folder / "index.html") << "<!doctype html><h1>Bench</h1>\n";
    }
    // The archive is a snapshot: later edits in the folder reach the fake GitHub only once the
    // tree is packed and added again.
    const auto archive = FakeTarballs::make_tar_gz(folder, "octocat-big-0123abc");
    std::printf("archive: %.1f MB\n", static_cast<double>(archive.size()) / 1e6);

    ::setenv("HOME", (root / "home").c_str(), 1);
    ::unsetenv("GH_CONFIG_DIR");
    const auto data = root / "data";

    FakeServer github_server;
    FakeGitHub github;
    FakeGitHubRepos repos{github_server};
    FakeTarballs tarballs{github_server};
    FakeServer service_server;
    FakeService service{service_server};
    // A second service with its own request log and contents. The first one holds the site after
    // the whole runs, so an upload there would have little left to send.
    FakeServer parts_server;
    FakeService parts_service{parts_server};
    github.install_accounts(github_server);
    repos.install();
    github_server.start();
    service_server.start();
    parts_server.start();

    Settings settings = FakeGitHub::settings_for(github_server);
    settings.service_base = service_server.url();
    repos.add_repo({.id = 7, .owner = "octocat", .name = "big", .files = {}});
    tarballs.add("octocat", "big", "main", archive);
    write_fake_gh(gh_path(settings, data));
    write_gh_token(data / "github", settings.github_host, token);
    github.add_token(token, FakeAccount{.login = "octocat"});
    for (auto* fake : {&service, &parts_service}) {
        fake->accept_user_token(token, "octocat");
    }
    PublishOptions options;
    options.github.fresh = true;
    options.online = {.limit = std::chrono::seconds(5),
                      .pause = std::chrono::milliseconds(100),
                      .request_seconds = 5};
    RecordingApp app;
    // Publishes the same repository at each call, which makes every call after the first a
    // republish. A failure ends the program, so no time is printed for a run that did not finish.
    const auto publish = [&](const char* what) {
        const auto published = publish_direct({.app = app,
                                               .settings = settings,
                                               .data = data,
                                               .owner = "octocat",
                                               .name = "big",
                                               .protect = false,
                                               .options = options});
        if (!published) {
            give_up(what, published.error());
        }
    };

    // The whole command, then the same site again: unchanged, and with one file changed.
    const double whole = seconds_of([&] { publish("publish_direct"); });
    const int first_puts = count_blob_puts(service_server);
    // Without this the republish count would include the first run's uploads as well.
    service_server.clear_requests();
    const double again = seconds_of([&] { publish("republish"); });
    const int unchanged_puts = count_blob_puts(service_server);
    // Only this page differs from the first archive, so one new file content is expected. The tree
    // has to be packed again for the change to be published.
    std::ofstream(folder / "index.html") << "<!doctype html><h1>Bench, changed</h1>\n";
    tarballs.add("octocat", "big", "main",
                 FakeTarballs::make_tar_gz(folder, "octocat-big-4567def"));
    service_server.clear_requests();
    // Run for its count alone; its time is not taken.
    publish("republish after a change");
    const int changed_puts = count_blob_puts(service_server);

    // The parts one by one, uploading to a second, empty service.
    const auto account = require_account(settings, data, options.github);
    if (!account) {
        give_up("account", account.error());
    }
    // Filled in by hand to match the repository and archive registered with the fakes above: same
    // owner, name and branch. Change them together.
    const RepoInfo repo{.id = 7,
                        .owner = "octocat",
                        .name = "big",
                        .is_private = false,
                        .pushed_at = "",
                        .default_branch = "main"};
    const auto work = root / "parts";
    // Set inside the timed download and read by the scan and the copy, so the steps must keep this
    // order.
    fs::path top;
    const double download = seconds_of([&] {
        auto fetched = fetch_repo_tarball(
            account->client, repo_tarball_request(settings, *account, repo).value(), work);
        if (!fetched) {
            give_up("download", fetched.error());
        }
        top = *fetched;
    });
    const double scan = seconds_of([&] {
        if (auto scanned = refuse_secrets(top); !scanned) {
            give_up("scan", scanned.error());
        }
    });
    // The copy is what the hashing and the upload below work on, not the unpacked download.
    const double copy = seconds_of([&] {
        if (auto copied = copy_site(top, work / "site"); !copied) {
            give_up("copy", copied.error());
        }
    });
    // The list of files is dropped; only the time counts, and it is subtracted from the upload's
    // further down.
    const double hash = seconds_of([&] {
        if (auto walked = walk_site_files(work / "site"); !walked) {
            give_up("hash", walked.error());
        }
    });
    // A copy, so that only the upload measured below goes to the second service.
    Settings parts_settings = settings;
    parts_settings.service_base = parts_server.url();
    const auto client = service_client(parts_settings, token);
    if (!client) {
        give_up("client", client.error());
    }
    // upload_site walks and hashes the folder again before it sends anything.
    const double upload_with_hash = seconds_of([&] {
        if (auto sent = upload_site(*client, work / "site", std::nullopt, "big", std::nullopt);
            !sent) {
            give_up("upload", sent.error());
        }
    });

    std::printf("tree: %zu files, %zu MB; %u processors\n", files, megabytes,
                std::thread::hardware_concurrency());
    figure("publish_direct whole", whole, "s");
    figure("publish_direct download and unpack", download, "s");
    figure("publish_direct secret scan", scan, "s");
    figure("publish_direct site copy", copy, "s");
    figure("publish_direct hash", hash, "s");
    // Takes out the hashing that upload_site repeats: 3.0 s in all with 1.2 s of hashing is shown
    // as 1.8 s. The two are separate measurements, so the difference is an estimate.
    figure("publish_direct upload", upload_with_hash - hash, "s");
    figure("publish_direct republish unchanged", again, "s");
    std::printf("file bodies sent: first %d, republish unchanged %d, after one change %d\n",
                first_puts, unchanged_puts, changed_puts);
    figure("republish unchanged bodies", unchanged_puts, "files");
    figure("republish after one change bodies", changed_puts, "files");

    // Removing the page takes away the mark, so the next run on this folder generates the tree
    // again and starts from the unchanged heading.
    if (!made_folder && !keep) {
        fs::remove(folder / "index.html");
    }
    // The run doubles as a check: an unchanged site must send no file contents and one changed
    // file exactly one. Times and the first run's count do not affect the exit code.
    return unchanged_puts == 0 && changed_puts == 1 ? 0 : 1;
}
