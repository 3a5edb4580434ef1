/*
 * Sends calls through a Dispatcher over the program's real command table and checks the answers
 * the page would get. A test swaps bodies in the table, builds the dispatcher, hands it an Invoke
 * and reads the reply from a ReplyBox. Some commands run as tasks and answer from another thread,
 * while keep_on_top, claude_installed and quit answer before invoke_handler returns. A call is
 * checked for its name, then its arguments, then the data folder, before its body runs. The tests
 * at the end cover progress events, the JSON form of problems and window pins without a
 * dispatcher.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/commands.h"
#include "fakes/recording_app.h"
#include "fakes/temp_folder.h"
#include "support/stop.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using test::RecordingApp;

// Collects the one answer of an invoke, from whichever thread gives it.
class ReplyBox {
public:
    // The callback points back at this box, so the box must outlive the call. Notifying while the
    // lock is held keeps wait() from returning, and the box from being destroyed, before the
    // notification is done.
    std::function<void(bool, Json)> callback() {
        return [this](bool ok, Json value) {
            std::lock_guard lock(m_mutex);
            m_replies.emplace_back(ok, std::move(value));
            m_changed.notify_all();
        };
    }

    // An answer that came before the call is found at once, since the condition is checked before
    // any waiting. The reply stays in the list, so count() is unchanged and a second wait() gives
    // the same one. A missing answer throws, which fails the test and does not hang it.
    std::pair<bool, Json> wait() {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, 60s, [this] { return !m_replies.empty(); })) {
            throw std::runtime_error("no answer within 60 s");
        }
        return m_replies.front();
    }

    // Does not wait. A count read right after invoke_handler tells whether the command answered in
    // place.
    size_t count() {
        std::lock_guard lock(m_mutex);
        return m_replies.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<bool, Json>> m_replies;
};

// The real table of the program, with chosen bodies swapped in where a test watches one: the
// names, arguments, run modes and data-folder needs stay the program's own.
class CommandsTest : public ::testing::Test {
protected:
    // The order of these members matters: the data folder's path is made from the root, and the
    // app from that path.
    test::TempFolder root;
    const std::filesystem::path data_folder = root / "kelvo-data";
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>(data_folder);
    std::shared_ptr<TaskRunner> tasks = std::make_shared<TaskRunner>();
    // The lookup is told that a scheme handler exists, so claude_installed answers true whatever
    // is installed on the machine.
    CommandTable table = make_command_table(CommandSetup{
        .settings = Settings{},
        .claude = platform::ClaudeLookup{.has_scheme_handler = [] { return true; }},
    });

    void replace(std::string_view name, CommandBody body) {
        CommandSpec* spec = table.find(name);
        // A failed ASSERT leaves this helper, not the test that called it; it does keep the null
        // pointer from being used below.
        ASSERT_NE(spec, nullptr) << name;
        spec->body = std::move(body);
    }

    // The tests finish their changes to the table before they ask for a dispatcher, and should go
    // on doing so, so that none depends on whether later changes are seen.
    Dispatcher dispatcher() { return Dispatcher(table, tasks); }

    // Takes the app as it is at this moment, so a test that wants another one has to replace it
    // before the call.
    Invoke call(std::string command, Json arguments, ReplyBox& box) {
        return Invoke{std::move(command), std::move(arguments), app, box.callback()};
    }
};

TEST_F(CommandsTest, TheTableHoldsTheTwelveCommands) {
    // The names come back in alphabetical order, whatever the order in which the commands were
    // added.
    EXPECT_EQ(table.names(),
              (std::vector<std::string>{"claude_installed", "delete_self", "github_account",
                                        "github_sign_in", "keep_on_top", "open_in_claude",
                                        "project_folder", "projects", "publish", "publish_direct",
                                        "quit", "repo_head"}));
    // Adding a name twice is a programming error and throws; it does not replace the first
    // command.
    EXPECT_THROW(table.add({.name = "quit"}), std::logic_error);
}

TEST_F(CommandsTest, UnknownNamesAreNotHandledAndNotAnswered) {
    auto commands = dispatcher();
    // Near misses: the empty name, a shortened one, other letter case, a changed letter and added
    // endings. None may be taken for a command by its beginning or without regard to case.
    for (const char* name : {"", "qui", "Quit", "QUIT", "publisx", "projects_", "claude_installed_",
                             "github_accounts", "plugin:app|version"}) {
        ReplyBox box;
        // False hands the call back to the caller, which has to answer it. The box stays empty
        // because a reply from here as well would answer the same call twice.
        EXPECT_FALSE(commands.invoke_handler(call(name, Json::object(), box))) << name;
        EXPECT_EQ(box.count(), 0u) << name;
    }
    EXPECT_EQ(command_not_found_text("Quit"), "Command Quit not found");
    EXPECT_TRUE(app->exits().empty());
}

TEST_F(CommandsTest, ALongNameIsFoundByTheTableAlone) {
    // Nothing limits a name's length but the table: a 17-byte command is found like any other.
    table.add({.name = "seventeen_letters",
               .body = [](const CommandCall&) -> Result<Json> { return Json("found"); }});
    auto commands = dispatcher();
    ReplyBox box;
    ASSERT_TRUE(commands.invoke_handler(call("seventeen_letters", Json::object(), box)));
    EXPECT_EQ(box.wait(), std::make_pair(true, Json("found")));
}

// One call with bad arguments and the exact text it must be answered with. Argument errors reach
// the page as a plain string, not as an object with a code.
struct ArgumentCase {
    const char* name;
    const char* command;
    const char* arguments;  // JSON
    const char* expected;
};

class ArgumentErrors : public CommandsTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentErrors, AnswerTheExactText) {
    std::atomic<bool> body_ran = false;
    // Each body is replaced by one that sets the flag, so a command that ran despite its bad
    // arguments would be noticed whichever it was.
    for (const auto& name : table.names()) {
        replace(name, [&](const CommandCall&) -> Result<Json> {
            body_ran = true;
            return Json("ran");
        });
    }
    auto commands = dispatcher();
    ReplyBox box;
    ASSERT_TRUE(
        commands.invoke_handler(call(GetParam().command, Json::parse(GetParam().arguments), box)));
    auto [ok, value] = box.wait();
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, Json(GetParam().expected));
    EXPECT_FALSE(body_ran);
    EXPECT_TRUE(app->on_top_changes().empty());
    EXPECT_TRUE(app->events().empty());
}

// The keys are checked in the order the command declares them, so "{}" for repo_head names `owner`
// although `name` is missing too. A null payload counts as an object without keys, while a null
// value is a value of the wrong type. Nothing is converted: 1 is not a boolean, and neither is the
// string "true".
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentErrors,
    ::testing::Values(
        ArgumentCase{"repo_head_missing_name", "repo_head", R"({"owner":"octo"})",
                     "invalid args `name` for command `repo_head`: command repo_head missing "
                     "required key name"},
        ArgumentCase{"repo_head_empty_object", "repo_head", R"({})",
                     "invalid args `owner` for command `repo_head`: command repo_head missing "
                     "required key owner"},
        ArgumentCase{"repo_head_null", "repo_head", R"(null)",
                     "invalid args `owner` for command `repo_head`: command repo_head missing "
                     "required key owner"},
        ArgumentCase{"repo_head_integer", "repo_head", R"({"owner":5,"name":"x"})",
                     "invalid args `owner` for command `repo_head`: invalid type: integer `5`, "
                     "expected a string"},
        ArgumentCase{"repo_head_negative", "repo_head", R"({"owner":-3,"name":"x"})",
                     "invalid args `owner` for command `repo_head`: invalid type: integer `-3`, "
                     "expected a string"},
        ArgumentCase{"repo_head_float", "repo_head", R"({"owner":1.5,"name":"x"})",
                     "invalid args `owner` for command `repo_head`: invalid type: floating point "
                     "`1.5`, expected a string"},
        ArgumentCase{"repo_head_null_value", "repo_head", R"({"owner":null,"name":"x"})",
                     "invalid args `owner` for command `repo_head`: invalid type: null, expected a "
                     "string"},
        ArgumentCase{"repo_head_sequence", "repo_head", R"({"owner":["a"],"name":"x"})",
                     "invalid args `owner` for command `repo_head`: invalid type: sequence, "
                     "expected a string"},
        ArgumentCase{"repo_head_map", "repo_head", R"({"owner":{},"name":"x"})",
                     "invalid args `owner` for command `repo_head`: invalid type: map, expected a "
                     "string"},
        ArgumentCase{"keep_on_top_string", "keep_on_top", R"({"on":"yes"})",
                     "invalid args `on` for command `keep_on_top`: invalid type: string \"yes\", "
                     "expected a boolean"},
        ArgumentCase{"keep_on_top_integer", "keep_on_top", R"({"on":1})",
                     "invalid args `on` for command `keep_on_top`: invalid type: integer `1`, "
                     "expected a boolean"},
        ArgumentCase{"publish_missing_protect", "publish", R"({"owner":"o","name":"n"})",
                     "invalid args `protect` for command `publish`: command publish missing "
                     "required key protect"},
        ArgumentCase{"publish_string_protect", "publish",
                     R"({"owner":"o","name":"n","protect":"true"})",
                     "invalid args `protect` for command `publish`: invalid type: string "
                     "\"true\", expected a boolean"},
        ArgumentCase{"publish_direct_missing_name", "publish_direct",
                     R"({"owner":"o","protect":true})",
                     "invalid args `name` for command `publish_direct`: command publish_direct "
                     "missing required key name"},
        ArgumentCase{"project_folder_integer_name", "project_folder", R"({"owner":"o","name":7})",
                     "invalid args `name` for command `project_folder`: invalid type: integer "
                     "`7`, expected a string"},
        ArgumentCase{"open_in_claude_boolean_ask", "open_in_claude",
                     R"({"owner":"o","name":"n","ask":true})",
                     "invalid args `ask` for command `open_in_claude`: invalid type: boolean "
                     "`true`, expected a string"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) {
        // Names each case in the test's output in place of its index; gtest wants these names
        // unique and made of letters, digits and underscores.
        return std::string(info.param.name);
    });

TEST_F(CommandsTest, CommandsWithoutArgumentsTakeAnyPayload) {
    for (const auto& name : table.names()) {
        // Answering with the command's own name shows below that each call reached its own body.
        replace(name, [](const CommandCall& call) -> Result<Json> { return Json(call.command()); });
    }
    auto commands = dispatcher();
    for (const char* name : {"github_account", "github_sign_in", "projects", "delete_self",
                             "claude_installed", "quit"}) {
        ReplyBox box;
        // A string in place of JSON is a payload of raw bytes. These commands declare no
        // arguments, so nothing looks into it.
        ASSERT_TRUE(
            commands.invoke_handler(Invoke{name, std::string("\x01"), app, box.callback()}));
        EXPECT_EQ(box.wait(), std::make_pair(true, Json(name))) << name;
    }
}

TEST_F(CommandsTest, RawBytesPayloadNamesTheFirstKey) {
    auto commands = dispatcher();
    ReplyBox box;
    // Raw bytes have no keys to look up, so the error is about the payload's kind and names the
    // first key the command declares.
    Invoke invoke{"publish_direct", std::string("\x01\x02"), app, box.callback()};
    ASSERT_TRUE(commands.invoke_handler(std::move(invoke)));
    EXPECT_EQ(box.wait().second,
              Json("invalid args `owner` for command `publish_direct`: command publish_direct "
                   "expected a value for key owner but the IPC call used a bytes payload"));
}

TEST_F(CommandsTest, ArgumentErrorComesBeforeTheDataFolder) {
    app = std::make_shared<RecordingApp>(std::filesystem::path{});  // no data folder
    auto commands = dispatcher();
    ReplyBox box;
    // This call has two faults: `protect` is missing and so is the data folder. A string answer
    // means the argument error won, because the folder's problem would be an object.
    ASSERT_TRUE(commands.invoke_handler(call("publish", {{"owner", "o"}, {"name", "n"}}, box)));
    auto [ok, value] = box.wait();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(value.is_string()) << value.dump();
}

TEST_F(CommandsTest, MissingDataFolderStopsTheBody) {
    app = std::make_shared<RecordingApp>(std::filesystem::path{});
    std::atomic<bool> body_ran = false;
    replace("github_account", [&](const CommandCall&) -> Result<Json> {
        body_ran = true;
        return Json(nullptr);
    });
    auto commands = dispatcher();
    ReplyBox box;
    // The call still counts as handled: the command exists, and the problem is its answer.
    ASSERT_TRUE(commands.invoke_handler(call("github_account", Json::object(), box)));
    auto [ok, value] = box.wait();
    EXPECT_FALSE(ok);
    EXPECT_EQ(value.dump(), R"({"code":"no-app-folder","detail":"unknown path"})");
    EXPECT_FALSE(body_ran);
}

// A problem without a detail and one with an empty detail are different answers, null and "", and
// the difference must survive the way to the page.
TEST_F(CommandsTest, ProblemsReachThePageUnchanged) {
    replace("repo_head", [](const CommandCall& call) -> Result<Json> {
        if (call.text("owner") == "none") {
            return fail("github-signed-out");
        }
        return fail("github-signed-out", "");
    });
    auto commands = dispatcher();
    // A box for each call, because tasks may finish in either order and the answers would
    // otherwise be mixed up.
    ReplyBox absent, empty;
    commands.invoke_handler(call("repo_head", {{"owner", "none"}, {"name", "x"}}, absent));
    commands.invoke_handler(call("repo_head", {{"owner", "empty"}, {"name", "x"}}, empty));
    EXPECT_EQ(absent.wait().second.dump(), R"({"code":"github-signed-out","detail":null})");
    EXPECT_EQ(empty.wait().second.dump(), R"({"code":"github-signed-out","detail":""})");
}

TEST_F(CommandsTest, BodiesGetTheirArgumentsAndTheDataFolderTheyDeclare) {
    replace("github_account", [this](const CommandCall& call) -> Result<Json> {
        // The folder is given to commands that declare a need for it. project_folder declares none
        // and gets an empty path, as the next body checks.
        EXPECT_EQ(call.data(), data_folder);
        return answer_json(Result<std::optional<std::string>>(std::nullopt));
    });
    replace("project_folder", [](const CommandCall& call) -> Result<Json> {
        EXPECT_TRUE(call.data().empty()) << "project_folder needs no data folder";
        return answer_json(Result<std::optional<std::string>>("/home/me/" + call.text("owner")));
    });
    replace("delete_self", [](const CommandCall&) -> Result<Json> { return Json("trash"); });
    replace("open_in_claude", [](const CommandCall& call) -> Result<Json> {
        EXPECT_EQ(call.text("ask"), "fix it");
        return answer_json(Result<void>());
    });
    replace("publish", [](const CommandCall& call) -> Result<Json> {
        return Json{{"repo", call.text("owner") + "/" + call.text("name")},
                    {"protect", call.flag("protect")}};
    });
    auto commands = dispatcher();
    ReplyBox account, folder, removal, claude, publish;
    commands.invoke_handler(call("github_account", Json::object(), account));
    // The quotation mark in the owner's name has to come back escaped in the JSON text checked
    // below.
    commands.invoke_handler(call("project_folder", {{"owner", "o\"q"}, {"name", "n"}}, folder));
    commands.invoke_handler(call("delete_self", Json::object(), removal));
    commands.invoke_handler(
        call("open_in_claude", {{"owner", "o"}, {"name", "n"}, {"ask", "fix it"}}, claude));
    commands.invoke_handler(
        call("publish", {{"owner", "o"}, {"name", "n"}, {"protect", true}}, publish));
    // An absent optional value is answered as null, and so is a body without a result, as
    // open_in_claude shows further down.
    EXPECT_EQ(account.wait(), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(folder.wait().second.dump(), R"("/home/me/o\"q")");
    EXPECT_EQ(removal.wait(), std::make_pair(true, Json("trash")));
    EXPECT_EQ(claude.wait(), std::make_pair(true, Json(nullptr)));
    // Keys keep the order in which the body wrote them; sorted ones would put "protect" before
    // "repo".
    EXPECT_EQ(publish.wait().second.dump(), R"({"repo":"o/n","protect":true})");
}

// The data folder names the user's repositories in its work folders and holds the GitHub sign-in
// of the application's own gh: a body that needs it finds it the user's alone, made so when it
// was missing or open to others.
TEST_F(CommandsTest, ABodyFindsItsDataFolderTheUsersAlone) {
    // Written by the task and read here after wait(); the lock inside the box puts the write
    // before the read.
    std::vector<unsigned> seen;
    replace("github_account", [&](const CommandCall& call) -> Result<Json> {
        struct stat info {};
        EXPECT_EQ(::stat(call.data().c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions.
        seen.push_back(info.st_mode & 0777);
        return Json(nullptr);
    });
    auto commands = dispatcher();
    // In the first round the folder does not exist yet. In the second it does, and is opened to
    // others as 0755 beforehand. The body must see 0700 both times.
    for (const bool existing : {false, true}) {
        if (existing) {
            ASSERT_EQ(::chmod(data_folder.c_str(), 0755), 0);
        }
        ReplyBox box;
        commands.invoke_handler(call("github_account", Json::object(), box));
        EXPECT_EQ(box.wait(), std::make_pair(true, Json(nullptr)));
    }
    EXPECT_EQ(seen, (std::vector<unsigned>{0700, 0700}));
}

TEST_F(CommandsTest, ThrowingBodyAnswersCrashedAndOthersKeepAnswering) {
    replace("projects", [](const CommandCall&) -> Result<Json> {
        throw std::runtime_error("broken invariant");
    });
    replace("github_account", [](const CommandCall&) -> Result<Json> { return Json("octocat"); });
    auto commands = dispatcher();
    ReplyBox crashed;
    commands.invoke_handler(call("projects", Json::object(), crashed));
    auto [ok, value] = crashed.wait();
    EXPECT_FALSE(ok);
    EXPECT_EQ(value["code"], "crashed");
    // A body that ran as a task is reported as a task, with the exception's message inside the
    // detail.
    EXPECT_TRUE(value["detail"].get<std::string>().starts_with("task ")) << value.dump();
    EXPECT_NE(value["detail"].get<std::string>().find("broken invariant"), std::string::npos);

    ReplyBox after;
    // The same dispatcher and runner are used again: one throwing body must not take the later
    // calls down with it.
    commands.invoke_handler(call("github_account", Json::object(), after));
    EXPECT_EQ(after.wait(), std::make_pair(true, Json("octocat")));
}

TEST_F(CommandsTest, AThrowWhoseMessageIsNotUtf8StillAnswersCrashed) {
    // Messages of system errors carry paths, and paths need not be UTF-8.
    replace("projects", [](const CommandCall&) -> Result<Json> {
        throw std::runtime_error("cannot remove /tmp/\xFF\xFE");
    });
    auto commands = dispatcher();
    ReplyBox crashed;
    commands.invoke_handler(call("projects", Json::object(), crashed));
    auto [ok, value] = crashed.wait();
    EXPECT_FALSE(ok);
    EXPECT_EQ(value["code"], "crashed");
    // Each of the two invalid bytes becomes a U+FFFD of its own. Should the check fail, the
    // message is printed with the replacing handler, since the default one throws on invalid UTF-8
    // and would hide the failure.
    EXPECT_NE(value["detail"].get<std::string>().find("cannot remove /tmp/\uFFFD\uFFFD"),
              std::string::npos)
        << value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// In place or as a task, a body passes the same guard: the page's call is answered either way,
// and the window's own commands keep answering after one of them threw.
TEST_F(CommandsTest, AThrowingInPlaceBodyAnswersCrashedBeforeReturning) {
    replace("keep_on_top", [](const CommandCall& call) -> Result<Json> {
        throw std::runtime_error(call.flag("on") ? "broken window" : "");
    });
    // An int is no std::exception and has no message to read, so the answer names the command and
    // says no more.
    replace("claude_installed", [](const CommandCall&) -> Result<Json> { throw 42; });
    auto commands = dispatcher();
    ReplyBox thrown, unknown, after;
    ASSERT_TRUE(commands.invoke_handler(call("keep_on_top", {{"on", true}}, thrown)));
    ASSERT_TRUE(commands.invoke_handler(call("claude_installed", Json::object(), unknown)));
    // Both counts are read before any wait(), so the answers must already be there. Waiting first
    // would let a command that ran as a task pass as well.
    ASSERT_EQ(thrown.count() + unknown.count(), 2u) << "answered before invoke_handler returned";
    // The detail starts with "command" here, where a body that ran as a task has "task".
    EXPECT_EQ(
        thrown.wait().second.dump(),
        R"({"code":"crashed","detail":"command keep_on_top panicked with message \"broken window\""})");
    EXPECT_EQ(unknown.wait().second.dump(),
              R"({"code":"crashed","detail":"command claude_installed panicked"})");

    ASSERT_TRUE(commands.invoke_handler(call("quit", Json::object(), after)));
    EXPECT_EQ(after.wait(), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(app->exits(), std::vector<int>{0});
}

TEST_F(CommandsTest, TwoCommandsRunAtOnce) {
    // Each body waits for the other to start: only concurrent bodies get past the barrier.
    std::barrier both_running(2);
    replace("repo_head", [&](const CommandCall& call) -> Result<Json> {
        both_running.arrive_and_wait();
        return Json("head-of-" + call.text("owner"));
    });
    auto commands = dispatcher();
    ReplyBox first, second;
    commands.invoke_handler(call("repo_head", {{"owner", "a"}, {"name", "x"}}, first));
    commands.invoke_handler(call("repo_head", {{"owner", "b"}, {"name", "x"}}, second));
    EXPECT_EQ(first.wait(), std::make_pair(true, Json("head-of-a")));
    EXPECT_EQ(second.wait(), std::make_pair(true, Json("head-of-b")));
}

TEST_F(CommandsTest, InPlaceCommandsAnswerBeforeReturning) {
    auto commands = dispatcher();
    ReplyBox on, off, installed, quit;
    ASSERT_TRUE(commands.invoke_handler(call("keep_on_top", {{"on", true}}, on)));
    ASSERT_TRUE(commands.invoke_handler(call("keep_on_top", {{"on", false}}, off)));
    ASSERT_TRUE(commands.invoke_handler(call("claude_installed", Json::object(), installed)));
    ASSERT_TRUE(commands.invoke_handler(call("quit", Json::object(), quit)));
    // Four calls and four answers before the first wait() show that each of these commands ran on
    // the calling thread.
    ASSERT_EQ(on.count() + off.count() + installed.count() + quit.count(), 4u);

    EXPECT_EQ(on.wait(), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(installed.wait(), std::make_pair(true, Json(true)));
    EXPECT_EQ(quit.wait(), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(app->on_top_changes(), (std::vector<bool>{true, false}));
    // The exit is asked of the app with code 0 and recorded here; the page's call is still
    // answered with null.
    EXPECT_EQ(app->exits(), std::vector<int>{0});
}

TEST_F(CommandsTest, KeepOnTopWithoutWindowStillAnswers) {
    // Replaces the app before call() reads it. Without a window there is nothing to pin, which is
    // no failure: the answer is the same null.
    app = std::make_shared<RecordingApp>(data_folder, /*has_window=*/false);
    auto commands = dispatcher();
    ReplyBox box;
    ASSERT_TRUE(commands.invoke_handler(call("keep_on_top", {{"on", true}}, box)));
    EXPECT_EQ(box.wait(), std::make_pair(true, Json(nullptr)));
    EXPECT_TRUE(app->on_top_changes().empty());
}

