/*
 * Checks the upload of a folder as a site, and the walk that lists and hashes its files. The
 * upload walks the folder first, then asks the service which contents are missing, sends those
 * once each and publishes the manifest. A failed walk must therefore leave the server without any
 * request, which several tests check. The walk is also tested alone, for order, digests and
 * locations on one thread and on many. The manifest text and the search by digest are compared
 * with plain reference results built in the tests.
 */
#include "service/upload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "fakes/fake_service.h"
#include "fakes/temp_folder.h"
#include "support/stop.h"
#include "support/text.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeService;

using test::write_file;

// Root reads every file whatever its mode, so a permission test runs its check as "nobody" and
// becomes root again afterwards. Only the effective ids change, with no child: the fake server's
// threads already run, and a forked copy of this process can hang on a lock one of them held.
// Answers whether `check` held.
bool without_root(const std::function<bool()>& check) {
    // For any other user the file modes already apply, so there is nothing to switch.
    if (::geteuid() != 0) {
        return check();
    }
    // Declared before the ids change, so that its destructor restores them on each way out,
    // including the one where only the group was switched.
    struct BackToRoot {
        // Going on as "nobody" would make every later step of the test misleading.
        ~BackToRoot() {
            // The user id comes back first, because an effective id of 0 gives the right to set
            // the group id.
            if (::seteuid(0) != 0 || ::setegid(0) != 0) {
                std::abort();
            }
        }
    } back_to_root;
    // The group goes first on the way down: once the user id is no longer 0, the process may lack
    // the right to change its group.
    if (::setegid(65534) != 0 || ::seteuid(65534) != 0) {
        return false;
    }
    return check();
}

class UploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time in separate
        // processes out of each other's folders.
        root = fs::temp_directory_path() /
               ("kelvo-upload-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        // Open to everyone, as the permission test walks this folder as another user and must fail
        // only at the file it has locked.
        fs::permissions(root, fs::perms::all);
        service.accept_user_token("tok");
        server.start();
        Settings settings;
        settings.service_base = server.url();
        client = service_client(settings, "tok").value();
    }
    void TearDown() override { fs::remove_all(root); }

    // Copies the recorded requests whose path begins with the prefix, in the order they came. This
    // lets a test look at one stage of the upload: check, blobs or publish.
    std::vector<test::RecordedRequest> requests_to(const std::string& prefix) const {
        std::vector<test::RecordedRequest> found;
        for (auto& request : server.requests()) {
            if (request.path.starts_with(prefix)) {
                found.push_back(request);
            }
        }
        return found;
    }

    fs::path root;
    // Declared before the fake service, whose initialiser needs it.
    test::FakeServer server;
    FakeService service{server};
    std::optional<ServiceClient> client;
};

