#include "removal/disk_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/temp_folder.h"
#include "stand_ins.h"
#include "support/process.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// A separator needs all 48 signs. The last case below has 47, and its text must stay one piece.
const std::string separator(48, '=');

struct InfoCase {
    const char* name;
    std::string info;
    std::optional<std::string> image;
};

// GoogleTest finds this by argument-dependent lookup and prints the name on a failure, in place of
// the raw bytes of the struct.
void PrintTo(const InfoCase& c, std::ostream* out) {
    *out << c.name;
}

class ImagePathInInfo : public testing::TestWithParam<InfoCase> {};

// The mount asked for is the same throughout, so the cases differ only in the listing.
TEST_P(ImagePathInInfo, TakesThePieceThatListsTheMount) {
    EXPECT_EQ(image_path_in_info(GetParam().info, "/Volumes/Kelvopost"), GetParam().image);
}

// In the first case the separators cut three pieces: the versions, Other.dmg with /Volumes/Other,
// and Kelvopost.dmg with the mount asked for. Only the third lists that mount, so its image-path
// is the answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImagePathInInfo,
    testing::Values(
        InfoCase{"second_of_two_images",
                 "framework       : 655.1\ndriver          : 655.1\n" + separator +
                     "\nimage-path      : "
                     "/Users/ann/Other.dmg\n/dev/disk3s1\tApple_HFS\t/Volumes/Other\n" +
                     separator +
                     "\nimage-path      : /Users/ann/Downloads/Kelvopost.dmg\nimage-alias     : "
                     "/Users/ann/Downloads/Kelvopost.dmg\n/dev/disk4\tGUID_partition_scheme\t\n"
                     "/dev/disk4s1\tApple_HFS\t/Volumes/Kelvopost\n",
                 "/Users/ann/Downloads/Kelvopost.dmg"},
        InfoCase{"carriage_returns_and_trailing_blanks",
                 separator + "\r\n  image-path\t:\t/Users/ann/K ilo.dmg  "
                             "\r\n/dev/disk4s1\tApple_HFS\t/Volumes/Kelvopost \t\r\n",
                 "/Users/ann/K ilo.dmg"},
        InfoCase{"colons_only",
                 separator + "\nimage-path:::/x.dmg\n/dev/disk2s1 /Volumes/Kelvopost\n", "/x.dmg"},
        InfoCase{"first_image_path_line_wins",
                 separator + "\nimage-path : /a.dmg\nimage-path : /b.dmg\n/Volumes/Kelvopost\n",
                 "/a.dmg"},
        InfoCase{"a_longer_volume_name_is_another_mount",
                 separator + "\nimage-path : /a.dmg\n/dev/disk2s1\t/Volumes/Kelvopost 1\n",
                 std::nullopt},
        InfoCase{"listing_piece_without_image_path_is_passed_over",
                 separator + "\n/dev/disk2s1\t/Volumes/Kelvopost\n" + separator +
                     "\nimage-path : /later.dmg\n/dev/disk5s1\t/Volumes/Kelvopost\n",
                 "/later.dmg"},
        InfoCase{"image_of_another_piece_is_not_taken",
                 separator + "\nimage-path : /other.dmg\n/Volumes/Other\n" + separator +
                     "\n/dev/disk5s1\t/Volumes/Kelvopost\n",
                 std::nullopt},
        InfoCase{"empty_value_names_no_file", separator + "\nimage-path :   \n/Volumes/Kelvopost\n",
                 std::nullopt},
        InfoCase{"no_output", "", std::nullopt},
        InfoCase{"forty_seven_signs_do_not_separate",
                 "image-path : /whole.dmg\n" + std::string(47, '=') + "\n/Volumes/Kelvopost\n",
                 "/whole.dmg"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindVolumeCopy, AnswersTheFirstVolumeHoldingTheBundleFolder) {
    TempFolder temp;
    fs::create_directories(temp / "A");
    fs::create_directories(temp / "B/Kelvopost.app");
    fs::create_directories(temp / "C/Kelvopost.app");
    // A plain file with the bundle's name: a bare existence check would accept A, but only a
    // folder counts.
    std::ofstream(temp / "A/Kelvopost.app") << "a file";
    fs::create_directories(temp / "real/Kelvopost.app");
    fs::create_directory_symlink(temp / "real", temp / "Linked");

    // C stands before B and both hold the bundle, so the answer C shows that the caller's order
    // decides, not the alphabet.
    const std::vector<fs::path> order = {temp / "Missing", temp / "A", temp / "C", temp / "B"};
    EXPECT_EQ(find_volume_copy("Kelvopost.app", order), temp / "C");
    EXPECT_EQ(find_volume_copy("Kelvopost.app", {temp / "A", temp / "Linked"}), temp / "Linked")
        << "links are followed";
    EXPECT_EQ(find_volume_copy("Kelvopost.app", {temp / "A"}), std::nullopt);

    auto listed = volume_entries(temp.path());
    ASSERT_TRUE(listed.has_value());
    // The five are A, B, C, real and Linked. The link counts as an entry of its own.
    EXPECT_EQ(listed->size(), 5u);
    EXPECT_FALSE(volume_entries(temp / "Missing").has_value());
}

TEST(DetachScript, IsTheFixedScriptForTheSystemsTool) {
    // The script takes the mount as $1, the image as $2 and the Trash folder as $3. The forced
    // detach runs only if the plain one fails, while the move comes after a semicolon and so does
    // not depend on either.
    EXPECT_EQ(detach_script("/usr/bin/hdiutil"),
              "sleep 2; /usr/bin/hdiutil detach \"$1\" -quiet || /usr/bin/hdiutil detach \"$1\" "
              "-force -quiet; [ -n \"$2\" ] && [ -f \"$2\" ] && /bin/mv \"$2\" \"$3/\"");
    // A quote inside the path closes the quoted string, is added as \' and opens it again. The 40
    // characters compared end just after the tool's path, at "det".
    EXPECT_EQ(detach_script("/tmp/it's here/hdiutil").substr(0, 40),
              "sleep 2; '/tmp/it'\\''s here/hdiutil' det");
}

// The script itself, run to its end with a stand-in hdiutil whose plain detach fails.
class DetachScriptRun : public testing::Test {
protected:
    TempFolder temp;

    void SetUp() override {
        test::write_script(
            temp / "bin/hdiutil",
            "printf '%s\\n' \"$*\" >> '" + (temp / "calls").string() + "'\n[ \"$3\" = -force ]\n");
        fs::create_directories(temp / "Trash/files");
    }

    // With sh -c, the first argument after the script becomes $0. The extra "sh" fills that place,
    // so that the mount arrives as $1, the image as $2 and the folder as $3.
    RunOutput run_script(const std::string& image) {
        auto ran = run_with_timeout(
            Command{.program = "/bin/sh",
                    .args = {"-c", detach_script(temp / "bin/hdiutil"), "sh", "/Volumes/Kelvopost",
                             image, (temp / "Trash/files").string()}},
            30);
        // ASSERT_TRUE would not compile here, since it returns without a value; the function hands
        // back an empty output instead.
        EXPECT_TRUE(ran.has_value() && ran->has_value());
        return ran && *ran ? **ran : RunOutput{};
    }
};

TEST_F(DetachScriptRun, DetachesByForceAndMovesTheImageIntoTheTrash) {
    std::ofstream(temp / "Kelvopost.dmg") << "image";
    run_script((temp / "Kelvopost.dmg").string());
    EXPECT_EQ(test::read_text(temp / "calls"),
              "detach /Volumes/Kelvopost -quiet\ndetach /Volumes/Kelvopost -force -quiet\n");
    EXPECT_FALSE(fs::exists(temp / "Kelvopost.dmg"));
    EXPECT_EQ(test::read_text(temp / "Trash/files/Kelvopost.dmg"), "image");
}

TEST_F(DetachScriptRun, WithoutAnImageOnlyDetaches) {
    // The image exists but is not named to the script, so finding it still in place shows that an
    // empty $2 stops the move.
    std::ofstream(temp / "Kelvopost.dmg") << "image";
    run_script("");
    EXPECT_EQ(test::read_text(temp / "calls"),
              "detach /Volumes/Kelvopost -quiet\ndetach /Volumes/Kelvopost -force -quiet\n");
    EXPECT_TRUE(fs::exists(temp / "Kelvopost.dmg"));
    EXPECT_TRUE(fs::is_empty(temp / "Trash/files"));
}

}  // namespace
}  // namespace kelvo