TEST_F(CommandsTest, ClaudeInstalledIsFalseWithoutAnswer) {
    // No scheme handler answers and neither path exists, so no part of the lookup can find an
    // installation, whatever the machine has.
    table = make_command_table(CommandSetup{
        .settings = Settings{},
        .claude = platform::ClaudeLookup{.has_scheme_handler = [] { return false; },
                                         .system_app = "/nonexistent/Claude.app",
                                         .home = "/nonexistent"},
    });
    auto commands = dispatcher();
    ReplyBox box;
    commands.invoke_handler(call("claude_installed", Json::object(), box));
    EXPECT_EQ(box.wait(), std::make_pair(true, Json(false)));
}

TEST_F(CommandsTest, AStoppedRunnerAnswersNewTasksCancelled) {
    // The runner is stopped before the call, so the body never gets to run. The page still gets an
    // answer and is not left waiting: the code of a crash, with a detail that says the task was
    // cancelled.
    ASSERT_TRUE(tasks->stop_all(std::chrono::seconds(60)));
    auto commands = dispatcher();
    ReplyBox box;
    ASSERT_TRUE(commands.invoke_handler(call("github_account", Json::object(), box)));
    auto [ok, value] = box.wait();
    EXPECT_FALSE(ok);
    EXPECT_EQ(value["code"], "crashed");
    EXPECT_TRUE(value["detail"].get<std::string>().ends_with(" was cancelled")) << value.dump();
}

