/*
 * Checks the file helpers against real files, folders and pipes: reading and writing whole files,
 * reading up to a limit, random bytes, digests and private folders. Contents are chosen to show
 * lost, repeated or shortened data, and failures are compared in full, with the caller's code and
 * the system's text. The pipe tests need a second thread at the other end and a strict order of
 * closing and joining, or they would hang. Those that write to a closed pipe ignore SIGPIPE
 * meanwhile and then put the previous handler back, since it belongs to the whole process.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "fakes/temp_folder.h"
#include "support/text.h"

namespace kelvo {
namespace {

TEST(ReadFile, GivesTheWholeFileByteForByte) {
    test::TempFolder folder;
    std::string bytes(200'000, 'x');
    // The NUL near the start would cut the content short in any step that treated it as a C
    // string.
    bytes[7] = '\0';
    bytes.back() = '\xff';
    std::ofstream(folder / "data.bin", std::ios::binary) << bytes;
    EXPECT_EQ(read_file(folder / "data.bin", "write-failed"), Result<std::string>(bytes));

    // An empty file is a success with an empty string, not a failure.
    std::ofstream(folder / "empty", std::ios::binary).flush();
    EXPECT_EQ(read_file(folder / "empty", "write-failed"), Result<std::string>(""));
}

TEST(ReadFile, FailureCarriesTheCallersCodeAndTheSystemsText) {
    test::TempFolder folder;
    EXPECT_EQ(read_file(folder / "missing", "write-failed"),
              Result<std::string>(fail("write-failed", "No such file or directory (os error 2)")));
    EXPECT_EQ(read_file(folder.path(), "unreadable"),
              Result<std::string>(fail("unreadable", "Is a directory (os error 21)")));
}

// A pipe hands its bytes over in pieces; the reads go on to the end or the limit.
TEST(ReadToString, ReadsToTheEndOrTheLimitThroughShortReads) {
    std::string bytes(300'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The pattern repeats every 251 bytes, which does not divide the 1000-byte pieces of the
        // writer: one piece starts 247 places further in the pattern than the last, so a lost or
        // doubled piece shows.
        bytes[i] = static_cast<char>(i * 7 % 251);
    }
    struct Case {
        std::size_t limit;
        std::size_t size;
        std::size_t expected;
    };
    // The size is only a hint: 0 and 10 still give all 300,000 bytes. The limit does cut: 100,001
    // ends one byte into a piece, one more than the length changes nothing, and 0 gives an empty
    // string.
    const Case cases[] = {
        {std::string::npos, 0, bytes.size()},
        {std::string::npos, 10, bytes.size()},
        {100'001, 100'001, 100'001},
        {bytes.size() + 1, bytes.size() + 1, bytes.size()},
        {0, 0, 0},
    };
    // A writer cut off at the reader's limit must survive the SIGPIPE of its next write.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    for (const auto& c : cases) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        UniqueFd reading(ends[0]);
        // The thread owns the write end, which closes when the thread is done. That is what gives
        // the reader its end of file; a copy left open here would keep the unlimited reads
        // waiting.
        std::thread writer([&bytes, fd = UniqueFd(ends[1])] {
            for (std::size_t at = 0; at < bytes.size(); at += 1000) {
                if (!write_all(fd.get(), std::string_view(bytes).substr(at, 1000), "x")) {
                    break;
                }
            }
        });
        const auto read = read_to_string(reading.get(), c.limit, c.size);
        // Closed before the join: after a read that stopped at its limit the writer may be blocked
        // on a full pipe, and only losing its reader makes write_all fail and the loop end.
        reading = UniqueFd();
        writer.join();
        ASSERT_TRUE(read.has_value()) << c.limit;
        EXPECT_TRUE(*read == bytes.substr(0, c.expected)) << c.limit;
    }
    std::signal(SIGPIPE, previous);
    // Gives the bare errno value, not a problem with a code as read_file does.
    EXPECT_EQ(read_to_string(-1), (std::expected<std::string, int>(std::unexpected(EBADF))));
}

TEST(ReadUrandom, GivesExactlyTheCountAskedFor) {
    auto first = read_urandom(32, "no-random");
    auto second = read_urandom(32, "no-random");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 32u);
    // Two draws of 32 random bytes are equal with a chance of 1 in 2^256, so equality would mean
    // that the bytes are not fresh.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(read_urandom(0, "no-random"), Result<std::string>(""));
}

TEST(WriteFile, CreatesOrReplacesTheWholeFile) {
    test::TempFolder folder;
    std::string bytes(300'000, 'y');
    bytes[3] = '\0';
    ASSERT_EQ(write_file(folder / "out.bin", bytes, "write-failed"), Result<void>());
    EXPECT_EQ(read_file(folder / "out.bin", "write-failed"), Result<std::string>(bytes));
    // A shorter text leaves nothing of the longer one behind.
    ASSERT_EQ(write_file(folder / "out.bin", "ab", "write-failed"), Result<void>());
    EXPECT_EQ(read_file(folder / "out.bin", "write-failed"), Result<std::string>("ab"));
    ASSERT_EQ(write_file(folder / "out.bin", "", "write-failed"), Result<void>());
    EXPECT_EQ(read_file(folder / "out.bin", "write-failed"), Result<std::string>(""));
}

TEST(WriteFile, FailureCarriesTheCallersCodeAndTheSystemsText) {
    test::TempFolder folder;
    // The missing parent is not created; the write fails instead.
    EXPECT_EQ(write_file(folder / "missing/out", "x", "install-failed"),
              Result<void>(fail("install-failed", "No such file or directory (os error 2)")));
    EXPECT_EQ(write_file(folder.path(), "x", "write-failed"),
              Result<void>(fail("write-failed", "Is a directory (os error 21)")));
}

TEST(WriteAll, FillsAPipeThroughShortWritesAndReportsAClosedReader) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // More than a pipe holds at once, read on the other side while it is written.
    const std::string bytes(1 << 20, 'z');
    std::string received;
    std::thread reader([&] {
        char chunk[65536];
        // Ends when read returns 0, which happens only once the write end is closed. The main
        // thread therefore closes it before joining.
        for (ssize_t count; (count = ::read(ends[0], chunk, sizeof chunk)) > 0;) {
            received.append(chunk, static_cast<std::size_t>(count));
        }
    });
    // The text is 1,048,576 bytes, so without the reader thread this call would block as soon as
    // the pipe was full.
    EXPECT_EQ(write_all(ends[1], bytes, "write-failed"), Result<void>());
    ::close(ends[1]);
    reader.join();
    EXPECT_EQ(received, bytes);

    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    // The test process must survive the SIGPIPE that a write to a closed pipe raises.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(write_all(ends[1], "x", "github-sign-in-failed"),
              Result<void>(fail("github-sign-in-failed", "Broken pipe (os error 32)")));
    std::signal(SIGPIPE, previous);
    ::close(ends[1]);
}

TEST(Sha256File, DigestsTheBytesAsTheWholeTextDigestDoes) {
    test::TempFolder folder;
    // 3 << 20 is 3,145,728 bytes, enough to need many reads if the file is digested in pieces; the
    // result must still equal the digest of the text in one go.
    std::string large(3 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 13 % 256);
    }
    for (const std::string& bytes : {std::string(), std::string("abc"), large}) {
        const auto path = folder / "file";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(sha256_file(path, "install-failed"), Result<std::string>(sha256_hex(bytes)))
            << bytes.size() << " bytes";
    }
    EXPECT_EQ(
        sha256_file(folder / "absent", "install-failed"),
        Result<std::string>(fail("install-failed", "No such file or directory (os error 2)")));
}

// The folder's mode bits as the system keeps them.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // Keeps the permission and special bits and drops the file type. As lstat does not follow
    // links, a link would give its own mode.
    return info.st_mode & 07777;
}

TEST(MakePrivateFolder, MakesTheFolderAndItsMissingParentsTheUsersAlone) {
    test::TempFolder root;
    const auto folder = root / "share/com.example.app";
    const mode_t before = ::umask(0);  // the widest umask must not widen it
    // The result is kept so that the umask can be restored before the first ASSERT, which would
    // leave the test with the process still at 0.
    const int made = make_private_folder(folder);
    ::umask(before);
    ASSERT_EQ(made, 0);
    EXPECT_EQ(mode_of(root / "share"), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(make_private_folder(folder), 0) << "an existing folder is no failure";
}

TEST(MakePrivateFolder, TakesAccessFromOthersAndLeavesTheRest) {
    test::TempFolder root;
    struct Case {
        const char* name;
        mode_t given;
        unsigned expected;
    };
    // Each expected mode is the given one masked with 0700: 0770 becomes 0700, while 0500 stays
    // 0500, so the owner is not given a write bit that was missing.
    const Case cases[] = {
        {"open to all", 0755, 0700},
        {"group writable", 0770, 0700},
        {"owner reads only", 0500, 0500},
        {"already private", 0700, 0700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = root / c.name;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // Set with chmod because the mode passed to mkdir is cut by the umask: with 022, 0770
        // would arrive as 0750.
        ASSERT_EQ(::chmod(folder.c_str(), c.given), 0);
        EXPECT_EQ(make_private_folder(folder), 0);
        EXPECT_EQ(mode_of(folder), c.expected);
        ::chmod(folder.c_str(), 0700);
    }
}

TEST(MakePrivateFolder, LeavesALinkAndWhatItLeadsToAlone) {
    test::TempFolder root;
    const auto elsewhere = root / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
    std::filesystem::create_directory_symlink(elsewhere, root / "link");
    EXPECT_NE(make_private_folder(root / "link"), 0);
    // A plain chmod on the link would follow it and turn 0755 into 0700 here, so the mode of the
    // target is checked as well as the failure.
    EXPECT_EQ(mode_of(elsewhere), 0755u);
    std::ofstream(root / "file") << "x";
    EXPECT_NE(make_private_folder(root / "file"), 0);
}

}  // namespace
}  // namespace kelvo
