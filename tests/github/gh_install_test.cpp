/*
 * Calls ensure_gh against a fake GitHub and checks what it returns and what it leaves on disk. The
 * usual path is to serve an archive, put its SHA-256 in the settings, install into the data
 * folder, then look at the program's path or the problem. The download count tells a real install
 * from a program found in place. Crafted archives get their digest once their bytes are final, so
 * that the install gets past the digest check to the step under test. The last two tests overlap
 * installs, first as threads of one process, then as separate processes.
 */
#include "github/gh_install.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <vector>

#include "fakes/crafted_tar.h"
#include "github_fixture.h"
#include "support/process.h"
#include "support/text.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

using GhInstallTest = GitHubFixture;

TEST_F(GhInstallTest, InstallsOnceVerifiedAndExecutable) {
    serve_gh_release();

    auto program = ensure_gh(settings, data);
    ASSERT_TRUE(program) << to_string(program.error());
    EXPECT_EQ(*program, own_gh());
    struct stat status {};
    ASSERT_EQ(::stat(program->c_str(), &status), 0);
    // The mask keeps the set-user, set-group and sticky bits as well as the permissions, so none
    // of those may be set either.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::exists(data / "tools/gh" / settings.gh_archive_name()))
        << "archive left behind";
    EXPECT_EQ(github.download_count(release_path()), 1);

    // What was installed is the program the rest of the application runs.
    give_token(own_config(), "own-token", {.login = "octo"});
    EXPECT_EQ(gh_token(*program, own_config(), settings.github_host, 5), "own-token");

    // The second call must find the program in place: same path, and the count stays at 1.
    auto again = ensure_gh(settings, data);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, own_gh());
    EXPECT_EQ(github.download_count(release_path()), 1);
}

TEST_F(GhInstallTest, PresentProgramIsTakenAsItIs) {
    fs::create_directories(own_gh().parent_path());
    // Plain text without an execute bit is enough: a file that is present is neither checked nor
    // replaced. The empty request list shows that GitHub wasn't even asked.
    std::ofstream(own_gh()) << "not even a program";

    auto program = ensure_gh(settings, data);
    ASSERT_TRUE(program);
    EXPECT_EQ(*program, own_gh());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(GhInstallTest, DigestMismatchInstallsNothing) {
    serve_gh_release();
    const std::string expected(64, 'a');
    // Set after serve_gh_release, which writes the real digest to the same setting. Sixty-four hex
    // digits have the form of a SHA-256, so it is the comparison that fails.
    settings.gh_sha256 = expected;

    auto program = ensure_gh(settings, data);
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error().code, "install-failed");
    const std::string& detail = *program.error().detail;
    // The message is checked only up to "got", as what follows depends on the bytes of the archive
    // served.
    EXPECT_TRUE(detail.starts_with(settings.gh_download_url() + ": expected SHA-256 " + expected +
                                   ", got "))
        << detail;
    EXPECT_FALSE(fs::exists(own_gh()));
    EXPECT_FALSE(fs::exists(data / "tools/gh" / settings.gh_archive_name()));
}

TEST_F(GhInstallTest, DirectoryOrBrokenLinkCountsAsMissing) {
    serve_gh_release();
    fs::create_directories(own_gh().parent_path());
    // The link's target doesn't exist, so a check that follows links finds nothing, though the
    // name is taken and the install has to replace it.
    fs::create_symlink(root() / "nowhere", own_gh());

    auto program = ensure_gh(settings, data);
    ASSERT_TRUE(program) << to_string(program.error());
    EXPECT_TRUE(fs::is_regular_file(own_gh()));
    EXPECT_EQ(github.download_count(release_path()), 1);

    // A directory where the program belongs: the install is attempted all the same.
    fs::remove(own_gh());
    // Creating a folder inside makes the program's own path a directory, and one that isn't empty.
    fs::create_directories(own_gh() / "inside");
    // Whether this install succeeds is left open. The count going from 1 to 2 is what shows the
    // attempt.
    ignore_failure(ensure_gh(settings, data));
    EXPECT_EQ(github.download_count(release_path()), 2);
}

