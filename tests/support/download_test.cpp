/*
 * Runs download_verified and extract_archive against real sockets, files and tar, and checks both
 * the outcome and what is left on disk. DownloadTest fills an archive, takes its digest and serves
 * it from a local FakeServer beside routes that redirect, fail or break off; its tests then
 * compare the destination and the folder around it. ExtractTest packs or crafts tar files in a
 * temporary folder and unpacks them into a destination that the test has made first. In both
 * halves a failure is expected to carry the code "install-failed", and its detail is checked as
 * far as the wording is predictable.
 */
#include "support/download.h"

#include "fakes/crafted_tar.h"
#include "fakes/fake_server.h"
#include "fakes/temp_folder.h"
#include "support/process.h"
#include "support/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::FakeServer;
using test::TarMember;
using test::TempFolder;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Changes only the letters a to f, which is enough for a hex digest: 'c' becomes 'c' - 'a' + 'A' =
// 'C', while the digits stay as they are.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

class DownloadTest : public testing::Test {
protected:
    void SetUp() override {
        // The bytes run 0, 7, 14 and so on modulo 256. As 7 and 256 share no factor, each stretch
        // of 256 bytes holds every byte value once, including NUL and both line-ending characters,
        // so a step that treated the body as text would change the digest.
        for (int i = 0; i < 100000; ++i) {
            archive.push_back(static_cast<char>(i * 7 % 256));
        }
        // Taken once the archive is complete. The route below reads the archive when a request
        // arrives, so a test that changed it later would be served bytes that no longer match this
        // digest.
        digest = sha256_hex(archive);
        server.routes().Get("/tool.tar.gz",
                            [this](const httplib::Request&, httplib::Response& response) {
                                response.set_content(archive, "application/octet-stream");
                            });
        // Answers with a redirect instead of the bytes, so a download from here succeeds only if
        // the client follows it to the archive.
        server.routes().Get("/release", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/tool.tar.gz");
        });
        server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("Not Found", "text/plain");
        });
        server.routes().Get("/down", [](const httplib::Request&, httplib::Response& response) {
            response.status = 503;
        });
        server.routes().Get("/cut", [](const httplib::Request&, httplib::Response& response) {
            // Announces 5000 bytes, hands over the 7 of "partial" and returns false, which makes
            // httplib give up the transfer. The client has then seen a good status and some of the
            // body before the failure.
            response.set_content_provider(5000, "application/octet-stream",
                                          [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                              sink.write("partial", 7);
                                              return false;
                                          });
        });
        // Started last, so that no request can come in while routes are still being added.
        server.start();
    }

    std::string url(const std::string& path) const { return server.url() + path; }

    FakeServer server;
    TempFolder folder;
    std::string archive;
    std::string digest;
};

TEST_F(DownloadTest, WritesTheFileWhenTheDigestMatchesInAnyCase) {
    const std::string expected[] = {digest, upper(digest)};
    // The server's digest is lower case, so the second round passes only if the comparison ignores
    // case. Both rounds use the same path, and the older file is written anew each time.
    for (const auto& sha : expected) {
        const fs::path destination = folder / "tool.tar.gz";
        write_file(destination, std::string(300000, 'o'));  // an older, longer file is replaced

        auto done = download_verified(url("/release"), sha, destination);

        ASSERT_TRUE(done.has_value()) << to_string(done.error());
        EXPECT_EQ(read_file(destination), archive);
        // Counts the entries in the folder: 1 means that the destination is alone and no partial
        // file stayed beside it after success.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()),
                  1);
    }
}

TEST_F(DownloadTest, FailuresWriteNothing) {
    // A digest with a space behind it must count as a mismatch: the expected text is compared
    // untrimmed and appears in the message with its space.
    const std::string with_space = digest + " ";
    // Has the 64 characters of a SHA-256 in hex, so this case fails on the comparison and not on
    // the length.
    const std::string wrong = std::string(64, '0');
    struct Case {
        std::string url;
        std::string sha;
        std::string detail;
    };
    // Each detail begins with the address that was asked for. A mismatch then names both digests,
    // an HTTP error its status, and a broken body or a refused connection only the kind of
    // failure. The last case relies on nothing listening on port 1 of the local machine.
    const Case cases[] = {
        {url("/tool.tar.gz"), wrong,
         url("/tool.tar.gz") + ": expected SHA-256 " + wrong + ", got " + digest},
        {url("/tool.tar.gz"), with_space,
         url("/tool.tar.gz") + ": expected SHA-256 " + with_space + ", got " + digest},
        {url("/missing"), digest,
         url("/missing") + ": HTTP status client error (404 Not Found) for url (" +
             url("/missing") + ")"},
        {url("/down"), digest,
         url("/down") + ": HTTP status server error (503 Service Unavailable) for url (" +
             url("/down") + ")"},
        {url("/cut"), digest, url("/cut") + ": request or response body error"},
        {"http://127.0.0.1:1/gone", digest,
         "http://127.0.0.1:1/gone: error sending request for url (http://127.0.0.1:1/gone)"},
    };
    for (const auto& c : cases) {
        // One path serves all the cases, because each has to leave the folder empty for the next;
        // a leftover would show up in the checks of the case that made it.
        const fs::path destination = folder / "download";
        auto done = download_verified(c.url, c.sha, destination);
        ASSERT_FALSE(done.has_value()) << c.url;
        EXPECT_EQ(done.error(), make_problem("install-failed", c.detail));
        EXPECT_FALSE(fs::exists(destination)) << c.url;
        EXPECT_TRUE(fs::is_empty(folder.path())) << c.url << ": no partial file is left";
    }
}

