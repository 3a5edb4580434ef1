#include "app/commands.h"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fakes/recording_app.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using test::RecordingApp;

// Collects the one answer of an invoke, from whichever thread gives it.
class ReplyBox {
public:
    std::function<void(bool, Json)> callback() {
        return [this](bool ok, Json value) {
            std::lock_guard lock(m_mutex);
            m_replies.emplace_back(ok, std::move(value));
            m_changed.notify_all();
        };
    }

    std::pair<bool, Json> wait() {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, 10s, [this] { return !m_replies.empty(); })) {
            throw std::runtime_error("no answer within 10 s");
        }
        return m_replies.front();
    }

    size_t count() {
        std::lock_guard lock(m_mutex);
        return m_replies.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<bool, Json>> m_replies;
};

class CommandsTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>("/tmp/kelvo-data");
    CommandBodies bodies;

    Invoke call(std::string command, Json arguments, ReplyBox& box) {
        return Invoke{std::move(command), std::move(arguments), app, box.callback()};
    }
};

TEST_F(CommandsTest, UnknownNamesAreNotHandledAndNotAnswered) {
    bodies.claude_installed = [] { return true; };
    Dispatcher dispatcher(bodies);
    for (const char* name : {"", "qui", "Quit", "QUIT", "publisx", "projects_", "claude_installed_",
                             "github_accounts", "plugin:app|version"}) {
        ReplyBox box;
        EXPECT_FALSE(dispatcher.invoke_handler(call(name, Json::object(), box))) << name;
        EXPECT_EQ(box.count(), 0u) << name;
    }
    EXPECT_EQ(command_not_found_text("Quit"), "Command Quit not found");
    EXPECT_TRUE(app->exits().empty());
}

struct ArgumentCase {
    const char* command;
    const char* arguments;  // JSON
    const char* expected;
};

class ArgumentErrors : public CommandsTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentErrors, AnswerTheExactText) {
    bool body_ran = false;
    bodies.repo_head = [&](auto&&...) -> Result<std::string> {
        body_ran = true;
        return "sha";
    };
    bodies.publish = [&](auto&&...) -> Result<Json> {
        body_ran = true;
        return Json::object();
    };
    bodies.open_in_claude = [&](auto&&...) -> Result<void> {
        body_ran = true;
        return {};
    };
    Dispatcher dispatcher(bodies);
    ReplyBox box;
    ASSERT_TRUE(dispatcher.invoke_handler(
        call(GetParam().command, Json::parse(GetParam().arguments), box)));
    auto [ok, value] = box.wait();
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, Json(GetParam().expected));
    EXPECT_FALSE(body_ran);
    EXPECT_TRUE(app->on_top_changes().empty());
    EXPECT_TRUE(app->events().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentErrors,
    ::testing::Values(
        ArgumentCase{"repo_head", R"({"owner":"octo"})",
                     "invalid args `name` for command `repo_head`: command repo_head missing "
                     "required key name"},
        ArgumentCase{"repo_head", R"({})",
                     "invalid args `owner` for command `repo_head`: command repo_head missing "
                     "required key owner"},
        ArgumentCase{"repo_head", R"(null)",
                     "invalid args `owner` for command `repo_head`: command repo_head missing "
                     "required key owner"},
        ArgumentCase{"repo_head", R"({"owner":5,"name":"x"})",
                     "invalid args `owner` for command `repo_head`: invalid type: integer `5`, "
                     "expected a string"},
        ArgumentCase{"repo_head", R"({"owner":-3,"name":"x"})",
                     "invalid args `owner` for command `repo_head`: invalid type: integer `-3`, "
                     "expected a string"},
        ArgumentCase{"repo_head", R"({"owner":1.5,"name":"x"})",
                     "invalid args `owner` for command `repo_head`: invalid type: floating point "
                     "`1.5`, expected a string"},
        ArgumentCase{"repo_head", R"({"owner":null,"name":"x"})",
                     "invalid args `owner` for command `repo_head`: invalid type: null, expected a "
                     "string"},
        ArgumentCase{"repo_head", R"({"owner":["a"],"name":"x"})",
                     "invalid args `owner` for command `repo_head`: invalid type: sequence, "
                     "expected a string"},
        ArgumentCase{"repo_head", R"({"owner":{},"name":"x"})",
                     "invalid args `owner` for command `repo_head`: invalid type: map, expected a "
                     "string"},
        ArgumentCase{"keep_on_top", R"({"on":"yes"})",
                     "invalid args `on` for command `keep_on_top`: invalid type: string \"yes\", "
                     "expected a boolean"},
        ArgumentCase{"keep_on_top", R"({"on":1})",
                     "invalid args `on` for command `keep_on_top`: invalid type: integer `1`, "
                     "expected a boolean"},
        ArgumentCase{"publish", R"({"owner":"o","name":"n"})",
                     "invalid args `protect` for command `publish`: command publish missing "
                     "required key protect"},
        ArgumentCase{"publish", R"({"owner":"o","name":"n","protect":"true"})",
                     "invalid args `protect` for command `publish`: invalid type: string "
                     "\"true\", expected a boolean"},
        ArgumentCase{"open_in_claude", R"({"owner":"o","name":"n","ask":true})",
                     "invalid args `ask` for command `open_in_claude`: invalid type: boolean "
                     "`true`, expected a string"}));

