#include "support/files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/temp_folder.h"

namespace kelvo {
namespace {

TEST(ReadFile, GivesTheWholeFileByteForByte) {
    test::TempFolder folder;
    std::string bytes(200'000, 'x');
    bytes[7] = '\0';
    bytes.back() = '\xff';
    std::ofstream(folder / "data.bin", std::ios::binary) << bytes;
    EXPECT_EQ(read_file(folder / "data.bin", "write-failed"), Result<std::string>(bytes));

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

TEST(ReadUrandom, GivesExactlyTheCountAskedFor) {
    auto first = read_urandom(32, "no-random");
    auto second = read_urandom(32, "no-random");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 32u);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(read_urandom(0, "no-random"), Result<std::string>(""));
}

}  // namespace
}  // namespace kelvo
