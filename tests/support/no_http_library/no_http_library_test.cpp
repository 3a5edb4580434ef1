// The HTTP helper of a build whose libcurl cannot be loaded: this suite's support library names a
// library file that does not exist (KELVO_LIBCURL, see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "account/sign_in.h"
#include "fakes/fake_gh.h"
#include "fakes/recording_app.h"
#include "fakes/temp_folder.h"
#include "github/account.h"
#include "support/download.h"
#include "support/http_client.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

const Problem expected{
    "no-http-library",
    std::string(KELVO_LIBCURL) + ": cannot open shared object file: No such file or directory"};

// Neither a lost connection nor a failed install: the answer says which library and why, and
// says it again on every later request.
TEST(NoHttpLibrary, EveryRequestNamesTheLibraryAndTheSystemsReason) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto client = HttpClient::create(60);
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error(), expected);
        EXPECT_EQ(
            problem_to_json(client.error()).dump(),
            nlohmann::json({{"code", "no-http-library"}, {"detail", *expected.detail}}).dump());
    }

    const test::TempFolder folder;
    const auto downloaded =
        download_verified("http://127.0.0.1:9/tool.tar.gz", std::string(64, '0'), folder / "tool");
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), expected);
    EXPECT_TRUE(fs::is_empty(folder.path())) << "nothing is left of the download";
}

// The sign-in says it at once, before any gh runs: no token could be checked, so the device flow
// would end in the same answer after the user went through it.
TEST(NoHttpLibrary, TheSignInSaysItBeforeTheUserSignsIn) {
    test::TempFolder root;
    const fs::path data = root / "data";
    Settings settings;
    settings.github_host = "github.test";
    test::write_fake_gh(gh_path(settings, data));
    test::FakeGhControl gh(root / "gh-control");
    // A sign-in that went on would end at once rather than wait for the user.
    gh.set_login(test::FakeGhControl::Login::fail);
    test::RecordingApp app;

    const auto login = github_sign_in_body(app, settings, data,
                                           GitHubOptions{.fresh = true, .home = root / "home"});
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error(), expected);
    EXPECT_TRUE(gh.calls().empty());
    EXPECT_EQ(app.on_top_changes(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace kelvo