TEST_F(CommandsTest, RawBytesPayloadNamesTheFirstKey) {
    Dispatcher dispatcher(bodies);
    ReplyBox box;
    Invoke invoke{"publish_direct", std::string("\x01\x02"), app, box.callback()};
    ASSERT_TRUE(dispatcher.invoke_handler(std::move(invoke)));
    EXPECT_EQ(box.wait().second,
              Json("invalid args `owner` for command `publish_direct`: command publish_direct "
                   "expected a value for key owner but the IPC call used a bytes payload"));
}

TEST_F(CommandsTest, ArgumentErrorComesBeforeTheDataFolder) {
    app = std::make_shared<RecordingApp>(std::filesystem::path{});  // no data folder
    Dispatcher dispatcher(bodies);
    ReplyBox box;
    ASSERT_TRUE(dispatcher.invoke_handler(call("publish", {{"owner", "o"}, {"name", "n"}}, box)));
    auto [ok, value] = box.wait();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(value.is_string()) << value.dump();
}

TEST_F(CommandsTest, MissingDataFolderStopsTheBody) {
    app = std::make_shared<RecordingApp>(std::filesystem::path{});
    bool body_ran = false;
    bodies.github_account = [&](const auto&) -> Result<std::optional<std::string>> {
        body_ran = true;
        return std::nullopt;
    };
    Dispatcher dispatcher(bodies);
    ReplyBox box;
    ASSERT_TRUE(dispatcher.invoke_handler(call("github_account", Json::object(), box)));
    auto [ok, value] = box.wait();
    EXPECT_FALSE(ok);
    EXPECT_EQ(value.dump(), R"({"code":"no-app-folder","detail":"unknown path"})");
    EXPECT_FALSE(body_ran);
}

TEST_F(CommandsTest, ProblemsReachThePageUnchanged) {
    bodies.repo_head = [](const auto&, const auto& owner, const auto&) -> Result<std::string> {
        if (owner == "none") {
            return fail("github-signed-out");
        }
        return fail("github-signed-out", "");
    };
    Dispatcher dispatcher(bodies);
    ReplyBox absent, empty;
    dispatcher.invoke_handler(call("repo_head", {{"owner", "none"}, {"name", "x"}}, absent));
    dispatcher.invoke_handler(call("repo_head", {{"owner", "empty"}, {"name", "x"}}, empty));
    EXPECT_EQ(absent.wait().second.dump(), R"({"code":"github-signed-out","detail":null})");
    EXPECT_EQ(empty.wait().second.dump(), R"({"code":"github-signed-out","detail":""})");
}

