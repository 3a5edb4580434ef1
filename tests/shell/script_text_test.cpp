/*
 * Checks the text of the scripts that carry values into the page. A JSON value is first turned
 * into a literal of printable ASCII, and the reply and event scripts then place such literals in a
 * call to the bridge object.
 */
#include "shell/script_text.h"

#include <gtest/gtest.h>

namespace kelvo::shell {
namespace {

TEST(ScriptValue, EscapesEverythingThatCouldBreakOutOfTheScript) {
    struct Case {
        Json in;
        std::string out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"quote \" and back\\slash", R"("quote \" and back\\slash")"},
        {"new\nline\r\ttab", R"("new\nline\r\ttab")"},
        {"');alert(1);('", R"("');alert(1);('")"},
        {"</script><script>x</script>", R"("</script><script>x</script>")"},
        {"line\u2028sep\u2029para", R"("line\u2028sep\u2029para")"},
        {"Привіт", R"("\u041f\u0440\u0438\u0432\u0456\u0442")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {std::string("bad \xff utf8"), R"("bad \ufffd utf8")"},
        {std::string("nul\0in", 6), R"("nul\u0000in")"},
        {nullptr, "null"},
        {true, "true"},
        {12, "12"},
        {Json{{"code", "x"}, {"detail", nullptr}}, R"({"code":"x","detail":null})"},
        {Json::array({"a\u2028", 1}), R"(["a\u2028",1])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(script_value(c.in), c.out);
    }
}

TEST(ScriptValue, EveryOutputCharacterIsPrintableAscii) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        // From 0x80 up the bytes in this order form no valid UTF-8, so the test covers replacement
        // as well as escaping, in a key and in a value.
        all += static_cast<char>(byte);
    }
    for (char c : script_value(Json{{"k" + all, all}})) {
        // Where char is signed, a byte above 0x7f is negative and fails the first comparison;
        // where it is unsigned, it fails the second.
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(c);
    }
}

TEST(ReplyScript, CallsTheBridgeWithIdOutcomeAndValue) {
    // The leading "window.__KELVO__&&" makes the script do nothing in a page where the bridge is
    // not defined.
    EXPECT_EQ(reply_script(7, true, "0.1.12"),
              R"(window.__KELVO__&&window.__KELVO__.__reply(7,true,"0.1.12");)");
    EXPECT_EQ(reply_script(8, false, "Command x\" not found"),
              R"(window.__KELVO__&&window.__KELVO__.__reply(8,false,"Command x\" not found");)");
}

TEST(EventScript, CarriesEventNameListenerAndPayload) {
    // The first number stays outside the object as the call's own argument, while the third
    // argument becomes "id" inside it.
    EXPECT_EQ(
        event_script(3, "progress", 1, Json{{"step", "build"}}),
        R"(window.__KELVO__&&window.__KELVO__.__event(3,{"event":"progress","id":1,"payload":{"step":"build"}});)");
    EXPECT_EQ(
        event_script(4, "github-code", 2, "AB\u2028CD"),
        R"(window.__KELVO__&&window.__KELVO__.__event(4,{"event":"github-code","id":2,"payload":"AB\u2028CD"});)");
}

}  // namespace
}  // namespace kelvo::shell
