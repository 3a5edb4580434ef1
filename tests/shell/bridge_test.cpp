#include "shell/bridge.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "fakes/recording_app.h"
#include "shell/script_text.h"

namespace kelvo::shell {
namespace {

using namespace std::chrono_literals;

// Stands in for the web view: posted tasks queue up until the test runs them, as the main
// loop would, and evaluated scripts are recorded.
class FakeSink final : public PageSink {
public:
    void evaluate(std::string script) override {
        std::lock_guard lock(m_mutex);
        m_scripts.push_back(std::move(script));
    }
    void post(std::function<void()> task) override {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_posted.notify_all();
    }

    // Runs posted tasks until at least `count` scripts were evaluated or the deadline passed.
    std::vector<std::string> scripts(size_t count = 0) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        std::unique_lock lock(m_mutex);
        while (true) {
            while (!m_tasks.empty()) {
                auto task = std::move(m_tasks.front());
                m_tasks.erase(m_tasks.begin());
                lock.unlock();
                task();
                lock.lock();
            }
            if (m_scripts.size() >= count ||
                m_posted.wait_until(lock, deadline) == std::cv_status::timeout) {
                return m_scripts;
            }
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::vector<std::function<void()>> m_tasks;
    std::vector<std::string> m_scripts;
};

class BridgeTest : public testing::Test {
protected:
    BridgeTest()
        : m_context(build_app_context(PageFiles({}, {}, {}))),
          m_dispatcher(bodies()),
          m_app(std::make_shared<test::RecordingApp>(std::filesystem::path("/data"))),
          m_sink(std::make_shared<FakeSink>()),
          m_bridge(Bridge::Options{
              .permissions = &m_context.permissions,
              .version = m_context.config.version,
              .dispatcher = &m_dispatcher,
              .app = m_app,
              .sink = m_sink,
              .open_url = [this](const std::string& url) -> Result<void> {
                  m_opened.push_back(url);
                  if (url.find("fail") != std::string::npos) {
                      return fail("open-failed", "no browser");
                  }
                  return {};
              },
          }) {}

    static CommandBodies bodies() {
        CommandBodies bodies;
        bodies.claude_installed = [] { return true; };
        bodies.github_account = [](const std::filesystem::path& data) {
            return Result<std::optional<std::string>>(data.string() + ":octocat");
        };
        return bodies;
    }

    void send(const Json& message) {
        m_bridge.on_message("kelvo://localhost/index.html", message.dump());
    }

    void call(int id, const std::string& command, Json args = Json::object()) {
        send(Json{{"id", id}, {"command", command}, {"args", std::move(args)}});
    }

    AppContext m_context;
    Dispatcher m_dispatcher;
    std::shared_ptr<test::RecordingApp> m_app;
    std::shared_ptr<FakeSink> m_sink;
    std::vector<std::string> m_opened;
    Bridge m_bridge;
};

TEST_F(BridgeTest, ShellCommandsAnswerOrAreRefused) {
    struct Case {
        std::string command;
        Json args;
        bool ok;
        Json value;
    } cases[] = {
        {"plugin:app|version", Json::object(), true, "0.1.12"},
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
    int id = 0;
    for (const auto& c : cases) {
        call(++id, c.command, c.args);
        auto scripts = m_sink->scripts(static_cast<size_t>(id));
        ASSERT_EQ(scripts.size(), static_cast<size_t>(id)) << c.command;
        EXPECT_EQ(scripts.back(), reply_script(id, c.ok, c.value)) << c.command;
    }
    // The refused address never reached the opener.
    EXPECT_EQ(m_opened,
              (std::vector<std::string>{"https://example.com/fail", "https://example.com/"}));
    EXPECT_TRUE(m_app->on_top_changes().empty());
}

TEST_F(BridgeTest, CoreCommandsGoToTheDispatcher) {
    call(1, "no_such_command");
    call(2, "Quit");
    call(3, "claude_installed");
    call(4, "keep_on_top", Json{{"on", true}});
    call(5, "quit");
    auto scripts = m_sink->scripts(5);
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
    auto scripts = m_sink->scripts(1);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], reply_script(9, true, "/data:octocat"));
}

TEST_F(BridgeTest, EventsReachOnlyTheirListenersUntilUnlistened) {
    call(1, "plugin:event|listen",
         Json{{"event", "progress"}, {"target", {{"kind", "Any"}}}, {"handler", 40}});
    call(2, "plugin:event|listen",
         Json{{"event", "github-code"}, {"target", {{"kind", "Any"}}}, {"handler", 41}});
    auto scripts = m_sink->scripts(2);
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], reply_script(1, true, 1));
    EXPECT_EQ(scripts[1], reply_script(2, true, 2));

    m_bridge.emit("progress", Json{{"step", "build"}});
    scripts = m_sink->scripts(3);
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[2], event_script(40, "progress", 1, Json{{"step", "build"}}));

    call(3, "plugin:event|unlisten", Json{{"event", "progress"}, {"eventId", 1}});
    ASSERT_EQ(m_sink->scripts(4).size(), 4u);
    m_bridge.emit("progress", Json{{"step", "done"}});
    m_bridge.emit("github-code", "ABCD-1234");
    scripts = m_sink->scripts(5);
    ASSERT_EQ(scripts.size(), 5u);
    EXPECT_EQ(scripts[3], reply_script(3, true, nullptr));
    EXPECT_EQ(scripts[4], event_script(41, "github-code", 2, "ABCD-1234"));
}

TEST_F(BridgeTest, ANewDocumentDropsTheOldPagesListeners) {
    call(1, "plugin:event|listen",
         Json{{"event", "progress"}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
    ASSERT_EQ(m_sink->scripts(1).size(), 1u);
    m_bridge.page_loaded();
    m_bridge.emit("progress", Json{{"step", "check"}});
    EXPECT_EQ(m_sink->scripts().size(), 1u);
}

TEST_F(BridgeTest, MessagesFromOtherPagesOrMalformedAreDropped) {
    const std::string quit = Json{{"id", 1}, {"command", "quit"}, {"args", Json::object()}}.dump();
    m_bridge.on_message("https://evil.example/", quit);
    m_bridge.on_message("kelvo://localhost.evil.example/", quit);
    m_bridge.on_message("file:///index.html", quit);
    m_bridge.on_message("", quit);
    m_bridge.on_message("kelvo://localhost/", "{not json");
    m_bridge.on_message("kelvo://localhost/", R"({"command":"quit"})");
    m_bridge.on_message("kelvo://localhost/", R"({"id":"1","command":"quit"})");
    m_bridge.on_message("kelvo://localhost/", "[1,2]");
    EXPECT_TRUE(m_sink->scripts().empty());
    EXPECT_TRUE(m_app->exits().empty());

    m_bridge.on_message("kelvo://localhost/", R"({"id":3,"command":7})");
    auto scripts = m_sink->scripts(1);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], reply_script(3, false, "invalid message: command missing"));
}

TEST(IsOwnPage, OnlyTheKelvoLocalhostOrigin) {
    EXPECT_TRUE(is_own_page("kelvo://localhost/index.html"));
    EXPECT_TRUE(is_own_page("kelvo://localhost"));
    EXPECT_FALSE(is_own_page("kelvo://localhost.evil/"));
    EXPECT_FALSE(is_own_page("kelvo://localhost:81/"));
    EXPECT_FALSE(is_own_page("https://localhost/"));
    EXPECT_FALSE(is_own_page("KELVO://LOCALHOST/"));
}

}  // namespace
}  // namespace kelvo::shell
