/*
 * Follows delete_self from finding the bundle to each of its answers. An installed bundle is
 * offered to the desktop's Trash, then renamed into the Trash folder, then given to a command-line
 * tool, and a later way is tried only when the earlier one fails. A bundle on a mounted volume is
 * not moved; its mount, and the image if still needed, are recorded for the clean-up at exit. The
 * tests choose the path by switching parts of StandInSystem off, and then check the answer, the
 * records and the disk.
 */
#include "removal/self_removal.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "fakes/scoped_env.h"
#include "fakes/temp_folder.h"
#include "removal/bundle_trash.h"
#include "stand_ins.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::StandInSystem;
using test::TempFolder;

// An empty bundle means that the executable belongs to none, which delete_self answers with "dev".
struct BundleCase {
    const char* name;
    const char* executable;
    std::optional<std::string> bundle;
};

void PrintTo(const BundleCase& c, std::ostream* out) {
    *out << c.name;
}

class FindBundle : public testing::TestWithParam<BundleCase> {};

TEST_P(FindBundle, WalksUpToTheFirstAppFolder) {
    const auto& c = GetParam();
    const auto found = find_bundle(c.executable);
    // The found path is turned into text so that it compares with the expected optional, an empty
    // one included.
    EXPECT_EQ(found ? std::optional(found->string()) : std::nullopt, c.bundle);
}