TEST_F(UploadTest, SendsOnlyMissingContentsOnceEach) {
    write_file(root / "index.html", "<h1>hi</h1>");
    // The same content as deep/er/b.txt below: two entries in the manifest but one digest, so one
    // blob.
    write_file(root / "a.txt", "same");
    write_file(root / "deep/er/b.txt", "same");
    // Names that start with a dot are left out at any depth, whether a file at the top, a whole
    // folder or a file inside an ordinary folder.
    write_file(root / ".env", "SECRET=1");
    write_file(root / ".git/config", "x");
    write_file(root / "css/.hidden.css", "x");
    // Symbolic links are left out too; otherwise link.html would stand in the manifest beside its
    // target.
    fs::create_symlink(root / "index.html", root / "link.html");
    fs::create_directory_symlink(root / "css", root / "linked-folder");

    auto result = upload_site(*client, root, std::nullopt, "blog", std::string("pw"));
    ASSERT_TRUE(result) << to_string(result.error());
    EXPECT_EQ(result->first, "blog");
    EXPECT_EQ(result->second, service.site_url("blog"));

    const auto same = sha256_hex("same");
    const auto index = sha256_hex("<h1>hi</h1>");
    auto checks = requests_to("/api/sites/blog/check");
    ASSERT_EQ(checks.size(), 1u);
    // The sizes are byte counts: "same" is 4 and "<h1>hi</h1>" is 4 + 2 + 5 = 11.
    EXPECT_EQ(checks[0].body, json({{"files",
                                     {{"a.txt", {{"sha", same}, {"size", 4}}},
                                      {"deep/er/b.txt", {{"sha", same}, {"size", 4}}},
                                      {"index.html", {{"sha", index}, {"size", 11}}}}}})
                                  .dump());
    // One upload for each digest, although three files were listed.
    EXPECT_EQ(service.blob_puts(), (std::map<std::string, int>{{same, 1}, {index, 1}}));
    for (const auto& blob : requests_to("/api/blobs/")) {
        EXPECT_EQ(blob.method, "PUT");
        EXPECT_EQ(blob.headers.count("Content-Type"), 0u)
            << "the raw bytes go without a content type";
        EXPECT_EQ(blob.headers.find("Authorization")->second, "Bearer tok");
    }
    auto publishes = requests_to("/api/sites/blog/publish");
    ASSERT_EQ(publishes.size(), 1u);
    // The password travels with the publish request; the check above carried the files alone.
    EXPECT_EQ(json::parse(publishes[0].body)["password"], "pw");
    EXPECT_EQ(service.site("blog")->password, "pw");

    // Published again with nothing changed: no content goes up.
    server.clear_requests();
    auto again = upload_site(*client, root, std::string("blog"), "blog", std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_TRUE(requests_to("/api/blobs/").empty());
    // The check and the publish are sent even when no content is missing.
    EXPECT_EQ(server.requests().size(), 2u);
    // A publish without a password takes away the one set before; it does not leave the old one in
    // place.
    EXPECT_FALSE(service.site("blog")->password);
}

TEST_F(UploadTest, EmptyOrHiddenOnlyFolderChecksAnEmptyManifest) {
    write_file(root / ".only-hidden", "x");
    // The fake refuses a site without index.html; the real service's answer is its own affair.
    service.force(FakeService::Route::publish,
                  FakeService::Answer{200, R"({"url":"https://blog.example"})"});
    auto result = upload_site(*client, root, std::nullopt, "blog", std::nullopt);
    ASSERT_TRUE(result) << to_string(result.error());
    EXPECT_EQ(result->second, "https://blog.example");
    // No files gives an empty object and not null, and the upload still goes on to publish.
    EXPECT_EQ(requests_to("/api/sites/blog/check")[0].body, R"({"files":{}})");
    EXPECT_EQ(requests_to("/api/sites/blog/publish")[0].body, R"({"files":{},"password":null})");
}

TEST_F(UploadTest, TakenNamesMoveToTheNextCandidate) {
    write_file(root / "index.html", "x");
    // The check of blog is refused, so the search for a name happens at the check, before any
    // content is sent.
    service.add_foreign_site("blog");
    auto result = upload_site(*client, root, std::nullopt, "blog", std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, "blog-2");
}

TEST_F(UploadTest, StoredNameTakenIsOneCheck) {
    write_file(root / "index.html", "x");
    service.add_foreign_site("kept");
    auto result = upload_site(*client, root, std::string("kept"), "blog", std::nullopt);
    ASSERT_FALSE(result);
    // A stored name is the only candidate, so the service's own refusal is passed on after one
    // request.
    EXPECT_EQ(result.error(), make_problem("name-taken", "409 Conflict name-taken: kept"));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UploadTest, EveryCandidateTakenGivesTheSlug) {
    write_file(root / "index.html", "x");
    // A reserved name counts as taken, so each of the twenty candidates is tried in turn.
    service.force(FakeService::Route::check,
                  FakeService::Answer::error(409, "bad-name", "reserved"), -1);
    auto result = upload_site(*client, root, std::nullopt, "blog", std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), make_problem("name-taken", "blog"));
    // Twenty checks and nothing else: no blob or publish follows a refused check.
    EXPECT_EQ(server.requests().size(), 20u);
}

// The check answer is read leniently: what is not a list of digests asks for nothing, and only
// the digests of files here are sent; the publish request follows either way.
TEST_F(UploadTest, CheckAnswersAskOnlyForTheDigestsOfFilesHere) {
    write_file(root / "index.html", "x");
    const auto digest = sha256_hex("x");
    // The blobs are the uploads expected for each digest. In the second case the inner list holds
    // the right digest but is itself not text, so it is passed over, and the digest beside it is
    // sent once.
    const struct {
        const char* name;
        std::string body;
        std::map<std::string, int> blobs;
    } cases[] = {
        {"a digest and one of no file",
         json{{"missing", {digest, std::string(64, 'a')}}}.dump(),
         {{digest, 1}}},
        {"elements that are not text",
         json{{"missing", {5, nullptr, digest, {digest}}}}.dump(),
         {{digest, 1}}},
        {"no missing", "{}", {}},
        {"missing null", R"({"missing":null})", {}},
        {"missing not a list", json{{"missing", digest}}.dump(), {}},
        {"not an object", json::array({digest}).dump(), {}},
        {"not JSON", "<html></html>", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Server and service are shared by the cases, so the recorded requests and forced answers
        // of the last one must go first.
        server.clear_requests();
        service.clear_forced();
        service.force(FakeService::Route::check, FakeService::Answer{200, c.body});
        const auto result = upload_site(*client, root, std::nullopt, "blog", std::nullopt);
        ASSERT_TRUE(result) << to_string(result.error());
        std::map<std::string, int> blobs;
        for (const auto& blob : requests_to("/api/blobs/")) {
            // What follows the prefix in a blob's path is its digest.
            ++blobs[blob.path.substr(std::string("/api/blobs/").size())];
        }
        EXPECT_EQ(blobs, c.blobs);
        // Even an answer that is not JSON leads on to the publish request, which leaves the final
        // word on the files to the service.
        EXPECT_EQ(requests_to("/api/sites/blog/publish").size(), 1u);
    }
}

// One forced answer: the route it is given on, its body, and the detail that the Problem must then
// carry.
struct WrongShapeCase {
    const char* name;
    FakeService::Route route;
    std::string body;
    std::string detail;
};

// A publish answer without a usable address is the service's failure: no empty address is
// answered.
TEST_F(UploadTest, AnswersOfTheWrongShapeAreTheServicesFailure) {
    using Route = FakeService::Route;
    const WrongShapeCase cases[] = {
        {"publish without url", Route::publish, "{}", "the publish answer has no \"url\""},
        {"publish with an empty url", Route::publish, R"({"url":""})",
         "the publish answer's \"url\" is empty"},
        {"publish with a number", Route::publish, R"({"url":7})",
         "the publish answer's \"url\" is a number, not a string"},
        {"publish with an empty body", Route::publish, "",
         "the publish answer is null, not an object"},
        {"publish with an array", Route::publish, R"(["https://x"])",
         "the publish answer is an array, not an object"},
    };
    write_file(root / "index.html", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        service.clear_forced();
        service.force(c.route, FakeService::Answer{200, c.body});
        auto result = upload_site(*client, root, std::nullopt, "blog", std::nullopt);
        ASSERT_FALSE(result);
        // The status was 200, so the code comes from the shape of the answer and not from a
        // refusal.
        EXPECT_EQ(result.error(), make_problem("cloud-failed", c.detail));
        if (c.route == Route::check) {
            EXPECT_TRUE(requests_to("/api/blobs/").empty());
            EXPECT_TRUE(requests_to("/api/sites/blog/publish").empty());
        }
    }
}

TEST_F(UploadTest, RefusalsPassThrough) {
    write_file(root / "index.html", "x");
    // The index file is new to the service, so its content is sent and meets this refusal.
    service.force(FakeService::Route::blob, FakeService::Answer::error(413, "too-big", "file"));
    auto blob = upload_site(*client, root, std::nullopt, "blog", std::nullopt);
    ASSERT_FALSE(blob);
    EXPECT_EQ(blob.error().code, "too-big");
    // A refused blob ends the upload, so a site with a missing content is never published.
    EXPECT_TRUE(requests_to("/api/sites/blog/publish").empty());

    write_file(root / "index.html", "y");
    // The folder now has a page but no index.html, and the refusal for that reaches the caller as
    // no-page.
    fs::rename(root / "index.html", root / "home.html");
    auto no_index = upload_site(*client, root, std::nullopt, "blog", std::nullopt);
    ASSERT_FALSE(no_index);
    EXPECT_EQ(no_index.error().code, "no-page");
}

TEST_F(UploadTest, UnreadableFileFailsBeforeAnyRequest) {
    write_file(root / "index.html", "x");
    write_file(root / "secret/locked.html", "y");
    // No one may read this file by its mode, but root could, hence the change of user below.
    fs::permissions(root / "secret/locked.html", fs::perms::none);
    const ServiceClient copy = *client;
    const fs::path folder = root;
    // The check answers with a bool, so the ids are restored before the result is judged.
    EXPECT_TRUE(without_root([&] {
        auto result = upload_site(copy, folder, std::nullopt, "blog", std::nullopt, {.threads = 1});
        return !result && result.error().code == "write-failed" &&
               result.error().detail.value_or("").find("Permission denied") != std::string::npos;
    }));
    // Each file is read and hashed before the first request, so one unreadable file stops the
    // upload before the service hears of it.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UploadTest, MissingFolderIsWriteFailed) {
    auto result = upload_site(*client, root / "absent", std::nullopt, "blog", std::nullopt);
    ASSERT_FALSE(result);
    // The same code as for an unreadable file: trouble with the local folder, not with the
    // service.
    EXPECT_EQ(result.error().code, "write-failed");
    EXPECT_TRUE(server.requests().empty());
}

// The exit asks a running upload to stop before it removes the folders: a walk cut short is
// never taken for the site's whole list of files.
TEST_F(UploadTest, AWalkOfAStoppedTaskEndsWithoutAnyRequest) {
    for (int i = 0; i < 200; ++i) {
        write_file(root / "site" / ("part" + std::to_string(i % 7)) / (std::to_string(i) + ".html"),
                   "<p>" + std::to_string(i) + "</p>");
    }
    // The same walk succeeds without a stop, so the failure below can come only from the stop
    // request.
    ASSERT_TRUE(walk_site_files(root / "site", {.threads = 4}).has_value());

    std::stop_source source;
    // Requested before the walk begins, so the result does not depend on timing.
    source.request_stop();
    // The walk takes no token as an argument; it finds the one that this scope sets.
    StopScope scope(source.get_token());
    auto walked = walk_site_files(root / "site", {.threads = 4});
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error(), stopped("write-failed"));
    // No options are given here, and the upload still ends with the walk's own error.
    auto uploaded = upload_site(*client, root / "site", std::nullopt, "blog", std::nullopt);
    ASSERT_FALSE(uploaded);
    EXPECT_EQ(uploaded.error(), stopped("write-failed"));
    EXPECT_TRUE(server.requests().empty());
}

TEST(SiteWalk, ManyThreadsKeepTheWalkOrderAndDigests) {
    const auto root = fs::temp_directory_path() / ("kelvo-walk-" + std::to_string(::getpid()));
    // Cleared first, because a folder left by an earlier process with the same id would add files
    // to the walk.
    fs::remove_all(root);
    for (int i = 0; i < 300; ++i) {
        // The lengths run from 0 to 299 * 97 = 29003 bytes, so the first file is empty and the
        // work per thread is uneven.
        write_file(root / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i)),
                   std::string(i * 97, 'a' + i % 26));
    }
    auto one = walk_site_files(root, {.threads = 1});
    auto many = walk_site_files(root, {.threads = 8});
    ASSERT_TRUE(one && many);
    const auto& first = one->files();
    const auto& second = many->files();
    ASSERT_EQ(first.size(), 300u);
    ASSERT_EQ(second.size(), 300u);
    // Compared position by position: the order must not depend on which thread finishes first.
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].path, second[i].path);
        EXPECT_EQ(first[i].sha, second[i].sha);
    }
    for (std::size_t i = 0; i < second.size(); ++i) {
        // An index into the files is also the index for their location, so the bytes read here
        // belong to the entry with the same number.
        std::ifstream in(many->location(i), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        // Hashed afresh from the disk. Comparing the two walks alone would miss an error that both
        // make.
        EXPECT_EQ(digest_hex(second[i].sha), sha256_hex(bytes)) << second[i].path;
        EXPECT_EQ(second[i].size, bytes.size());
    }
    fs::remove_all(root);
}

