/*
 * Drives the bridge the way a page would: JSON messages go in through on_message, and the scripts
 * it sends back are read from a recording window. Expected replies are built with the same
 * reply_script and event_script helpers, so the tests compare whole scripts. A page picks the id
 * of its message, and the answer carries that id. Refused commands still get an answer, whereas
 * messages from a foreign address or without a usable id get none.
 */
#include "shell/bridge.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/recording_window.h"
#include "fakes/temp_folder.h"
#include "shell/script_text.h"
#include "support/json_parse.h"

namespace kelvo::shell {
namespace {

using namespace std::chrono_literals;

class BridgeTest : public testing::Test {
protected:
    // One recording window serves as both app and window, so effects such as exits and opened
    // addresses land beside the scripts. Members are built in declaration order, which is why
    // m_bridge, which takes from the others, is declared last.
    BridgeTest()
        : m_context(build_app_context(PageFiles({}, {}, {}))),
          m_tasks(std::make_shared<TaskRunner>()),
          m_app(std::make_shared<test::RecordingWindow>(m_root / "data")),
          m_bridge(Bridge::Options{
              .permissions = m_context.permissions,
              .version = m_context.config.version,
              .commands = commands(),
              .tasks = m_tasks,
              .app = m_app,
              .window = m_app,
          }) {
        // No browser is started: an address containing "fail" yields an error and any other
        // succeeds, so both outcomes can be chosen from the message alone.
        m_app->opener = [](const std::string& url) -> Result<void> {
            if (url.find("fail") != std::string::npos) {
                return fail("open-failed", "no browser");
            }
            return {};
        };
    }

    // The scheme handler lookup is fixed to true, so claude_installed gives the same answer on
    // every machine.
    static CommandTable commands() {
        CommandTable table = make_command_table(CommandSetup{
            .settings = Settings{},
            .claude = platform::ClaudeLookup{.has_scheme_handler = [] { return true; }},
        });
        // The replaced body returns the data folder it was given plus a suffix, which lets a test
        // see what reached the command. The lookup result is used unchecked, so the name must
        // exist in the table.
        table.find("github_account")->body = [](const CommandCall& call) -> Result<Json> {
            return Json(call.data().string() + ":octocat");
        };
        return table;
    }

    void send(const Json& message) {
        m_bridge.on_message("kelvo://localhost/index.html", message.dump());
    }

    void call(int id, const std::string& command, Json args = Json::object()) {
        send(Json{{"id", id}, {"command", command}, {"args", std::move(args)}});
    }