// The executable must lie directly in a bin folder whose parent is named something.app. For
// /a/Outer.app/b/Inner.app/bin/k that parent is Inner.app, so the outer folder is never
// considered; in /a/site.app/bin/debug/kelvopost the folder is debug, so there is no bundle. The
// name needs a part before the ending, which .app alone lacks.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindBundle,
    testing::Values(
        BundleCase{"installed", "/opt/k/Kelvopost.app/bin/kelvopost", "/opt/k/Kelvopost.app"},
        BundleCase{"innermost", "/a/Outer.app/b/Inner.app/bin/k", "/a/Outer.app/b/Inner.app"},
        BundleCase{"several_dots", "/a/my.site.app/bin/k", "/a/my.site.app"},
        BundleCase{"build_folder", "/work/build/kelvopost", std::nullopt},
        // A project whose name ends in .app, with a development build inside: its sources must
        // never go to the Trash.
        BundleCase{"build_in_an_app_folder", "/home/ann/code/site.app/build/kelvopost",
                   std::nullopt},
        BundleCase{"deeper_in_an_app_folder", "/a/site.app/bin/debug/kelvopost", std::nullopt},
        BundleCase{"beside_bin", "/a/Kelvopost.app/kelvopost", std::nullopt},
        BundleCase{"path_itself", "/opt/Tool.app", std::nullopt},
        BundleCase{"only_a_leading_dot", "/a/.app/bin/k", std::nullopt},
        BundleCase{"case_matters", "/a/Kelvopost.APP/bin/k", std::nullopt},
        BundleCase{"app_not_last", "/a/Kelvopost.app.old/bin/k", std::nullopt},
        BundleCase{"trailing_dot", "/a/Kelvopost.app./bin/k", std::nullopt},
        BundleCase{"relative", "Kelvopost.app/bin/k", "Kelvopost.app"},
        BundleCase{"bin_at_the_root", "/bin/kelvopost", std::nullopt},
        BundleCase{"root", "/", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Each test gets its own folders and empty records. XDG_DATA_HOME decides where the Trash lies, so
// trash() has to match the value set here.
class DeleteSelf : public testing::Test {
protected:
    TempFolder temp;
    StandInSystem stand_ins{temp.path()};
    RemovalRecords records;
    ScopedEnv env;

    void SetUp() override {
        env.set("HOME", (temp / "home").string());
        env.set("XDG_DATA_HOME", (temp / "data").string());
    }

    fs::path trash() const { return temp / "data/Trash"; }

    Result<std::string> run() { return delete_self(records, stand_ins.system()); }
};

TEST_F(DeleteSelf, OutsideABundleAnswersDev) {
    // Three ways of having no bundle: the executable is unknown, lies in an ordinary build folder,
    // or lies in a folder that merely contains .app in its name.
    for (const auto& executable : std::vector<std::optional<fs::path>>{
             std::nullopt, temp / "build/kelvopost", temp / "Kelvopost.app.d/kelvopost"}) {
        stand_ins.executable = executable;
        EXPECT_EQ(run(), Result<std::string>(fail("dev", "not running from a .app")));
    }
    EXPECT_FALSE(records.self_delete_requested());
    EXPECT_TRUE(stand_ins.trashed().empty());
}

TEST_F(DeleteSelf, AnInstalledBundleGoesToTheDesktopsTrash) {
    stand_ins.executable = test::make_bundle(temp / "prefix/Kelvopost.app");
    EXPECT_EQ(run(), Result<std::string>("trash"));
    EXPECT_EQ(stand_ins.trashed(), std::vector<fs::path>{temp / "prefix/Kelvopost.app"});
    EXPECT_TRUE(records.self_delete_requested());
    // A trashed bundle leaves no image behind, so the clean-up at exit has folders to remove but
    // nothing to detach.
    EXPECT_FALSE(records.take_pending_image_cleanup().has_value());
}

TEST_F(DeleteSelf, WhenTheTrashRefusesTheBundleIsRenamedUnderTheFirstFreeName) {
    stand_ins.trash_works = false;
    const fs::path bundle = temp / "prefix/Kelvopost.app";
    stand_ins.executable = test::make_bundle(bundle);
    // The first two candidate names are taken, so the search has to reach "Kelvopost 3.app".
    // Renaming onto an existing name instead could harm something trashed earlier.
    fs::create_directories(trash() / "files/Kelvopost.app");
    fs::create_directories(trash() / "files/Kelvopost 2.app");

    const auto before = std::time(nullptr);
    EXPECT_EQ(run(), Result<std::string>("trash"));
    EXPECT_TRUE(records.self_delete_requested());
    EXPECT_FALSE(fs::exists(bundle));
    EXPECT_EQ(test::read_text(trash() / "files/Kelvopost 3.app/bin/kelvopost"), "program");

    // The info file has to carry the same number as the folder, because a Trash pairs the two by
    // name when it restores an entry.
    const std::string info = test::read_text(trash() / "info/Kelvopost 3.app.trashinfo");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(
        info, parts,
        std::regex(
            "\\[Trash "
            "Info\\]\nPath=(.*)\nDeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\n")))
        << info;
    EXPECT_EQ(parts[1], bundle.string());
    std::tm when{};
    ASSERT_NE(strptime(parts[2].str().c_str(), "%Y-%m-%dT%H:%M:%S", &when), nullptr);
    // Lets mktime work out whether daylight saving time applies. With the zero from the
    // initialiser, the result would be an hour off in summer in many zones.
    when.tm_isdst = -1;
    // The date carries no zone and is read back as local time. A date written in UTC would miss
    // the five seconds wherever the local offset is not zero.
    EXPECT_LE(std::abs(std::difftime(std::mktime(&when), before)), 5.0) << "local time";
}

TEST_F(DeleteSelf, ANameReservedByAnInfoFileOrTakenByABrokenLinkIsNotFree) {
    stand_ins.trash_works = false;
    stand_ins.executable = test::make_bundle(temp / "prefix/Kelvopost.app");
    fs::create_directories(trash() / "info");
    fs::create_directories(trash() / "files");
    // An info file with no folder beside it is enough to reserve the name. Using the name anyway
    // would overwrite the record of another entry.
    std::ofstream(trash() / "info/Kelvopost.app.trashinfo") << "[Trash Info]\n";
    // The target does not exist, so a check that follows links would call the name free. The link
    // itself occupies it, and both it and the reserved info file must be unchanged afterwards.
    fs::create_symlink(temp / "nowhere", trash() / "files/Kelvopost 2.app");

    EXPECT_EQ(run(), Result<std::string>("trash"));
    EXPECT_TRUE(fs::exists(trash() / "files/Kelvopost 3.app/bin/kelvopost"));
    EXPECT_EQ(test::read_text(trash() / "info/Kelvopost.app.trashinfo"), "[Trash Info]\n");
    EXPECT_TRUE(fs::is_symlink(trash() / "files/Kelvopost 2.app"));
    EXPECT_FALSE(fs::exists(trash() / "files/Kelvopost.app"));
}

TEST_F(DeleteSelf, TheRenameKeepsAnUnusualBundleNameFirst) {
    stand_ins.trash_works = false;
    stand_ins.executable = test::make_bundle(temp / "prefix/Kelvopost Beta.app");
    EXPECT_EQ(run(), Result<std::string>("trash"));
    EXPECT_TRUE(fs::exists(trash() / "files/Kelvopost Beta.app/bin/kelvopost"));
    // The fixture has not created the Trash here, so these three folders come from the code under
    // test, and only their owner may have any rights on them.
    for (const auto& folder : {trash(), trash() / "files", trash() / "info"}) {
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all)
            << "a Trash made here is private";
    }
    // The path in the info file is percent-encoded, so the space in the name must appear as %20.
    EXPECT_NE(test::read_text(trash() / "info/Kelvopost Beta.app.trashinfo")
                  .find("/Kelvopost%20Beta.app\n"),
              std::string::npos);

    // The name "Kelvopost Beta.app" is now taken by the first run. The next candidate is
    // "Kelvopost 2.app", not a numbered form of the unusual name.
    stand_ins.executable = test::make_bundle(temp / "other/Kelvopost Beta.app");
    EXPECT_EQ(run(), Result<std::string>("trash"));
    EXPECT_TRUE(fs::exists(trash() / "files/Kelvopost 2.app/bin/kelvopost"))
        << "from the second candidate on, the product's name";
}

