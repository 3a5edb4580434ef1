// delete_self in a separate process, installed in a temporary prefix with a temporary HOME, so
// that GIO meets a fresh environment and the bundle is found from the real executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fakes/temp_folder.h"
#include "stand_ins.h"
#include "support/process.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// The three variables without a value are removed from the child's environment, so the Trash falls
// back to .local/share below the given home and the tester's own settings play no part.
Result<std::optional<RunOutput>> run_probe(const fs::path& program, const fs::path& home) {
    return run_with_timeout(Command{.program = program,
                                    .env = {{"HOME", home.string()},
                                            {"XDG_DATA_HOME", std::nullopt},
                                            {"XDG_CACHE_HOME", std::nullopt},
                                            {"XDG_CONFIG_HOME", std::nullopt}}},
                            60);
}

TEST(InstalledDeleteSelf, TheBundleGoesToTheUsersTrashWithItsInfo) {
    test::TempFolder temp;
    const fs::path bundle = temp / "prefix/Kelvopost.app";
    test::make_bundle(bundle);
    // make_bundle has already put a placeholder program at this path, and without
    // overwrite_existing copy_file would report an error. The probe must sit in bin, because the
    // bundle is looked for from there.
    fs::copy_file(KELVO_REMOVAL_PROBE, bundle / "bin/kelvopost",
                  fs::copy_options::overwrite_existing);
    fs::create_directories(temp / "home");

    auto ran = run_probe(bundle / "bin/kelvopost", temp / "home");
    // Two layers have to hold a value before the output can be read: the result of the call and
    // the optional inside it.
    ASSERT_TRUE(ran.has_value() && ran->has_value());
    // The quotes are part of the expected text, as the probe prints its answer as a JSON string.
    EXPECT_EQ((*ran)->stdout_text, "\"trash\"\n") << (*ran)->stderr_text;
    EXPECT_FALSE(fs::exists(bundle));
    const fs::path trash = temp / "home/.local/share/Trash";
    EXPECT_TRUE(fs::exists(trash / "files/Kelvopost.app/bin/kelvopost"));
    EXPECT_TRUE(
        fs::exists(trash / "files/Kelvopost.app/share/applications/com.kelvopost.client.desktop"));
    const std::string info = test::read_text(trash / "info/Kelvopost.app.trashinfo");
    // Only the beginning is compared, since the date that follows changes with every run.
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + bundle.string() + "\nDeletionDate="))
        << info;

    // Run again from the Trash, as after a second delete_self: it stays, restorable.
    ran = run_probe(trash / "files/Kelvopost.app/bin/kelvopost", temp / "home");
    ASSERT_TRUE(ran.has_value() && ran->has_value());
    EXPECT_EQ((*ran)->stdout_text, "\"trash\"\n") << (*ran)->stderr_text;
    EXPECT_TRUE(fs::exists(trash / "files/Kelvopost.app/bin/kelvopost"));
    EXPECT_EQ(test::read_text(trash / "info/Kelvopost.app.trashinfo"), info);
    // One entry in each folder: the second run neither added a numbered copy such as "Kelvopost
    // 2.app" nor wrote another info file.
    EXPECT_EQ(std::distance(fs::directory_iterator(trash / "files"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(trash / "info"), fs::directory_iterator()), 1);
}

// The executable lies in build, not in bin, so site.app above it does not count as a bundle.
// Otherwise the project's sources would be moved to the Trash.
TEST(InstalledDeleteSelf, ABuildInsideAProjectNamedLikeABundleIsNoBundle) {
    test::TempFolder temp;
    const fs::path project = temp / "code/site.app";
    fs::create_directories(project / "build");
    std::ofstream(project / "index.html") << "<h1>site</h1>";
    fs::copy_file(KELVO_REMOVAL_PROBE, project / "build/kelvopost");
    fs::permissions(project / "build/kelvopost", fs::perms::owner_all);
    fs::create_directories(temp / "home");

    auto ran = run_probe(project / "build/kelvopost", temp / "home");
    ASSERT_TRUE(ran.has_value() && ran->has_value());
    EXPECT_EQ((*ran)->stdout_text, R"({"code":"dev","detail":"not running from a .app"})"
                                   "\n");
    EXPECT_EQ(test::read_text(project / "index.html"), "<h1>site</h1>");
    // The refusal comes before any work on the Trash, so not even an empty one is created in the
    // home.
    EXPECT_FALSE(fs::exists(temp / "home/.local/share/Trash"));
}

TEST(InstalledDeleteSelf, TheBuildFolderIsNoBundle) {
    test::TempFolder temp;
    // The probe runs where it was built, with the temporary folder itself as the home.
    auto ran = run_probe(KELVO_REMOVAL_PROBE, temp.path());
    ASSERT_TRUE(ran.has_value() && ran->has_value());
    EXPECT_EQ((*ran)->stdout_text, R"({"code":"dev","detail":"not running from a .app"})"
                                   "\n");
    EXPECT_FALSE(fs::exists(temp / ".local/share/Trash"));
}

}  // namespace
}  // namespace kelvo