TEST_F(GhInstallTest, ArchiveWithoutTheProgramIsReportedMissing) {
    // The archive is sound and its digest matches, but gh lies under libexec, so the failure comes
    // from looking for the program after unpacking.
    std::string archive =
        fake_gh_release(settings.gh_folder_name(), root() / "scratch", "libexec/gh");
    settings.gh_sha256 = sha256_hex(archive);
    github.add_download(release_path(), archive);

    auto program = ensure_gh(settings, data);
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error(), make_problem("install-failed", own_gh().string() + " missing"));
}

// The mode change must land on the unpacked program, never on what a link there leads to.
TEST_F(GhInstallTest, ProgramThatIsALinkIsRefusedAndItsTargetLeftAlone) {
    const fs::path outside = root() / "outside-file";
    std::ofstream(outside) << "not ours";
    // A mode that differs from the 0755 of an installed program, so a change made through the link
    // would show below.
    fs::permissions(outside, fs::perms(0600), fs::perm_options::replace);
    const std::string folder = settings.gh_folder_name();
    const std::string archive = crafted_tar({
        {.name = folder + "/", .type = TarMember::Type::folder, .mode = 0755},
        {.name = folder + "/bin/", .type = TarMember::Type::folder, .mode = 0755},
        {.name = folder + "/bin/gh", .type = TarMember::Type::link, .target = outside.string()},
    });
    settings.gh_sha256 = sha256_hex(archive);
    github.add_download(release_path(), archive);

    auto program = ensure_gh(settings, data);
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error(), make_problem("install-failed", own_gh().string() + " missing"));
    // The status call follows links, but this path is the target itself, so it reads the file a
    // stray mode change would have hit.
    EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0600));
    // Left in place, the link would pass the next call's check for a program.
    std::error_code error;
    // The overload with an error code doesn't throw when nothing is at the path, which is a good
    // outcome here.
    EXPECT_FALSE(fs::is_symlink(own_gh(), error));
}

// An unpack cut short (here by an archive that ends inside a file; a deadline or a stopped task
// ends tar the same way) must leave no program that the next call would take for installed.
TEST_F(GhInstallTest, AnUnpackCutShortLeavesNoProgram) {
    const std::string folder = settings.gh_folder_name();
    // The program comes before the big manual page, so tar has already written it in full when the
    // archive breaks off. The page is 1 MiB and the cut takes 512 KiB off the end, which lands
    // inside the page.
    std::string archive = crafted_tar({
        {.name = folder + "/", .type = TarMember::Type::folder, .mode = 0755},
        {.name = folder + "/bin/", .type = TarMember::Type::folder, .mode = 0755},
        {.name = folder + "/bin/gh", .mode = 0755, .content = "#!/bin/sh\necho gh\n"},
        {.name = folder + "/share/man/gh.1", .content = std::string(1 << 20, 'm')},
    });
    archive.resize(archive.size() - (1 << 19));
    // Taken after the cut, so the digest matches and it is the unpacking that fails.
    settings.gh_sha256 = sha256_hex(archive);
    github.add_download(release_path(), archive);

    auto first = ensure_gh(settings, data);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code, "install-failed");
    // symlink_status doesn't follow links, so a broken link left here would also count as
    // something left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(own_gh())));
    EXPECT_TRUE(fs::is_empty(data / "tools/gh")) << "neither the archive nor a part of it stays";

    auto second = ensure_gh(settings, data);
    ASSERT_FALSE(second);
    EXPECT_EQ(github.download_count(release_path()), 2) << "the next call installs again";
}