// A bundle in a Trash was trashed before: a second delete_self, or a start from the Trash,
// answers as trashed and moves nothing, so its info file still restores it.
TEST_F(DeleteSelf, ABundleAlreadyInATrashStaysThere) {
    // Four places count as a Trash: directly in the files folder of the home's Trash, deeper below
    // it, and the two forms used on other disks, .Trash-1000 and .Trash/1000, where 1000 is a
    // user's number.
    for (const fs::path& bundle :
         {trash() / "files/Kelvopost.app", trash() / "files/Apps/Kelvopost.app",
          temp / "disk/.Trash-1000/files/Kelvopost.app",
          temp / "disk/.Trash/1000/files/Kelvopost.app"}) {
        SCOPED_TRACE(bundle);
        // New records for each bundle, so that the request seen below comes from this call and not
        // from the one before.
        RemovalRecords fresh;
        stand_ins.executable = test::make_bundle(bundle);
        EXPECT_EQ(delete_self(fresh, stand_ins.system()), Result<std::string>("trash"));
        EXPECT_TRUE(fresh.self_delete_requested()) << "the folders still go at the exit";
        EXPECT_TRUE(fs::exists(bundle / "bin/kelvopost"));
    }
    // The desktop's Trash is willing to work in this test, so an empty list means that it was
    // never asked.
    EXPECT_TRUE(stand_ins.trashed().empty());
    EXPECT_FALSE(fs::exists(trash() / "files/Kelvopost 2.app"));
}

TEST_F(DeleteSelf, AFolderCalledFilesOutsideATrashIsNoTrash) {
    stand_ins.trash_works = false;
    // Trashy begins like Trash and has a files folder, but the whole name has to match. The bundle
    // is therefore treated as installed and moved.
    const fs::path bundle = temp / "Trashy/files/Kelvopost.app";
    stand_ins.executable = test::make_bundle(bundle);
    EXPECT_EQ(run(), Result<std::string>("trash"));
    EXPECT_FALSE(fs::exists(bundle));
    EXPECT_TRUE(fs::exists(trash() / "files/Kelvopost.app/bin/kelvopost"));
}

// When GIO and the rename both fail, the trash tool gets its turn: here the Trash is a file, so
// nothing can be renamed into it.
class TrashToolFallback : public DeleteSelf {
protected:
    // The folder name holds a quote, a space and a backslash, which would break a command put
    // together as one string of shell text.
    fs::path bundle = temp / "pre\"fix\\ q/Kelvopost.app";

    void SetUp() override {
        DeleteSelf::SetUp();
        stand_ins.trash_works = false;
        stand_ins.executable = test::make_bundle(bundle);
        fs::create_directories(temp / "data");
        // A file stands where the Trash folder should be, so creating or renaming anything below
        // it fails with "Not a directory". This must come after the base has set the environment
        // and the data folder exists.
        std::ofstream(trash()) << "not a folder";
    }

    void use_tool(int exit_code) {
        stand_ins.base().trash_tool = temp / "gio";
        test::write_script(temp / "gio", "for a; do printf '%s\\n' \"$a\"; done > '" +
                                             (temp / "gio-args").string() + "'\nexit " +
                                             std::to_string(exit_code) + "\n");
    }
};