    // Declared first and therefore destroyed last, so the folder outlasts the members that use
    // paths inside it.
    test::TempFolder m_root;
    AppContext m_context;
    std::shared_ptr<TaskRunner> m_tasks;
    std::shared_ptr<test::RecordingWindow> m_app;
    Bridge m_bridge;
};

TEST_F(BridgeTest, ShellCommandsAnswerOrAreRefused) {
    // The value is the result when ok is true and the error text when it is false.
    struct Case {
        std::string command;
        Json args;
        bool ok;
        Json value;
    } cases[] = {
        {"plugin:app|version", Json::object(), true, KELVO_VERSION},
        {"plugin:window|set_size", Json{{"value", 1}}, false,
         "Command plugin:window|set_size not allowed by ACL"},
        {"plugin:window|set_always_on_top", Json{{"alwaysOnTop", true}}, false,
         "Command plugin:window|set_always_on_top not allowed by ACL"},
        {"plugin:autostart|enable", Json::object(), false,
         "Command plugin:autostart|enable not allowed by ACL"},
        {"plugin:opener|open_url", Json{{"url", "file:///etc/passwd"}}, false,
         "Not allowed to open url file:///etc/passwd"},
        {"plugin:opener|open_url", Json::object(), false,
         "invalid args `url` for command `open_url`: command open_url missing required key url"},
        {"plugin:opener|open_url", Json{{"url", "https://example.com/fail"}}, false, "no browser"},
        {"plugin:opener|open_url", Json{{"url", "https://example.com/"}}, true, nullptr},
        {"plugin:event|listen", Json{{"event", "progress"}}, false,
         "invalid args `handler` for command `listen`: command listen missing required key "
         "handler"},
        {"plugin:event|listen", Json{{"event", "progress"}, {"handler", "7"}}, false,
         "invalid args `handler` for command `listen`: invalid type: string \"7\", expected u32"},
        {"plugin:event|unlisten", Json{{"event", 3}, {"eventId", 1}}, false,
         "invalid args `event` for command `unlisten`: invalid type: integer `3`, expected a "
         "string"},
    };
    // Ids start at 1 and every call adds exactly one script, so the id is also the script count
    // expected after that call; the third case, for example, must leave three scripts with its own
    // reply last.
    int id = 0;
    for (const auto& c : cases) {
        call(++id, c.command, c.args);
        auto scripts = m_app->scripts(static_cast<size_t>(id));
        ASSERT_EQ(scripts.size(), static_cast<size_t>(id)) << c.command;
        EXPECT_EQ(scripts.back(), reply_script(id, c.ok, c.value)) << c.command;
    }
    // The refused address never reached the opener.
    EXPECT_EQ(m_app->opened_urls(),
              (std::vector<std::string>{"https://example.com/fail", "https://example.com/"}));
    // The refused always-on-top command must leave the window untouched, besides being answered
    // with an error.
    EXPECT_TRUE(m_app->on_top_changes().empty());
}

TEST_F(BridgeTest, CoreCommandsGoToTheDispatcher) {
    call(1, "no_such_command");
    // Command names are case-sensitive: this one is unknown, while the lowercase form in the fifth
    // call exits with code 0.
    call(2, "Quit");
    call(3, "claude_installed");
    call(4, "keep_on_top", Json{{"on", true}});
    call(5, "quit");
    // Replies are expected in call order, so id n sits at index n - 1.
    auto scripts = m_app->scripts(5);
    ASSERT_EQ(scripts.size(), 5u);
    EXPECT_EQ(scripts[0], reply_script(1, false, "Command no_such_command not found"));
    EXPECT_EQ(scripts[1], reply_script(2, false, "Command Quit not found"));
    EXPECT_EQ(scripts[2], reply_script(3, true, true));
    EXPECT_EQ(scripts[3], reply_script(4, true, nullptr));
    EXPECT_EQ(scripts[4], reply_script(5, true, nullptr));
    EXPECT_EQ(m_app->on_top_changes(), std::vector<bool>{true});
    EXPECT_EQ(m_app->exits(), std::vector<int>{0});
}

TEST_F(BridgeTest, TaskAnswersComeBackThroughTheMainLoop) {
    call(9, "github_account");
    auto scripts = m_app->scripts(1);
    ASSERT_EQ(scripts.size(), 1u);
    // The folder in the answer is the one the recording window was built with, which shows that
    // the command gets its data path from the app.
    EXPECT_EQ(scripts[0], reply_script(9, true, (m_root / "data").string() + ":octocat"));
}

TEST_F(BridgeTest, EventsReachOnlyTheirListenersUntilUnlistened) {
    // The handler number comes from the page, while the reply hands out the bridge's own listener
    // id, here 1 for handler 40 and 2 for handler 41. An event script carries both, and unlisten
    // takes the listener id.
    call(1, "plugin:event|listen",
         Json{{"event", "progress"}, {"target", {{"kind", "Any"}}}, {"handler", 40}});
    call(2, "plugin:event|listen",
         Json{{"event", "github-code"}, {"target", {{"kind", "Any"}}}, {"handler", 41}});
    auto scripts = m_app->scripts(2);
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], reply_script(1, true, 1));
    EXPECT_EQ(scripts[1], reply_script(2, true, 2));

    m_bridge.emit("progress", Json{{"step", "build"}});
    scripts = m_app->scripts(3);
    // Two replies and one event make three scripts; a fourth would mean the github-code listener
    // was called too.
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[2], event_script(40, "progress", 1, Json{{"step", "build"}}));

    call(3, "plugin:event|unlisten", Json{{"event", "progress"}, {"eventId", 1}});
    // The reply to unlisten has to be there before the next events are emitted, otherwise the
    // listener might still be registered.
    ASSERT_EQ(m_app->scripts(4).size(), 4u);
    m_bridge.emit("progress", Json{{"step", "done"}});
    // This event follows the one nobody listens to any more, so finding it as the fifth script
    // shows that the earlier one produced nothing.
    m_bridge.emit("github-code", "ABCD-1234");
    scripts = m_app->scripts(5);
    ASSERT_EQ(scripts.size(), 5u);
    EXPECT_EQ(scripts[3], reply_script(3, true, nullptr));
    EXPECT_EQ(scripts[4], event_script(41, "github-code", 2, "ABCD-1234"));
}

