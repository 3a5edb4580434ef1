/*
 * Checks the fixed parts of the application that are built at start-up: the content security
 * policy, the window's limits, the version, the permissions and the icon. Most of it starts from
 * build_app_context, given page files that hold no content but carry script digests where a test
 * needs them. The permission tests go through tables of allowed and refused cases. Glob matching
 * and the icon are tested on their own, without a context.
 */
#include "app/app_context.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/turkish_locale.h"

namespace kelvo {
namespace {

// `scripts` holds the digests that go into the policy of each page, `pages` those that belong to
// one page.
AppContext context_with(std::span<const std::string_view> scripts,
                        std::span<const PageScriptDigests> pages = {}) {
    return build_app_context(PageFiles({}, scripts, pages));
}

TEST(ContentSecurityPolicy, IsTheConfiguredTextOf113Characters) {
    const std::string policy = content_security_policy();
    EXPECT_EQ(policy,
              "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
              "connect-src ipc: http://ipc.localhost");
    // The length is checked besides the text, so an edit made to both texts alike still fails here
    // until the number is changed on purpose.
    EXPECT_EQ(policy.size(), 113u);
    EXPECT_EQ(context_with({}).config.content_security_policy, policy);
}

TEST(ContentSecurityPolicy, ServedPagesAdmitTheirScriptsByDigest) {
    static constexpr std::string_view scripts[] = {
        "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"};
    static constexpr std::string_view inline_digests[] = {"'sha256-inline'"};
    // The first page has no digests of its own and gets just the shared one. The second has one,
    // which comes before the shared one in its policy.
    static constexpr PageScriptDigests pages[] = {{"/index.html", {}},
                                                  {"/other.html", inline_digests}};
    const AppContext context = context_with(scripts, pages);
    // A served page keeps the configured policy whole and gets script-src added at its end, with
    // 'self' still in it: naming script-src replaces the fallback to default-src for scripts.
    EXPECT_EQ(page_policy(context, "/index.html"),
              content_security_policy() +
                  "; script-src 'self' 'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(page_policy(context, "/other.html"),
              content_security_policy() +
                  "; script-src 'self' 'sha256-inline' "
                  "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

// The window opens at its own size only when that size fits its limits; else the window
// manager grows it and the placement, which reads the width, lands elsewhere.
TEST(AppContextTest, TheMainWindowOpensWithinItsOwnLimits) {
    const AppContext context = context_with({});
    // The size check goes on because front() on an empty list would be undefined.
    ASSERT_EQ(context.config.windows.size(), 1u);
    const WindowConfig& window = context.config.windows.front();
    EXPECT_GT(window.min_width, 0);
    EXPECT_GT(window.min_height, 0);
    EXPECT_GE(window.width, window.min_width);
    EXPECT_GE(window.height, window.min_height);
}

// The page asks for the version, an automation session is told it: both say the same.
TEST(AppContextTest, TheVersionIsTheSameWhereverItIsRead) {
    const AppContext context = context_with({});
    const auto& version = context.identity.version;
    EXPECT_EQ(context.config.version, KELVO_VERSION);
    // The three numbers put back together must give the text exactly, so a version with a suffix
    // or a leading zero would fail here.
    EXPECT_EQ(fmt::format("{}.{}.{}", version.major, version.minor, version.patch), KELVO_VERSION);
}

TEST(PermissionsTest, OnlyThePagesFourShellCommandsFromWindowMain) {
    // Binding a reference to a member of the returned context keeps that whole context alive until
    // the test ends.
    const Permissions& permissions = context_with({}).permissions;
    // Window and command must both match exactly: another window, an empty one, "App" for "app"
    // and a trailing space are refused. Other commands of the window plugin are refused as well,
    // and so is "quit", which is the program's own command and not a shell one.
    struct Case {
        const char* window;
        const char* command;
        bool allowed;
    } cases[] = {
        {"main", "plugin:app|version", true},
        {"main", "plugin:event|listen", true},
        {"main", "plugin:event|unlisten", true},
        {"main", "plugin:opener|open_url", true},
        {"other", "plugin:app|version", false},
        {"", "plugin:opener|open_url", false},
        {"main", "plugin:window|set_size", false},
        {"main", "plugin:window|set_position", false},
        {"main", "plugin:window|set_always_on_top", false},
        {"main", "plugin:window|show", false},
        {"main", "plugin:autostart|enable", false},
        {"main", "plugin:autostart|disable", false},
        {"main", "plugin:autostart|is_enabled", false},
        {"main", "plugin:App|version", false},
        {"main", "plugin:app|version ", false},
        {"main", "quit", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(permissions.allows(c.window, c.command), c.allowed)
            << c.window << " " << c.command;
    }
}

TEST(PermissionsTest, OpenerScopeAllowsMailTelAndWebAddressesOnly) {
    const Permissions& permissions = context_with({}).permissions;
    // The scheme's case does not matter, but its form does: "https:example.com" lacks the slashes
    // and is refused, as are an empty text and one without a scheme.
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://github.com/login/device", true},
        {"http://example.com", true},
        {"HTTPS://example.com/Path", true},
        {"mailto:someone@example.com", true},
        {"tel:+380441234567", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"claude://code/new?q=x", false},
        {"https:example.com", false},
        {"", false},
        {"no scheme at all", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(permissions.url_in_opener_scope(c.url), c.allowed) << c.url;
    }
}

TEST(PermissionsTest, OpenerSchemeCaseIgnoresTheUsersLocale) {
    const Permissions& permissions = context_with({}).permissions;
    test::TurkishLocale turkish;
    // Whether such a locale can be had depends on the machine, so the test is skipped there and
    // does not fail.
    if (!turkish.active()) {
        GTEST_SKIP() << "no Turkish locale can be made here";
    }
    // A Turkish locale has no single-byte lower case for "I".
    EXPECT_TRUE(permissions.url_in_opener_scope("MAILTO:someone@example.com"));
    EXPECT_TRUE(permissions.url_in_opener_scope("HTTPS://example.com"));
}

TEST(GlobMatch, StarAndQuestionMark) {
    // A star takes any run of characters, slashes and the empty run included, and a question mark
    // takes one. In "a*b*c" against "axxbyyc" the stars take "xx" and "yy"; without the final "c"
    // the match fails, because the pattern has to cover the text to its end.
    EXPECT_TRUE(glob_match("https://*", "https://a/b/c"));
    EXPECT_TRUE(glob_match("https://*", "https://"));
    EXPECT_FALSE(glob_match("https://*", "http://a"));
    EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
    EXPECT_FALSE(glob_match("a*b*c", "axxbyy"));
    EXPECT_TRUE(glob_match("t?l:*", "tel:1"));
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_FALSE(glob_match("", "x"));
}

TEST(WindowIconTest, DrawsTheBrandMarkOnATransparentBackground) {
    const WindowIcon icon = draw_window_icon();
    // 32 by 32 pixels of 4 bytes each make 4096.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    const auto pixel = [&](int x, int y) {
        // The rows follow each other from the top. Pixel (6, 16) starts at byte (16 * 32 + 6) * 4
        // = 2072, with red, green, blue and alpha in that order.
        const auto* p = &icon.rgba[static_cast<size_t>(y * 32 + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // Only the alpha is compared, since the colour of a fully transparent pixel cannot be seen.
    EXPECT_EQ(pixel(0, 0)[3], 0) << "rounded corner is transparent";
    EXPECT_EQ(pixel(16, 0), (std::array<int, 4>{0x11, 0x11, 0x11, 255})) << "dark border";
    EXPECT_EQ(pixel(6, 16), (std::array<int, 4>{255, 255, 255, 255})) << "white square";
    EXPECT_EQ(pixel(16, 16), (std::array<int, 4>{0x11, 0x11, 0x11, 255})) << "the ball";
    EXPECT_EQ(pixel(13, 12), (std::array<int, 4>{255, 255, 255, 255})) << "its highlight";
    EXPECT_EQ(pixel(16, 25), (std::array<int, 4>{0xc8, 0xc7, 0xc3, 255})) << "the shadow";
}

}  // namespace
}  // namespace kelvo