TEST_F(TrashToolFallback, ASucceedingToolAnswersTrash) {
    use_tool(0);
    EXPECT_EQ(run(), Result<std::string>("trash"));
    EXPECT_TRUE(records.self_delete_requested());
    EXPECT_EQ(test::read_text(temp / "gio-args"), "trash\n" + bundle.string() + "\n")
        << "the path reaches the tool as one argument, quotes and backslashes included";
}

TEST_F(TrashToolFallback, AFailingToolGivesTheRenamesError) {
    use_tool(1);
    // If the tool starts but fails, the error reported is the one from the rename, which says more
    // than an exit code. The request is not recorded, so the exit leaves the user's data alone.
    EXPECT_EQ(run(), Result<std::string>(fail("delete-failed", "Not a directory (os error 20)")));
    EXPECT_FALSE(records.self_delete_requested());
    EXPECT_TRUE(fs::exists(bundle));
}

// No tool is set up here. A tool that cannot be started gives run-failed with its own system
// error, in contrast to delete-failed for one that ran without success.
TEST_F(TrashToolFallback, AToolThatCannotStartGivesRunFailed) {
    EXPECT_EQ(run(),
              Result<std::string>(fail("run-failed", "No such file or directory (os error 2)")));
    EXPECT_FALSE(records.self_delete_requested());
    EXPECT_TRUE(fs::exists(bundle));
}

// The disk-image branch: a volumes folder and a stand-in hdiutil.
class DiskImage : public DeleteSelf {
protected:
    fs::path volumes = temp / "Volumes";

    // Writes an hdiutil that answers only "info". Another image comes first in the listing, so the
    // parser has to choose by mount, and the quoted 'END' keeps the shell from changing the text.
    // It exits with 1 after printing, so the listing must be used whatever the exit status.
    void serve_hdiutil_info(const std::string& image, const fs::path& mount) {
        stand_ins.base().hdiutil = temp / "hdiutil";
        test::write_script(
            temp / "hdiutil",
            "[ \"$1\" = info ] || exit 3\ncat <<'END'\n"
            "framework       : 655.1\n"
            "================================================\n"
            "image-path      : /Users/ann/Other.dmg\n"
            "/dev/disk3\tGUID_partition_scheme\t\n"
            "/dev/disk3s1\tApple_HFS\t/Volumes/Other\n"
            "================================================\n"
            "image-path      : " +
                image + "\nshadow-path     : <none>\n/dev/disk4\t\t\n/dev/disk4s1\tApple_HFS\t" +
                mount.string() + "\nEND\nexit 1\n");
    }
};

TEST_F(DiskImage, ABundleOnAVolumeRecordsItsMountAndTheImage) {
    // With the Trash refusing, the image stays where it is and has to remain in the record for the
    // clean-up at exit.
    stand_ins.trash_works = false;
    stand_ins.executable = test::make_bundle(volumes / "Kelvopost/Kelvopost.app");
    serve_hdiutil_info("/Users/ann/Downloads/Kelvopost.dmg", volumes / "Kelvopost");

    EXPECT_EQ(run(), Result<std::string>("dmg"));
    EXPECT_TRUE(records.self_delete_requested());
    // The list holds what was asked for, even if refused: the image was offered, and the bundle on
    // the volume was not.
    EXPECT_EQ(stand_ins.trashed(), std::vector<fs::path>{"/Users/ann/Downloads/Kelvopost.dmg"});
    EXPECT_EQ(records.take_pending_image_cleanup(),
              (PendingImageCleanup{.mount = volumes / "Kelvopost",
                                   .image = "/Users/ann/Downloads/Kelvopost.dmg"}));
    EXPECT_TRUE(fs::exists(volumes / "Kelvopost/Kelvopost.app")) << "nothing moves while it runs";
}

TEST_F(DiskImage, AnImageAlreadyInTheTrashLeavesOnlyTheMount) {
    stand_ins.executable = test::make_bundle(volumes / "Kelvopost/Kelvopost.app");
    serve_hdiutil_info("/Users/ann/Downloads/Kelvopost.dmg", volumes / "Kelvopost");
    EXPECT_EQ(run(), Result<std::string>("dmg"));
    // The Trash took the image during the call, so the record keeps only the mount. Naming the
    // image again would send the clean-up after a file that has moved.
    EXPECT_EQ(records.take_pending_image_cleanup(),
              (PendingImageCleanup{.mount = volumes / "Kelvopost", .image = std::nullopt}));
}