// Holds a download in mid-body to look at the folder while it runs. The server gives 300,000 bytes
// and stalls, the download waits on another thread, and this thread watches for the partial file.
// Stopping the server then breaks the transfer, which must end as a failure and clear the partial
// file away.
TEST(Download, TheBodyGoesToAPartialFileAsItArrives) {
    const std::string first_part(300'000, 'a');
    FakeServer server;
    server.serve_stalled_body("/big.tar.gz", first_part, 100u << 20);
    server.start();
    TempFolder folder;
    const fs::path destination = folder / "big.tar.gz";
    auto done = std::async(std::launch::async, [&] {
        return download_verified(server.url() + "/big.tar.gz", std::string(64, '0'), destination);
    });
    // Only the partial file beside the destination holds the unchecked bytes.
    bool written = false;
    // Looks up to 1000 times with 20 ms between, so it gives up after roughly 20 seconds. The
    // partial file must equal the whole first part, which shows that bytes reach the disk while
    // the body is still incomplete.
    for (int tries = 0; tries < 1000 && !written; ++tries) {
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            written =
                written || (entry.path().filename().string().starts_with("big.tar.gz.partial-") &&
                            read_file(entry.path()) == first_part);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Must not be an ASSERT: returning here would destroy the future first, and the future of
    // std::async waits for its task, which is still held by the stalled server.
    EXPECT_TRUE(written);
    EXPECT_FALSE(fs::exists(destination));
    // Has to come before done.get(), which would otherwise wait on a body that does not go on.
    server.stop();
    auto result = done.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "install-failed");
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

// The parent folder is missing and is not made on the way. Unlike the failures of the transfer,
// this detail is the system's text alone, without the address in front.
TEST_F(DownloadTest, AFileThatCannotBeWrittenGivesTheSystemsText) {
    auto done = download_verified(url("/tool.tar.gz"), digest, folder / "no-folder" / "tool");
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(),
              make_problem("install-failed", "No such file or directory (os error 2)"));
}

class ExtractTest : public testing::Test {
protected:
    // gh.tar.gz holding gh/bin/gh, an executable script.
    fs::path make_archive() {
        const fs::path source = folder / "source";
        fs::create_directories(source / "gh" / "bin");
        write_file(source / "gh" / "bin" / "gh", "#!/bin/sh\necho gh\n");
        ::chmod((source / "gh" / "bin" / "gh").c_str(), 0755);
        const fs::path archive = folder / "gh.tar.gz";
        // With -C the member names start at "gh/" and not at the temporary path. The result is
        // checked with EXPECT because a fatal gtest assertion can only stand in a function that
        // returns void.
        auto packed =
            run_checked(Command{.program = "/usr/bin/tar",
                                .args = {"-czf", archive.string(), "-C", source.string(), "gh"}},
                        30, "test");
        EXPECT_TRUE(packed.has_value()) << to_string(packed.error());
        return archive;
    }

    TempFolder folder;
};

TEST_F(ExtractTest, UnpacksAGzippedTarIntoTheFolder) {
    const fs::path archive = make_archive();
    const fs::path destination = folder / "out";
    fs::create_directory(destination);

    auto done = extract_archive(archive, destination);

    ASSERT_TRUE(done.has_value()) << to_string(done.error());
    EXPECT_EQ(read_file(destination / "gh" / "bin" / "gh"), "#!/bin/sh\necho gh\n");
    // Masks out the one bit of interest, so the check does not depend on what the umask did to the
    // others.
    EXPECT_EQ(fs::status(destination / "gh" / "bin" / "gh").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
}

TEST_F(ExtractTest, AnArchiveTarCannotReadGivesTarsMessage) {
    const fs::path archive = folder / "broken.tar.gz";
    write_file(archive, "this is not an archive\n");
    const fs::path destination = folder / "out";
    fs::create_directory(destination);
    struct Case {
        fs::path archive;
        fs::path destination;
        std::string says;
    };
    // Each case spoils one thing: the archive's content, its presence, or the destination. The
    // last one uses a sound archive, so only the missing folder can be the cause; it also shows
    // that extract_archive does not make the destination itself.
    const Case cases[] = {
        {archive, destination, "This does not look like a tar archive"},
        {folder / "absent.tar.gz", destination, "Cannot open: No such file or directory"},
        {make_archive(), folder / "no-such-folder", "no-such-folder: Cannot"},
    };
    for (const auto& c : cases) {
        auto done = extract_archive(c.archive, c.destination);
        ASSERT_FALSE(done.has_value()) << c.says;
        EXPECT_EQ(done.error().code, "install-failed");
        ASSERT_TRUE(done.error().detail.has_value());
        // Searches for a part of the message, since tar puts text of its own around it.
        EXPECT_NE(done.error().detail->find(c.says), std::string::npos) << *done.error().detail;
        // Trimming must change nothing, so the line break that ends tar's output may not reach the
        // detail.
        EXPECT_EQ(*done.error().detail, trim_unicode(*done.error().detail));
    }
    EXPECT_TRUE(fs::is_empty(destination));
}

// Run as root, tar would otherwise hand the archive's owners and set-id bits on.
TEST_F(ExtractTest, KeepsNeitherTheArchivesOwnersNorSetIdBits) {
    const fs::path archive = folder / "hostile.tar";
    // Mode 03777 is set-group-id and sticky on top of 0777, and 06755 is set-user-id and
    // set-group-id on top of 0755. The checks below mask with 07000, which covers all three
    // special bits.
    write_file(
        archive,
        test::crafted_tar({
            {.name = "tool/",
             .type = TarMember::Type::folder,
             .mode = 03777,
             .uid = 4321,
             .gid = 4321},
            {.name = "tool/run", .mode = 06755, .uid = 4321, .gid = 4321, .content = "#!/bin/sh\n"},
        }));
    const fs::path destination = folder / "out";
    fs::create_directory(destination);

    auto done = extract_archive(archive, destination);

    ASSERT_TRUE(done.has_value()) << to_string(done.error());
    for (const char* name : {"tool", "tool/run"}) {
        struct stat info {};
        ASSERT_EQ(::lstat((destination / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_uid, ::geteuid()) << name;
        EXPECT_EQ(info.st_gid, ::getegid()) << name;
        EXPECT_EQ(info.st_mode & 07000, 0u) << name;
    }
    EXPECT_EQ(fs::status(destination / "tool/run").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
}

// Anything but files, folders and links is refused and not left behind, whoever runs it (as
// root tar would make the device nodes; otherwise it fails on them itself).
TEST_F(ExtractTest, SpecialFilesAreRefusedAndNotKept) {
    const TarMember readme{.name = "tool/README", .content = "hi\n"};
    const struct {
        const char* name;
        TarMember special;
        // Empty where the wording depends on who runs the test; then only the code is compared.
        std::optional<std::string> detail;
    } cases[] = {
        {"fifo",
         {.name = "tool/pipe", .type = TarMember::Type::fifo},
         "tool/pipe: not a regular file, folder or link"},
        {"character device",
         {.name = "tool/null", .type = TarMember::Type::char_device, .major = 1, .minor = 3},
         std::nullopt},
        {"block device",
         {.name = "tool/disk", .type = TarMember::Type::block_device, .major = 7, .minor = 0},
         std::nullopt},
    };
    for (const auto& c : cases) {
        const fs::path archive = folder / (std::string(c.name) + ".tar");
        // The ordinary file comes first, so tar can already have unpacked something when it
        // reaches the special one.
        write_file(archive, test::crafted_tar({readme, c.special}));
        const fs::path destination = folder / c.name;
        fs::create_directory(destination);

        auto done = extract_archive(archive, destination);

        ASSERT_FALSE(done.has_value()) << c.name;
        EXPECT_EQ(done.error().code, "install-failed") << c.name;
        if (c.detail) {
            EXPECT_EQ(done.error().detail, c.detail) << c.name;
        }
        // The README may stay or go, and an empty folder passes too. symlink_status looks at the
        // entry itself, so a link would also fail the check.
        for (const auto& entry : fs::recursive_directory_iterator(destination)) {
            const auto type = entry.symlink_status().type();
            EXPECT_TRUE(type == fs::file_type::regular || type == fs::file_type::directory)
                << c.name << ": " << entry.path();
        }
    }
}

}  // namespace
}  // namespace kelvo