// What an install killed while unpacking left, and an earlier broken release folder, give way
// to the next install.
TEST_F(GhInstallTest, LeftoversOfEarlierInstallsGiveWay) {
    serve_gh_release();
    const fs::path scratch = data / "tools/gh/.unpacking-Ab12Cd";
    fs::create_directories(scratch / settings.gh_folder_name() / "bin");
    std::ofstream(scratch / settings.gh_folder_name() / "bin/gh") << "half a program";
    // Two levels above the program is the release folder. It gets a stale file but no bin/gh, so
    // the next call still sees gh as missing. The file must be gone afterwards: the folder is
    // replaced, not unpacked over.
    fs::create_directories(own_gh().parent_path().parent_path() / "share");
    std::ofstream(own_gh().parent_path().parent_path() / "share/stale") << "x";

    auto program = ensure_gh(settings, data);
    ASSERT_TRUE(program) << to_string(program.error());
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_FALSE(fs::exists(own_gh().parent_path().parent_path() / "share/stale"));
    give_token(own_config(), "own-token", {.login = "octo"});
    EXPECT_EQ(gh_token(*program, own_config(), settings.github_host, 5), "own-token");
}

TEST_F(GhInstallTest, MissingReleaseFailsTheInstall) {
    // No release is served, so the download itself fails. The detail must open with the URL,
    // whatever reason follows.
    auto program = ensure_gh(settings, data);
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error().code, "install-failed");
    EXPECT_TRUE(program.error().detail->starts_with(settings.gh_download_url() + ": "))
        << *program.error().detail;
}

TEST_F(GhInstallTest, OverlappingInstallsDownloadOnce) {
    serve_gh_release();
    // Each slot starts as a "not-run" problem, so a thread that stored nothing would show up as a
    // failure.
    std::vector<Result<fs::path>> results(4, fail("not-run"));
    std::vector<std::thread> threads;
    for (auto& result : results) {
        // Each thread writes to its own element and the vector doesn't grow meanwhile, so the
        // results need no lock. They are read only after the joins.
        threads.emplace_back([&] { result = ensure_gh(settings, data); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        ASSERT_TRUE(result) << to_string(result.error());
        EXPECT_EQ(*result, own_gh());
    }
    EXPECT_EQ(github.download_count(release_path()), 1);
}

// Two running copies of the program installing gh at once, each in a process of its own: both
// end with a working gh. The fake GitHub holds each download until both copies have asked for
// one, or two seconds have passed, so that unpacks that would overlap do overlap.
TEST_F(GhInstallTest, TwoCopiesOfTheProgramInstallingAtOnceBothGetAWorkingGh) {
    serve_gh_release();
    // One copy alone is expected to ask for the archive, so each round's download is held for the
    // full two seconds, time enough for the other copy to arrive.
    github.gather_downloads(2, std::chrono::seconds(2));
    constexpr int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        // A fresh data folder for each round, or the later rounds would find gh installed and race
        // over nothing.
        const fs::path copies_data = root() / ("copies-" + std::to_string(round));
        fs::create_directories(copies_data);
        const Command installer{
            .program = KELVO_GH_INSTALLER,
            .args = {copies_data.string(), settings.github_web, settings.gh_sha256}};
        std::vector<Result<std::optional<RunOutput>>> runs(2, fail("not-run"));
        {
            // A jthread joins when destroyed, so leaving this block waits for both copies before
            // their results are read.
            std::vector<std::jthread> copies;
            for (auto& run : runs) {
                copies.emplace_back([&] { run = run_with_timeout(installer, 120); });
            }
        }
        const fs::path program = gh_path(settings, copies_data);
        for (const auto& run : runs) {
            ASSERT_TRUE(run) << to_string(run.error());
            // An error means the command couldn't be run, an empty value that the time limit ended
            // it, and only then is there an exit to judge.
            ASSERT_TRUE(run->has_value()) << "an install took two minutes";
            EXPECT_TRUE((*run)->success) << (*run)->stderr_text;
            EXPECT_EQ((*run)->stdout_text, program.string() + "\n");
        }
        give_token(copies_data / "github", "copies-token", {.login = "octo"});
        EXPECT_EQ(gh_token(program, copies_data / "github", settings.github_host, 5),
                  "copies-token");
        // One download a round across both processes: 1, 2 and 3 in all after rounds 0, 1 and 2.
        EXPECT_EQ(github.download_count(release_path()), round + 1)
            << "the copy that waited found the program in place";
    }
}

}  // namespace
}  // namespace kelvo::test