TEST_F(DiskImage, WithoutHdiutilTheImageIsUnknown) {
    // The mount is taken from the bundle's own path, number included, so it is known without
    // hdiutil. Only the image needs the listing.
    stand_ins.executable = test::make_bundle(volumes / "Kelvopost 1/Kelvopost.app");
    EXPECT_EQ(run(), Result<std::string>("dmg"));
    EXPECT_TRUE(records.self_delete_requested());
    EXPECT_TRUE(stand_ins.trashed().empty());
    EXPECT_EQ(records.take_pending_image_cleanup(),
              (PendingImageCleanup{.mount = volumes / "Kelvopost 1", .image = std::nullopt}));
}

TEST_F(DiskImage, ATranslocatedCopyFindsTheVolumeThatHoldsTheBundle) {
    stand_ins.trash_works = false;
    // Backup has no bundle and the stray entry is no folder, so the search must pass over both and
    // go on to the volume that fits.
    fs::create_directories(volumes / "Backup");
    std::ofstream(volumes / "Stray file") << "";
    fs::create_directories(volumes / "Kelvopost/Kelvopost.app");
    // The running copy lies under AppTranslocation, outside the volumes folder, so its path does
    // not tell the mount. The volume is found by looking for a bundle of the same name.
    stand_ins.executable =
        test::make_bundle(temp / "private/var/folders/x/T/AppTranslocation/0A1B/d/Kelvopost.app");
    serve_hdiutil_info("/Users/ann/Kelvopost.dmg", volumes / "Kelvopost");

    EXPECT_EQ(run(), Result<std::string>("dmg"));
    EXPECT_EQ(
        records.take_pending_image_cleanup(),
        (PendingImageCleanup{.mount = volumes / "Kelvopost", .image = "/Users/ann/Kelvopost.dmg"}));
    EXPECT_TRUE(fs::exists(temp / "private/var/folders/x/T/AppTranslocation/0A1B/d/Kelvopost.app"));
}

TEST_F(DiskImage, ATranslocatedCopyWhoseVolumeIsGoneIsNotInstalled) {
    const fs::path bundle = temp / "private/var/folders/x/T/AppTranslocation/0A1B/d/Kelvopost.app";
    stand_ins.executable = test::make_bundle(bundle);
    EXPECT_EQ(run(), Result<std::string>(fail("not-installed", bundle.string())))
        << "no volumes folder at all";

    // Now the volumes folder exists but holds only near misses: a folder with a longer name and a
    // file with the right one. The answer must be the same as without any volumes.
    fs::create_directories(volumes / "Other/Kelvopost.app.d");
    std::ofstream(volumes / "Other/Kelvopost.app") << "a file, not the bundle";
    EXPECT_EQ(run(), Result<std::string>(fail("not-installed", bundle.string())));
    // Neither failure may leave a trace in the records, or the next exit would remove the data of
    // an application that is still in place.
    EXPECT_FALSE(records.self_delete_requested());
    EXPECT_FALSE(records.take_pending_image_cleanup().has_value());
    EXPECT_TRUE(fs::exists(bundle));
}

TEST_F(DiskImage, ASecondCallReplacesTheRecord) {
    stand_ins.trash_works = false;
    stand_ins.executable = test::make_bundle(volumes / "First/Kelvopost.app");
    serve_hdiutil_info("/Users/ann/First.dmg", volumes / "First");
    EXPECT_EQ(run(), Result<std::string>("dmg"));

    stand_ins.executable = test::make_bundle(volumes / "Second/Kelvopost.app");
    // The second call cannot learn its image. The record must then have none, not First.dmg left
    // over from the first call, because mount and image are replaced together.
    stand_ins.base().hdiutil = temp / "no-hdiutil";
    EXPECT_EQ(run(), Result<std::string>("dmg"));
    EXPECT_EQ(records.take_pending_image_cleanup(),
              (PendingImageCleanup{.mount = volumes / "Second", .image = std::nullopt}));
    // Taking the record empties it, so the same mount cannot be detached twice.
    EXPECT_FALSE(records.take_pending_image_cleanup().has_value()) << "taken once";
}

}  // namespace
}  // namespace kelvo