TEST_F(BridgeTest, ANewDocumentDropsTheOldPagesListeners) {
    call(1, "plugin:event|listen",
         Json{{"event", "progress"}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
    ASSERT_EQ(m_app->scripts(1).size(), 1u);
    m_bridge.page_loaded();
    m_bridge.emit("progress", Json{{"step", "check"}});
    // The one script left is the reply to listen; the event after the page load added none.
    EXPECT_EQ(m_app->scripts().size(), 1u);
}

TEST_F(BridgeTest, MessagesFromOtherPagesOrMalformedAreDropped) {
    // The message itself is valid, so in the first four calls only the sender's address can cause
    // the drop.
    const std::string quit = Json{{"id", 1}, {"command", "quit"}, {"args", Json::object()}}.dump();
    m_bridge.on_message("https://evil.example/", quit);
    m_bridge.on_message("kelvo://localhost.evil.example/", quit);
    m_bridge.on_message("file:///index.html", quit);
    m_bridge.on_message("", quit);
    m_bridge.on_message("kelvo://localhost/", "{not json");
    // Without a numeric id there is nothing to address a reply to, so a missing id, a string id
    // and a message that is no object are all met with silence.
    m_bridge.on_message("kelvo://localhost/", R"({"command":"quit"})");
    m_bridge.on_message("kelvo://localhost/", R"({"id":"1","command":"quit"})");
    m_bridge.on_message("kelvo://localhost/", "[1,2]");
    EXPECT_TRUE(m_app->scripts().empty());
    EXPECT_TRUE(m_app->exits().empty());

    // Here the id is usable, so the bad command is reported back instead of dropped.
    m_bridge.on_message("kelvo://localhost/", R"({"id":3,"command":7})");
    auto scripts = m_app->scripts(1);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], reply_script(3, false, "invalid message: command missing"));
}

// A message is copied and written out again on the main thread, level by level; one nested
// past the bound of every JSON the application reads is dropped, and the window lives on.
TEST_F(BridgeTest, MessagesNestedTooDeeplyAreDropped) {
    // Doubled braces print as single ones. With levels 2 the arguments end in "x":[[]], and the
    // message and args objects around the arrays add two more levels.
    const auto message = [](int id, const std::string& command, int levels) {
        return fmt::format(R"({{"id":{},"command":"{}","args":{{"on":true,"x":{}{}}}}})", id,
                           command, std::string(static_cast<std::size_t>(levels), '['),
                           std::string(static_cast<std::size_t>(levels), ']'));
    };
    m_bridge.on_message("kelvo://localhost/", message(1, "keep_on_top", 300'000));
    m_bridge.on_message("kelvo://localhost/", message(2, "plugin:app|version", 300'000));
    // Counting both enclosing objects, this is two levels over the limit.
    m_bridge.on_message("kelvo://localhost/", message(3, "keep_on_top", json_nesting_limit));
    EXPECT_TRUE(m_app->scripts().empty());

    // Two fewer arrays plus the two objects land exactly on the limit, which is still accepted.
    m_bridge.on_message("kelvo://localhost/", message(4, "keep_on_top", json_nesting_limit - 2));
    const auto scripts = m_app->scripts(1);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], reply_script(4, true, nullptr));
    EXPECT_EQ(m_app->on_top_changes(), std::vector<bool>{true});
}

TEST(IsOwnPage, OnlyTheKelvoLocalhostOrigin) {
    EXPECT_TRUE(is_own_page("kelvo://localhost/index.html"));
    EXPECT_TRUE(is_own_page("kelvo://localhost"));
    // A bare prefix comparison would accept this host, so the origin has to end right after
    // localhost or continue with a slash.
    EXPECT_FALSE(is_own_page("kelvo://localhost.evil/"));
    EXPECT_FALSE(is_own_page("kelvo://localhost:81/"));
    EXPECT_FALSE(is_own_page("https://localhost/"));
    EXPECT_FALSE(is_own_page("KELVO://LOCALHOST/"));
}

}  // namespace
}  // namespace kelvo::shell