// The walk's order: a folder's files as listed, then its sub-folders from the last listed to the
// first, each with everything below it; large folders are hashed in pieces on many threads.
TEST(SiteWalk, OrderIsTheFolderStacksOrder) {
    const auto root = fs::temp_directory_path() / ("kelvo-order-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Many files in one folder, so that its hashing can be split into pieces.
    for (int i = 0; i < 200; ++i) {
        write_file(root / ("f" + std::to_string(i)), std::to_string(i));
    }
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 3; ++j) {
            write_file(root / ("s" + std::to_string(i)) / ("t" + std::to_string(j)) / "g.txt", "x");
            write_file(root / ("s" + std::to_string(i)) / ("h" + std::to_string(j)), "y");
        }
    }
    std::vector<std::string> expected;
    // A plain reference walk on one thread. The order in which a folder is listed is not
    // specified, so the expected paths cannot be written down and are taken from the same folders
    // instead.
    std::vector<std::pair<fs::path, std::string>> stack{{root, ""}};
    while (!stack.empty()) {
        // The entry is copied out before it is removed; a reference to it would dangle after the
        // next line.
        auto [folder, shown] = stack.back();
        stack.pop_back();
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string path = shown + entry.path().filename().string();
            if (entry.is_directory()) {
                // Put on top of the stack, so the folder listed last is taken first, with
                // everything below it, before its neighbours.
                stack.emplace_back(entry.path(), path + "/");
            } else {
                expected.push_back(path);
            }
        }
    }
    // The 200 files at the top and 5 * 3 * 2 = 30 below.
    ASSERT_EQ(expected.size(), 230u);
    for (unsigned threads : {1u, 8u}) {
        auto walked = walk_site_files(root, {.threads = threads});
        ASSERT_TRUE(walked);
        std::vector<std::string> paths;
        for (const auto& file : walked->files()) {
            paths.push_back(file.path);
        }
        EXPECT_EQ(paths, expected) << threads << " threads";
    }
    fs::remove_all(root);
}

