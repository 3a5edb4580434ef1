// The HTTP helper of a build whose libcurl cannot be loaded: this suite's support library names a
// library file that does not exist (KELVO_LIBCURL, see tests/CMakeLists.txt).
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

    std::string folder = (fs::temp_directory_path() / "kelvo-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const auto downloaded = download_verified("http://127.0.0.1:9/tool.tar.gz",
                                              std::string(64, '0'), fs::path(folder) / "tool");
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), expected);
    EXPECT_TRUE(fs::is_empty(folder)) << "nothing is left of the download";
    fs::remove_all(folder);
}

}  // namespace
}  // namespace kelvo
