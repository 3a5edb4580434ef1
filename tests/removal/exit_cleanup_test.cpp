/*
 * Runs exit_cleanup on a temporary home and checks what it leaves. The removal records decide
 * whether anything happens; after a request, the page is closed through the app handle, the
 * application's own folders go, and a pending disk image is passed to the Trash or to a detached
 * script. Files on disk, the calls kept by RecordingApp and the lists kept by StandInSystem serve
 * as evidence. The folders depend on environment variables, which belong to the whole process, so
 * the fixture sets them before each test.
 */
#include "removal/exit_cleanup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "fakes/recording_app.h"
#include "fakes/scoped_env.h"
#include "fakes/temp_folder.h"
#include "removal/disk_image.h"
#include "stand_ins.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::RecordingApp;
using test::ScopedEnv;
using test::StandInSystem;
using test::TempFolder;

constexpr std::string_view identifier = "com.kelvopost.client";

// The left side is taken by value, so the lists given by own() and neighbours() are joined without
// changing either: 3 and 5 folders make 8, with the own ones first.
std::vector<fs::path> operator+(std::vector<fs::path> a, const std::vector<fs::path>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A home with the application's folders and its neighbours' beside them.
class ExitCleanup : public testing::Test {
protected:
    // Must stay above stand_ins: members are initialised in the order of declaration, and
    // stand_ins is built from this path.
    TempFolder temp;
    StandInSystem stand_ins{temp.path()};
    RemovalRecords records;
    ScopedEnv env;

    // Each folder gets a kept.txt, so a test can tell a folder that was left alone from one that
    // was emptied. The XDG variables point outside the home on purpose, which makes the defaults
    // under the home separate folders.
    void SetUp() override {
        env.set("HOME", (temp / "home").string());
        env.set("XDG_DATA_HOME", (temp / "data").string());
        env.set("XDG_CACHE_HOME", (temp / "cache").string());
        for (const auto& folder : own() + neighbours()) {
            fs::create_directories(folder);
            std::ofstream(folder / "kept.txt") << "x";
        }
    }

    // The webkit folder lies inside the last entry, so both must be gone whenever the data folder
    // is.
    std::vector<fs::path> own() const {
        return {temp / "cache/com.kelvopost.client", temp / "data/com.kelvopost.client/webkit",
                temp / "data/com.kelvopost.client"};
    }
    // The two folders under the home carry the application's name too. They are neighbours only
    // because the XDG variables name other places; tests that change those variables choose their
    // own expectations.
    std::vector<fs::path> neighbours() const {
        return {temp / "cache/other.app", temp / "data/Trash/files", temp / "data/other.app",
                temp / "home/.cache/com.kelvopost.client",
                temp / "home/.local/share/com.kelvopost.client"};
    }

    // Leaves out the last argument of exit_cleanup, the callback for waiting, which only the test
    // with a running task passes.
    void clean_up(AppHandle& app) { exit_cleanup(app, identifier, records, stand_ins.system()); }
};

TEST_F(ExitCleanup, WithoutARemovalRequestNothingHappens) {
    // A pending image alone must not set anything going. Only the request for removal does, so
    // neither the script starts nor the page closes.
    records.replace_pending_image_cleanup({.mount = "/Volumes/Kelvopost", .image = std::nullopt});
    RecordingApp app(temp / "data/com.kelvopost.client");
    clean_up(app);
    for (const auto& folder : own() + neighbours()) {
        EXPECT_TRUE(fs::exists(folder / "kept.txt")) << folder;
    }
    EXPECT_TRUE(stand_ins.started().empty());
    EXPECT_TRUE(app.calls().empty()) << "the page stays open";
}

// WebKit's processes write the page's storage into the data folder until they end: the page is
// closed, and they are waited for, before any folder goes.
TEST_F(ExitCleanup, ThePageClosesBeforeAnyFolderGoes) {
    records.set_self_delete_requested();
    // Looks at the folders at the moment the page is asked to close, which cannot be reconstructed
    // once the clean-up has returned.
    struct App : RecordingApp {
        using RecordingApp::RecordingApp;
        std::vector<fs::path> watched;
        std::vector<bool> present;
        // The look comes before the base class gets the continuation. In the other order, the
        // continuation might already have removed the folders.
        void close_page(const std::function<void()>& then) override {
            for (const auto& folder : watched) {
                present.push_back(fs::exists(folder / "kept.txt"));
            }
            RecordingApp::close_page(then);
        }
    } app(temp / "data/com.kelvopost.client");
    // Set after construction, because the inherited constructors know only the parameters of
    // RecordingApp.
    app.watched = own();
    clean_up(app);
    EXPECT_EQ(app.calls(), std::vector<std::string>{"close_page"});
    // Three entries, all true: no folder had gone yet, and the page was closed exactly once, since
    // a second call would add three more.
    EXPECT_EQ(app.present, std::vector<bool>(own().size(), true));
    for (const auto& folder : own()) {
        EXPECT_FALSE(fs::exists(folder)) << folder;
    }
}

TEST_F(ExitCleanup, AfterTrashTheOwnFoldersGoAndNothingStarts) {
    records.set_self_delete_requested();
    RecordingApp app(temp / "data/com.kelvopost.client");
    clean_up(app);
    for (const auto& folder : own()) {
        EXPECT_FALSE(fs::exists(folder)) << folder;
    }
    for (const auto& folder : neighbours()) {
        EXPECT_TRUE(fs::exists(folder / "kept.txt")) << folder;
    }
    // No image was recorded, so there is nothing to detach and no script to start.
    EXPECT_TRUE(stand_ins.started().empty());
}

// A task that outlived its stop is still copying into the work folder while the clean-up runs:
// it puts folders back as fast as they go. The token goes before anything waits, and once the
// task has ended nothing of the data folder stays.
TEST_F(ExitCleanup, ATaskStillWritingLeavesNothingBehindOnceItHasEnded) {
    records.set_self_delete_requested();
    const fs::path data = temp / "data/com.kelvopost.client";
    fs::create_directories(data / "github");
    std::ofstream(data / "github/hosts.yml") << "github.com:\n    oauth_token: gho_secret\n";
    fs::create_directories(data / "tools/gh/bin");
    std::ofstream(data / "tools/gh/bin/gh") << "program";

    // Must become true before writer leaves its scope: the destructor of jthread joins, and this
    // loop watches the flag rather than a stop token. For that reason no ASSERT, which could
    // return early, stands in between.
    std::atomic<bool> stop_writing = false;
    std::atomic<int> rounds = 0;
    // Each round makes a new numbered folder, parents included, so the data folder comes back even
    // if it has just been removed. Errors are ignored, as the clean-up may take a parent away in
    // the middle of a round.
    std::jthread writer([&] {
        while (!stop_writing) {
            const fs::path at = data / "work/ann-blog/site" / std::to_string(rounds.load());
            std::error_code ignored;
            fs::create_directories(at, ignored);
            std::ofstream(at / "index.html") << "<p>copied</p>";
            ++rounds;
        }
    });
    // Three finished rounds show that the task is really running before the clean-up begins.
    while (rounds < 3) {
        std::this_thread::yield();
    }

    // Stays empty if the callback is never called. The check at the end wants a present false, so
    // both a token that is still there and a wait that never happened fail the test.
    std::optional<bool> token_while_waiting;
    RecordingApp app(data);
    // The callback plays the wait for the task. It looks for the token first, then stops the
    // writer and joins it, so nothing is written after it returns and a later removal is final.
    exit_cleanup(app, identifier, records, stand_ins.system(), [&] {
        token_while_waiting = fs::exists(data / "github/hosts.yml");
        stop_writing = true;
        writer.join();
    });
    if (writer.joinable()) {
        // Never waited for, the task writes on past the clean-up before it ends.
        const int seen = rounds;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A round may be under way when seen is read, and it accounts for seen + 1. The one that
        // reaches seen + 2 began after the clean-up had returned, so it puts the data folder back
        // and the check below notices. The 30 seconds keep a stuck writer from holding this loop
        // for ever.
        while (rounds < seen + 2 && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        stop_writing = true;
        writer.join();
    }
    EXPECT_EQ(token_while_waiting, std::optional<bool>(false));
    EXPECT_FALSE(fs::exists(data)) << "the data folder, the token and the tools with it";
    for (const auto& folder : neighbours()) {
        EXPECT_TRUE(fs::exists(folder / "kept.txt")) << folder;
    }
}

// The order matters for webkit, which comes before the data folder that contains it. The cache
// folder is listed twice; the list keeps such duplicates, so a reader of it has to accept a folder
// that is already gone.
TEST_F(ExitCleanup, TheFoldersAreNamedInTheirOrder) {
    RecordingApp app(temp / "data/com.kelvopost.client");
    EXPECT_EQ(own_folders(app, identifier, stand_ins.system().environment),
              (std::vector<fs::path>{
                  temp / "cache/com.kelvopost.client", temp / "data/com.kelvopost.client/webkit",
                  temp / "cache/com.kelvopost.client", temp / "data/com.kelvopost.client"}));
}

TEST_F(ExitCleanup, ALinkInPlaceOfAFolderGoesAloneNotWhatItPointsAt) {
    records.set_self_delete_requested();
    // The real folder has to go first, because a link cannot be created under a name that is
    // taken.
    fs::remove_all(temp / "cache/com.kelvopost.client");
    fs::create_directory_symlink(temp / "cache/other.app", temp / "cache/com.kelvopost.client");
    RecordingApp app(temp / "data/com.kelvopost.client");
    clean_up(app);
    // symlink_status looks at the link itself. A plain exists would follow it, and would also
    // answer false for a link left behind with its target removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "cache/com.kelvopost.client")));
    EXPECT_TRUE(fs::exists(temp / "cache/other.app/kept.txt"));
}

TEST_F(ExitCleanup, AnAppFolderThatIsNotTheApplicationsOwnStays) {
    records.set_self_delete_requested();
    // The window names the parent of the data folder. Its last part is not the identifier, and
    // removing it would take the Trash and the other application's data along.
    RecordingApp app(temp / "data");
    clean_up(app);
    EXPECT_TRUE(fs::exists(temp / "data/other.app/kept.txt"));
    EXPECT_TRUE(fs::exists(temp / "data/Trash/files/kept.txt"));
}

TEST_F(ExitCleanup, OddXdgValuesFallBackToTheHomeFoldersDefaults) {
    records.set_self_delete_requested();
    // One value is relative and the other empty; both count as unset, so the folders come from
    // HOME: .cache and .local/share.
    env.set("XDG_CACHE_HOME", "cache");
    env.set("XDG_DATA_HOME", "");
    // The fixture makes only the parent of this folder. With webkit inside, the test can see that
    // the web data goes while the data folder around it stays.
    fs::create_directories(temp / "home/.local/share/com.kelvopost.client/webkit");
    const fs::path previous = fs::current_path();
    // From here the relative value "cache" would lead to the existing temp/cache, so using it by
    // mistake would remove a folder that is checked below. The working folder belongs to the whole
    // process and is put back right after the clean-up.
    fs::current_path(temp.path());
    RecordingApp app;  // no data folder
    clean_up(app);
    fs::current_path(previous);
    EXPECT_FALSE(fs::exists(temp / "home/.cache/com.kelvopost.client"));
    EXPECT_FALSE(fs::exists(temp / "home/.local/share/com.kelvopost.client/webkit"));
    EXPECT_TRUE(fs::exists(temp / "home/.local/share/com.kelvopost.client/kept.txt"))
        << "the data folder is the one the window names";
    EXPECT_TRUE(fs::exists(temp / "cache/com.kelvopost.client/kept.txt"))
        << "a relative value is ignored, never taken from the working folder";
}

TEST_F(ExitCleanup, WithoutAnyHomeNothingIsRemoved) {
    records.set_self_delete_requested();
    env.unset("HOME");
    env.set("XDG_CACHE_HOME", "cache");
    env.set("XDG_DATA_HOME", "data");
    const fs::path previous = fs::current_path();
    fs::current_path(temp.path());
    // This is what an empty home joined with .cache would give, seen from the working folder. It
    // must survive, as must the folders that the relative values would reach.
    fs::create_directories(temp / ".cache/com.kelvopost.client");
    RecordingApp app;
    clean_up(app);
    fs::current_path(previous);
    for (const auto& folder : own() + neighbours()) {
        EXPECT_TRUE(fs::exists(folder / "kept.txt")) << folder;
    }
    EXPECT_TRUE(fs::exists(temp / ".cache/com.kelvopost.client"));
}

TEST_F(ExitCleanup, WithHomeUnsetTheUsersEntryNamesTheHome) {
    records.set_self_delete_requested();
    env.unset("HOME");
    env.unset("XDG_CACHE_HOME");
    env.unset("XDG_DATA_HOME");
    // With HOME unset the home comes from this lookup, and the defaults for cache and data are
    // built below it as usual.
    stand_ins.database_home = [this] { return std::optional((temp / "home").string()); };
    RecordingApp app(temp / "home/.local/share/com.kelvopost.client");
    clean_up(app);
    EXPECT_FALSE(fs::exists(temp / "home/.cache/com.kelvopost.client"));
    EXPECT_FALSE(fs::exists(temp / "home/.local/share/com.kelvopost.client"));
    // With XDG_CACHE_HOME unset nothing points here any more, so the folder that counted as the
    // application's own in other tests is now left alone.
    EXPECT_TRUE(fs::exists(temp / "cache/com.kelvopost.client/kept.txt"));
}

struct OwnCase {
    const char* name;
    const char* path;
    bool own;
};

void PrintTo(const OwnCase& c, std::ostream* out) {
    *out << c.name;
}

class IsOwnFolder : public testing::TestWithParam<OwnCase> {};

// The decision that keeps a wrong path from being deleted, tested by itself with the path and the
// identifier as its only input.
TEST_P(IsOwnFolder, OnlyTheApplicationsNamesCount) {
    EXPECT_EQ(is_own_folder(GetParam().path, identifier), GetParam().own);
}

// A path counts if it is absolute and ends in the identifier, or in webkit directly below it. So
// .../com.kelvopost.client/webkit is own, .../share/webkit is not, and com.kelvopost.client2 fails
// because the name must match whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsOwnFolder,
    testing::Values(OwnCase{"data_folder", "/h/.local/share/com.kelvopost.client", true},
                    OwnCase{"web_data", "/h/.local/share/com.kelvopost.client/webkit", true},
                    OwnCase{"at_the_root", "/com.kelvopost.client", true},
                    OwnCase{"other_webkit", "/h/.local/share/webkit", false},
                    OwnCase{"parent_of_it", "/h/.local/share/com.kelvopost.client/..", false},
                    OwnCase{"longer_name", "/h/.cache/com.kelvopost.client2", false},
                    OwnCase{"relative", "com.kelvopost.client", false}, OwnCase{"root", "/", false},
                    OwnCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A path ending in a slash has an empty last part in std::filesystem. Compared with an empty
// identifier it would match, and the whole cache folder would count as own.
TEST(IsOwnFolderWithoutIdentifier, NothingIsOwn) {
    EXPECT_FALSE(is_own_folder("/h/.cache/", ""));
    EXPECT_FALSE(is_own_folder("/h/.cache", ""));
}

// After "dmg": the image, the Trash and the detached script.
class ImageCleanup : public ExitCleanup {
protected:
    // The full call expected for the script. An image that needs no move is passed as an empty
    // string, not left out, since otherwise the Trash folder would slip from $3 to $2.
    std::vector<std::string> script_call(const std::string& image_argument) {
        return {"/bin/sh",
                "-c",
                detach_script("/usr/bin/hdiutil"),
                "sh",
                "/Volumes/Kelvopost",
                image_argument,
                (temp / "data/Trash/files").string()};
    }

    void SetUp() override {
        // The base must run first, as it creates the folders and sets XDG_DATA_HOME, from which
        // the Trash folder in script_call follows.
        ExitCleanup::SetUp();
        stand_ins.base().hdiutil = "/usr/bin/hdiutil";
        records.set_self_delete_requested();
    }
};

TEST_F(ImageCleanup, AnImageTheTrashTakesNowIsNotPassedOn) {
    std::ofstream(temp / "Kelvopost.dmg") << "image";
    records.replace_pending_image_cleanup(
        {.mount = "/Volumes/Kelvopost", .image = temp / "Kelvopost.dmg"});
    RecordingApp app(temp / "data/com.kelvopost.client");
    clean_up(app);
    EXPECT_EQ(stand_ins.trashed(), std::vector<fs::path>{temp / "Kelvopost.dmg"});
    // The image has already been handed over, so the script gets an empty argument and is left
    // with the detaching.
    EXPECT_EQ(stand_ins.started(), std::vector<std::vector<std::string>>{script_call("")});
    EXPECT_FALSE(fs::exists(temp / "data/com.kelvopost.client"));
}

TEST_F(ImageCleanup, AnImageTheTrashRefusesIsLeftToTheScript) {
    stand_ins.trash_works = false;
    std::ofstream(temp / "Kelvopost.dmg") << "image";
    records.replace_pending_image_cleanup(
        {.mount = "/Volumes/Kelvopost", .image = temp / "Kelvopost.dmg"});
    RecordingApp app(temp / "data/com.kelvopost.client");
    clean_up(app);
    EXPECT_EQ(stand_ins.started(), std::vector<std::vector<std::string>>{
                                       script_call((temp / "Kelvopost.dmg").string())});

    // The request is still set, but the first run took the pending record out, so the second has
    // no mount to detach and starts nothing.
    clean_up(app);
    EXPECT_EQ(stand_ins.started().size(), 1u) << "the record is taken once";
}

TEST_F(ImageCleanup, AMissingImageOrNoneOnlyDetaches) {
    // The file gone.dmg is never created. Such an image is not even offered to the Trash, and the
    // script gets the same empty argument as for a record without an image.
    records.replace_pending_image_cleanup(
        {.mount = "/Volumes/Kelvopost", .image = temp / "gone.dmg"});
    RecordingApp app(temp / "data/com.kelvopost.client");
    clean_up(app);
    // Taking the first record leaves the request in place, so a new record is enough for the
    // second run to start a script again.
    records.replace_pending_image_cleanup({.mount = "/Volumes/Kelvopost", .image = std::nullopt});
    clean_up(app);
    EXPECT_TRUE(stand_ins.trashed().empty());
    EXPECT_EQ(stand_ins.started(),
              (std::vector<std::vector<std::string>>{script_call(""), script_call("")}));
}

}  // namespace
}  // namespace kelvo