// A name that is not UTF-8 is shown made valid in the manifest and read from its real place.
TEST_F(UploadTest, NamesThatAreNotUtf8AreReadWhereTheyLie) {
    write_file(root / "index.html", "x");
    // The single bytes 0xE9 and 0xFF are not valid UTF-8. Each is shown as U+FFFD, in the folder's
    // name as well as in the file's.
    write_file(root / "caf\xE9/b\xFF.css", "odd bytes");
    write_file(root / "plain/c\xFE.js", "more odd bytes");
    auto walked = walk_site_files(root);
    ASSERT_TRUE(walked);
    std::map<std::string, fs::path> located;
    for (std::size_t i = 0; i < walked->files().size(); ++i) {
        // The shown path cannot be turned back into the real one, so the location must be kept
        // apart from it.
        located[walked->files()[i].path] = walked->location(i);
    }
    EXPECT_EQ(located, (std::map<std::string, fs::path>{
                           {"caf\uFFFD/b\uFFFD.css", root / "caf\xE9/b\xFF.css"},
                           {"index.html", root / "index.html"},
                           {"plain/c\uFFFD.js", root / "plain/c\xFE.js"}}));

    auto result = upload_site(*client, root, std::nullopt, "blog", std::nullopt);
    ASSERT_TRUE(result) << to_string(result.error());
    // The content arrived under its digest, so the upload opened the file by its location and not
    // by the path shown.
    EXPECT_EQ(service.blob(sha256_hex("odd bytes")), "odd bytes");
    EXPECT_EQ(service.blob(sha256_hex("more odd bytes")), "more odd bytes");
}