TEST_F(CommandsTest, AnswersAreWrittenAsJson) {
    bodies.github_account = [](const auto& data) -> Result<std::optional<std::string>> {
        EXPECT_EQ(data, std::filesystem::path("/tmp/kelvo-data"));
        return std::nullopt;
    };
    bodies.project_folder = [](const auto& owner, const auto&) -> Result<std::optional<std::string>> {
        return "/home/me/" + owner;
    };
    bodies.delete_self = []() -> Result<std::string> { return "trash"; };
    bodies.open_in_claude = [](auto&&...) -> Result<void> { return {}; };
    Dispatcher dispatcher(bodies);
    ReplyBox account, folder, removal, claude;
    dispatcher.invoke_handler(call("github_account", Json::object(), account));
    dispatcher.invoke_handler(call("project_folder", {{"owner", "o\"q"}, {"name", "n"}}, folder));
    dispatcher.invoke_handler(call("delete_self", Json::object(), removal));
    dispatcher.invoke_handler(
        call("open_in_claude", {{"owner", "o"}, {"name", "n"}, {"ask", "fix it"}}, claude));
    EXPECT_EQ(account.wait(), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(folder.wait().second.dump(), R"("/home/me/o\"q")");
    EXPECT_EQ(removal.wait(), std::make_pair(true, Json("trash")));
    EXPECT_EQ(claude.wait(), std::make_pair(true, Json(nullptr)));
}

TEST_F(CommandsTest, ThrowingBodyAnswersCrashedAndOthersKeepAnswering) {
    bodies.projects = [](auto&, const auto&) -> Result<Json> {
        throw std::runtime_error("broken invariant");
    };
    bodies.github_account = [](const auto&) -> Result<std::optional<std::string>> {
        return "octocat";
    };
    Dispatcher dispatcher(bodies);
    ReplyBox crashed;
    dispatcher.invoke_handler(call("projects", Json::object(), crashed));
    auto [ok, value] = crashed.wait();
    EXPECT_FALSE(ok);
    EXPECT_EQ(value["code"], "crashed");
    EXPECT_TRUE(value["detail"].get<std::string>().starts_with("task ")) << value.dump();
    EXPECT_NE(value["detail"].get<std::string>().find("broken invariant"), std::string::npos);

    ReplyBox after;
    dispatcher.invoke_handler(call("github_account", Json::object(), after));
    EXPECT_EQ(after.wait(), std::make_pair(true, Json("octocat")));
}

TEST_F(CommandsTest, AThrowWhoseMessageIsNotUtf8StillAnswersCrashed) {
    // Messages of system errors carry paths, and paths need not be UTF-8.
    bodies.projects = [](auto&, const auto&) -> Result<Json> {
        throw std::runtime_error("cannot remove /tmp/\xFF\xFE");
    };
    Dispatcher dispatcher(bodies);
    ReplyBox crashed;
    dispatcher.invoke_handler(call("projects", Json::object(), crashed));
    auto [ok, value] = crashed.wait();
    EXPECT_FALSE(ok);
    EXPECT_EQ(value["code"], "crashed");
    EXPECT_NE(value["detail"].get<std::string>().find("cannot remove /tmp/\uFFFD\uFFFD"),
              std::string::npos)
        << value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

TEST_F(CommandsTest, TwoCommandsRunAtOnce) {
    // Each body waits for the other to start: only concurrent bodies get past the barrier.
    std::barrier both_running(2);
    bodies.repo_head = [&](const auto&, const auto& owner, const auto&) -> Result<std::string> {
        both_running.arrive_and_wait();
        return "head-of-" + owner;
    };
    Dispatcher dispatcher(bodies);
    ReplyBox first, second;
    dispatcher.invoke_handler(call("repo_head", {{"owner", "a"}, {"name", "x"}}, first));
    dispatcher.invoke_handler(call("repo_head", {{"owner", "b"}, {"name", "x"}}, second));
    EXPECT_EQ(first.wait(), std::make_pair(true, Json("head-of-a")));
    EXPECT_EQ(second.wait(), std::make_pair(true, Json("head-of-b")));
}

TEST_F(CommandsTest, InPlaceCommandsAnswerBeforeReturning) {
    bodies.claude_installed = [] { return true; };
    Dispatcher dispatcher(bodies);

    ReplyBox on, off, installed, quit;
    ASSERT_TRUE(dispatcher.invoke_handler(call("keep_on_top", {{"on", true}}, on)));
    ASSERT_TRUE(dispatcher.invoke_handler(call("keep_on_top", {{"on", false}}, off)));
    ASSERT_TRUE(dispatcher.invoke_handler(call("claude_installed", Json::object(), installed)));
    ASSERT_TRUE(dispatcher.invoke_handler(call("quit", Json::object(), quit)));
    ASSERT_EQ(on.count() + off.count() + installed.count() + quit.count(), 4u);

    EXPECT_EQ(on.wait(), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(installed.wait(), std::make_pair(true, Json(true)));
    EXPECT_EQ(quit.wait(), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(app->on_top_changes(), (std::vector<bool>{true, false}));
    EXPECT_EQ(app->exits(), std::vector<int>{0});
}

TEST_F(CommandsTest, KeepOnTopWithoutWindowStillAnswers) {
    app = std::make_shared<RecordingApp>("/tmp/kelvo-data", /*has_window=*/false);
    Dispatcher dispatcher(bodies);
    ReplyBox box;
    ASSERT_TRUE(dispatcher.invoke_handler(call("keep_on_top", {{"on", true}}, box)));
    EXPECT_EQ(box.wait(), std::make_pair(true, Json(nullptr)));
    EXPECT_TRUE(app->on_top_changes().empty());
}

TEST_F(CommandsTest, ClaudeInstalledIsFalseWithoutAnswer) {
    bodies.claude_installed = [] { return false; };
    Dispatcher dispatcher(bodies);
    ReplyBox box;
    dispatcher.invoke_handler(call("claude_installed", Json::object(), box));
    EXPECT_EQ(box.wait(), std::make_pair(true, Json(false)));
}

TEST_F(CommandsTest, ABodyNotYetBuiltAnswersAProblem) {
    Dispatcher dispatcher(bodies);
    ReplyBox box;
    dispatcher.invoke_handler(call("delete_self", Json::object(), box));
    auto [ok, value] = box.wait();
    EXPECT_FALSE(ok);
    EXPECT_EQ(value["code"], "unavailable");
}

TEST(Progress, PayloadsAreCompactWithStepFirst) {
    RecordingApp app("/tmp");
    emit_step(app, "build");
    ASSERT_TRUE(emit_progress(app, "approve", "https://github.com/o/n/pull/1"));
    auto events = app.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "progress");
    EXPECT_EQ(events[0].payload, R"({"step":"build"})");
    EXPECT_EQ(events[1].payload, R"({"step":"approve","link":"https://github.com/o/n/pull/1"})");
}

TEST(Problems, JsonFormHasCodeThenDetail) {
    EXPECT_EQ(problem_to_json(make_problem("network", "builder error")).dump(),
              R"({"code":"network","detail":"builder error"})");
    EXPECT_EQ(problem_to_json(make_problem("crashed")).dump(), R"({"code":"crashed","detail":null})");
}

TEST(WindowPins, PinAndUnpinAroundTheirScope) {
    RecordingApp app("/tmp");
    {
        WindowPin pin(app);
        EXPECT_TRUE(pin.pinned());
        EXPECT_TRUE(app.on_top());
    }
    EXPECT_EQ(app.on_top_changes(), (std::vector<bool>{true, false}));

    RecordingApp windowless("/tmp", false);
    WindowPin pin(windowless);
    EXPECT_FALSE(pin.pinned());
}

}  // namespace
}  // namespace kelvo
