/*
 * Compares the page files built into the program with the same files on disk under the fixture
 * folder. The embedded set is reached in two ways: one lookup gives the stored, compressed bytes
 * and the other unpacks them, so a path can be found and still not be readable. Small hand-made
 * tables stand in for the embedded set where broken data is needed. The script digest is worked
 * out here again from the file on disk, so it checks the embedded one independently.
 */
#include "app/page_files.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace kelvo {
namespace {

const std::string fixture = std::string(KELVO_SOURCE_DIR) + "/tests/shell/page";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream-buffer iterators copy raw bytes and skip no white space. A file that does not open
    // gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedPageFiles, ExactPathsFindTheFilesBytesForByte) {
    const PageFiles files = embedded_page_files();
    for (const char* path : {"/index.html", "/assets/fixture.js", "/assets/fixture.css"}) {
        auto plain = files.read(path);
        ASSERT_TRUE(plain.has_value()) << path;
        EXPECT_EQ(*plain, read_file(fixture + path)) << path;
        ASSERT_TRUE(files.find(path).has_value());
        EXPECT_LT(files.find(path)->size(), plain->size()) << "stored compressed: " << path;
    }
    EXPECT_EQ(files.entries().size(), 3u);
}

TEST(EmbeddedPageFiles, AnythingButAnExactPathIsAMiss) {
    const PageFiles files = embedded_page_files();
    for (const char* path : {"/", "", "index.html", "/INDEX.HTML", "/index.html/", "/index.htm",
                             "/assets/", "/assets/../index.html", "//index.html", "/missing.js"}) {
        EXPECT_FALSE(files.find(path).has_value()) << path;
        EXPECT_FALSE(files.read(path).has_value()) << path;
    }
}

TEST(EmbeddedPageFiles, CarryTheDigestOfTheScriptFile) {
    const std::string script = read_file(fixture + "/assets/fixture.js");
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
    // Base64 turns the 32 digest bytes into 44 characters, and EVP_EncodeBlock adds a terminating
    // NUL, so 45 of the 64 bytes are used.
    unsigned char encoded[64] = {};
    EVP_EncodeBlock(encoded, digest, sizeof digest);
    const std::string expected = "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";

    const PageFiles files = embedded_page_files();
    ASSERT_EQ(files.script_digests().size(), 1u);
    EXPECT_EQ(files.script_digests()[0], expected);
    // 8 characters for the opening quote and "sha256-", 44 of Base64 and 1 closing quote make 53.
    EXPECT_EQ(expected.size(), 53u);
    EXPECT_TRUE(files.page_digests("/index.html").empty());
}

TEST(PageFilesTest, BrokenCompressedBytesReadAsNothing) {
    // Static storage is needed because the constexpr entries below refer to these bytes.
    static constexpr std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0x00, 0x13};
    static constexpr PageFileEntry entries[] = {{"/broken", garbage}, {"/empty", {}}};
    const PageFiles files(entries, {}, {});
    EXPECT_TRUE(files.find("/broken").has_value());
    EXPECT_FALSE(files.read("/broken").has_value());
    // Stored data of no bytes is not an empty file: it does not unpack, so it reads as nothing.
    EXPECT_FALSE(files.read("/empty").has_value());
}

TEST(ContentType, ByExtension) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-WpszxQQj.js", "text/javascript"},
        {"/assets/index-eooClFE4.css", "text/css"},
        {"/assets/geologica-latin-kem7lF0v.woff2", "font/woff2"},
        {"/favicon.svg", "image/svg+xml"},
        {"/assets.d/noextension", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
    }
}

}  // namespace
}  // namespace kelvo