// Odd names spread over many pieces of large folders, an empty file and files longer than a
// read: each is read from where it lies, whole, on one thread or many.
TEST(SiteWalk, EveryFileIsReadWhereItLiesWhateverItsNameOrSize) {
    const auto root = fs::temp_directory_path() / ("kelvo-odd-" + std::to_string(::getpid()));
    fs::remove_all(root);
    std::map<std::string, std::string> expected;  // path shown -> contents
    for (int i = 0; i < 150; ++i) {
        const std::string n = std::to_string(i);
        write_file(root / ("caf\xE9") / ("f" + n), "in an odd folder " + n);
        expected["caf\uFFFD/f" + n] = "in an odd folder " + n;
        // Every third name is odd, so valid and invalid names lie mixed in one folder. In the
        // other folder only the folder's own name is odd.
        const bool odd = i % 3 == 0;
        write_file(root / "plain" / ((odd ? "b\xFF" : "b") + n), "plain " + n);
        expected[(odd ? "plain/b\uFFFD" : "plain/b") + n] = "plain " + n;
    }
    std::string big(600'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // The pattern repeats after 251 bytes, a prime, so a block of the usual sizes that is
        // skipped, doubled or swapped changes the digest.
        big[i] = static_cast<char>(i * 7 % 251);
    }
    write_file(root / "big.bin", big);
    expected["big.bin"] = big;
    // An empty file must still be listed, with size 0 and the digest of no bytes.
    write_file(root / "empty.txt", "");
    expected["empty.txt"] = "";
    for (unsigned threads : {1u, 8u}) {
        auto walked = walk_site_files(root, {.threads = threads});
        ASSERT_TRUE(walked);
        std::map<std::string, std::string> found;
        for (std::size_t i = 0; i < walked->files().size(); ++i) {
            const auto& file = walked->files()[i];
            std::ifstream in(walked->location(i), std::ios::binary);
            // Opening fails here if a location was built from the shown name, since no file of
            // that name exists.
            ASSERT_TRUE(in) << file.path << ", " << threads << " threads";
            const std::string bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
            EXPECT_EQ(digest_hex(file.sha), sha256_hex(bytes)) << file.path;
            EXPECT_EQ(file.size, bytes.size()) << file.path;
            found[file.path] = bytes;
        }
        // Comparing whole maps also catches a file that is missing and one that should not be
        // there.
        EXPECT_EQ(found, expected) << threads << " threads";
    }
    fs::remove_all(root);
}

