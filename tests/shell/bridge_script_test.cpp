/*
 * Checks the generated page script by searching its text for the exact settings literal, and runs
 * command lines through the check for the automation switch.
 */
#include "shell/bridge_script.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "shell/automation.h"

namespace kelvo::shell {
namespace {

TEST(BridgeScript, HandsThePageItsSettingsAsEscapedJson) {
    const std::string script = bridge_script({.github_web = "https://github.com"});
    EXPECT_NE(script.find(R"(settings: Object.freeze({"github_web":"https://github.com"}),)"),
              std::string::npos)
        << script;
    // The marker must be replaced completely, while the similarly spelled window global on the
    // next line has to survive.
    EXPECT_EQ(script.find("__KELVO_SETTINGS__"), std::string::npos);
    EXPECT_NE(script.find("window.__KELVO__"), std::string::npos);
}

TEST(BridgeScript, AnAddressThatTriesToLeaveTheStringStaysInIt) {
    const std::string script =
        bridge_script({.github_web = "http://x\"});alert(1);({\"a\":\"\u2028</script>"});
    // Quotes gain a backslash and the U+2028 character becomes a six-character escape, so the
    // value remains one string literal; the closing script tag passes through unchanged.
    EXPECT_NE(
        script.find(
            R"(Object.freeze({"github_web":"http://x\"});alert(1);({\"a\":\"\u2028</script>"}))"),
        std::string::npos)
        << script;
}

TEST(AutomationRequested, OnlyTheExactArgumentCounts) {
    struct Case {
        std::vector<std::string> arguments;
        bool requested;
    };
    // Position after the program name is irrelevant, but a value suffix, a single dash or another
    // case disqualifies the argument, and an empty list gives false.
    const std::array cases = {
        Case{{"/opt/Kelvopost.app/bin/kelvopost"}, false},
        Case{{"/opt/Kelvopost.app/bin/kelvopost", "--automation"}, true},
        Case{{"kelvopost", "--hidden", "--automation"}, true},
        Case{{"kelvopost", "--automation=1"}, false},
        Case{{"kelvopost", "-automation"}, false},
        Case{{"kelvopost", "--Automation"}, false},
        Case{{}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(automation_requested(c.arguments), c.requested)
            << testing::PrintToString(c.arguments);
    }
}

}  // namespace
}  // namespace kelvo::shell