TEST_F(CommandsTest, BodiesSeeTheirTaskAskedToStop) {
    std::atomic<bool> started = false;
    replace("repo_head", [&](const CommandCall&) -> Result<Json> {
        started = true;
        // Waits that the stop ends early, as the polling waits of the flows do. Ten minutes, far
        // past the runner's limit: a sleep the stop did not wake would still be running then.
        const bool slept = sleep_unless_stopped(std::chrono::minutes(10));
        // Both values are read inside the body: false says the sleep was cut short, true says the
        // body's own thread sees the request to stop.
        return Json{{"slept", slept}, {"stopped", stop_requested()}};
    });
    auto commands = dispatcher();
    ReplyBox box;
    commands.invoke_handler(call("repo_head", {{"owner", "o"}, {"name", "n"}}, box));
    // The stop has to find the body already running; one that came earlier would not show that a
    // sleeping body is woken.
    while (!started) {
        std::this_thread::sleep_for(1ms);
    }
    // True means the tasks ended within the 60 s allowed. A sleep left to run its ten minutes
    // would exceed them.
    EXPECT_TRUE(tasks->stop_all(std::chrono::seconds(60)));
    EXPECT_EQ(box.wait().second.dump(), R"({"slept":false,"stopped":true})");
}

TEST(Progress, PayloadsAreCompactWithStepFirst) {
    RecordingApp app("/tmp");
    emit_step(app, "build");
    emit_progress(app, "approve", "https://github.com/o/n/pull/1");
    auto events = app.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "progress");
    // A step without a link has no "link" key at all, not a null one. With a link, "step" still
    // comes first, although sorted keys would put it last.
    EXPECT_EQ(events[0].payload, R"({"step":"build"})");
    EXPECT_EQ(events[1].payload, R"({"step":"approve","link":"https://github.com/o/n/pull/1"})");
}

TEST(Problems, JsonFormHasCodeThenDetail) {
    EXPECT_EQ(problem_to_json(make_problem("network", "builder error")).dump(),
              R"({"code":"network","detail":"builder error"})");
    // Unlike the link of a progress event, an absent detail is written out as null, so both keys
    // are there in either case.
    EXPECT_EQ(problem_to_json(make_problem("crashed")).dump(),
              R"({"code":"crashed","detail":null})");
}

TEST(WindowPins, PinAndUnpinAroundTheirScope) {
    RecordingApp app("/tmp");
    {
        // Pins the window when it is made and unpins it when the block ends, which is why the full
        // list of changes is compared after the closing brace.
        WindowPin pin(app);
        EXPECT_TRUE(pin.pinned());
        EXPECT_TRUE(app.on_top());
    }
    EXPECT_EQ(app.on_top_changes(), (std::vector<bool>{true, false}));

    RecordingApp windowless("/tmp", false);
    WindowPin pin(windowless);
    // Without a window the pin holds nothing, and the code that made it can ask so through
    // pinned().
    EXPECT_FALSE(pin.pinned());
}

}  // namespace
}  // namespace kelvo