// The manifest is written directly; it must read exactly as the JSON writer writes the same
// members: paths in byte order, escapes, and of two entries with one path the later.
TEST(SiteManifest, WrittenAsTheJsonWriterWritesIt) {
    // The names cover quotes, backslashes, control characters, letters outside ASCII and a byte
    // that is not UTF-8. The entries "dup" and "a/x.css" come twice, with others between them.
    const std::vector<std::string> paths{"b.html",
                                         "a/x.css",
                                         "B.html",
                                         "quote\"and\\slash",
                                         "tab\there\nand\rline",
                                         "ctl\x01\x1f",
                                         "\xC3\xBCn\xC3\xAF/\xE2\x82\xAC",
                                         "del\x7f",
                                         "dup",
                                         "a/x.css",
                                         "dup",
                                         "~last",
                                         "bad\xff"};
    std::vector<SiteFile> files;
    Manifest expected;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Digest and size follow from the position, so the repeated paths differ: "dup" has size
        // 8000 first and 10000 later, and the later must win.
        SiteFile file{.path = paths[i], .sha = {}, .size = i * 1000};
        // The highest position is 12, and 12 * 17 = 204 still fits in a byte.
        file.sha.fill(static_cast<std::uint8_t>(i * 17));
        files.push_back(file);
        // Assignment overwrites an earlier entry with the same path, which gives the rule for
        // duplicates; an insert would keep the first.
        expected[file.path] = ManifestFile{digest_hex(file.sha), file.size};
    }
    // The -1 asks for the compact form, and the false leaves letters outside ASCII unescaped.
    // Without the replace handler the writer would throw at the byte 0xFF; with it the byte
    // becomes U+FFFD.
    EXPECT_EQ(manifest_json(files), manifest_to_json(expected).dump(
                                        -1, ' ', false, nlohmann::json::error_handler_t::replace));
    EXPECT_EQ(manifest_json({}), R"({"files":{}})");
}

// A digest is found in constant time by its exact text: the first file in walk order that has
// it, never one for a digest in upper case or cut short.
TEST(SiteWalk, FindsEachDigestsFirstFile) {
    const auto root = fs::temp_directory_path() / ("kelvo-find-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Each content occurs three times and in three folders: "5" is in files 5, 1005 and 2005,
    // which lie in d5, d4 and d3.
    for (int i = 0; i < 3000; ++i) {
        write_file(root / ("d" + std::to_string(i % 13)) / ("f" + std::to_string(i)),
                   std::to_string(i % 1000));
    }
    auto walked = walk_site_files(root);
    ASSERT_TRUE(walked);
    const auto& files = walked->files();
    ASSERT_EQ(files.size(), 3000u);
    std::map<std::string, std::size_t> first_of;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Unlike an assignment, emplace leaves an existing entry alone, so the lowest index for
        // each digest stays.
        first_of.emplace(digest_hex(files[i].sha), i);
    }
    ASSERT_EQ(first_of.size(), 1000u);
    for (const auto& [digest, index] : first_of) {
        EXPECT_EQ(walked->find(digest), index) << digest;
        std::string upper = digest;
        std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
        EXPECT_EQ(walked->find(upper), std::nullopt);
        // A digest has 64 hex digits; the first 63 must not count as a match.
        EXPECT_EQ(walked->find(digest.substr(0, 63)), std::nullopt);
    }
    // A well-formed digest that no file has, and then a text of the right length that is not hex:
    // both are simply not found.
    EXPECT_EQ(walked->find(sha256_hex("not there")), std::nullopt);
    EXPECT_EQ(walked->find(std::string(64, 'z')), std::nullopt);
    fs::remove_all(root);
}

}  // namespace
}  // namespace kelvo
