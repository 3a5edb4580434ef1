/*
 * Checks the sign-in that runs gh's own web login, reads its output for the one-time code, passes
 * that code to the app as an event and opens the device page. A fake gh is steered through
 * control: the tests choose what it prints and how it ends, and release() lets a waiting login
 * finish. Tests that must act in the middle of a login run it on a second thread, and the others
 * call it directly. Much of the file is about when the sign-in stops waiting: at gh's exit, at the
 * deadline or on a stop request.
 */
#include "github/device_sign_in.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <future>
#include <stop_token>

#include "fakes/recording_app.h"
#include "github_fixture.h"
#include "support/stop.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

class DeviceSignInTest : public GitHubFixture {
protected:
    // By default gh is already installed and its login yields a token whose account is "octo", so
    // each test changes just the part it is about.
    DeviceSignInTest() {
        install_own_gh();
        github.add_token("new-token", {.login = "octo", .scopes = "repo, workflow"});
        control.set_login_token("new-token");
    }

    // The returned future blocks in its destructor until the sign-in ends, so a test that leaves
    // early still waits for gh to exit or for the deadline.
    std::future<Result<std::string>> start() {
        return std::async(std::launch::async,
                          [this] { return gh_device_sign_in(app, settings, data, options); });
    }

    std::vector<EmittedEvent> code_events() const {
        std::vector<EmittedEvent> events;
        for (auto& event : app.events()) {
            if (event.name == "github-code") {
                events.push_back(event);
            }
        }
        return events;
    }

    RecordingApp app;
};

TEST_F(DeviceSignInTest, SendsTheCodeOnceOpensTheDevicePageOnceAndAnswersTheLogin) {
    // The first code is in lower case and is sent on in upper case, as "ABCD-12EF". The second
    // line holds another code, which must be ignored because one has been sent already.
    control.set_login_lines({"! First copy your one-time code: abcd-12ef",
                             "then maybe WXYZ-0123 again",
                             "Press Enter to open github.com in your browser..."});
    auto result = start();
    ASSERT_TRUE(eventually([&] { return !code_events().empty(); }));
    // The device page follows the event; both only once, and gh is still waiting meanwhile.
    ASSERT_TRUE(eventually([&] { return !app.opened_urls().empty(); }));
    // Leaves time for a second event or a second page to show up before they are counted below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The sign-in must not have answered yet: showing the code is not the end, gh's exit is.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    control.release();

    auto login = result.get();
    ASSERT_TRUE(login) << to_string(login.error());
    EXPECT_EQ(*login, "octo");
    auto events = code_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "\"ABCD-12EF\"");
    EXPECT_EQ(app.opened_urls(), std::vector<std::string>{settings.github_web + "/login/device"});
    EXPECT_EQ(read_text(gh_token_file(own_config(), "github.com")), "new-token");

    auto calls = control.calls();
    ASSERT_FALSE(calls.empty());
    // Only the first call is compared, as the sign-in may run gh again after the login.
    EXPECT_EQ(calls[0], own_gh().string() + " config=" + own_config().string() +
                            " auth login --web --hostname github.com --git-protocol https "
                            "--skip-ssh-key --scopes workflow");
}

TEST_F(DeviceSignInTest, InstallsTheOwnGhFirst) {
    fs::remove(own_gh());
    serve_gh_release();
    // Released beforehand, because the sign-in runs on this thread and nothing could release it
    // later.
    control.release();
    auto login = gh_device_sign_in(app, settings, data, options);
    ASSERT_TRUE(login) << to_string(login.error());
    EXPECT_EQ(*login, "octo");
    EXPECT_EQ(github.download_count(release_path()), 1);
}

TEST_F(DeviceSignInTest, InstallFailureIsAnsweredUnchanged) {
    // With gh removed and no release served, the installation has nothing to download.
    fs::remove(own_gh());
    auto result = gh_device_sign_in(app, settings, data, options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "install-failed");
    EXPECT_TRUE(app.events().empty());
}

TEST_F(DeviceSignInTest, FailingGhGivesItsLines) {
    control.set_login(FakeGhControl::Login::fail);
    // None of these may pass for a code: "read-only" and "ABCD-EFGH" have four characters on each
    // side of the dash but no digit, and "AB-CD-1234" has two dashes.
    control.set_login_lines({"no code on this line", "read-only ABCD-EFGH AB-CD-1234"});
    auto result = gh_device_sign_in(app, settings, data, options);
    // The detail is gh's output joined with line feeds. Its last line comes from the fake itself
    // and not from the lines set above.
    EXPECT_EQ(result,
              Result<std::string>(fail("github-sign-in-failed",
                                       "no code on this line\nread-only ABCD-EFGH AB-CD-1234\n"
                                       "error: authorization failed")));
    EXPECT_TRUE(code_events().empty());
    EXPECT_TRUE(app.opened_urls().empty());
}

TEST_F(DeviceSignInTest, HangingGhIsKilledAtTheDeadline) {
    control.set_login(FakeGhControl::Login::hang);
    // Both limits are shortened because this gh does not end by itself, and the test would
    // otherwise last for the full usual times.
    options.device_deadline = std::chrono::milliseconds(800);
    options.device_final_wait = std::chrono::milliseconds(300);
    auto result = gh_device_sign_in(app, settings, data, options);
    EXPECT_EQ(result,
              Result<std::string>(fail("github-sign-in-timeout",
                                       "! First copy your one-time code: ABCD-1234\n"
                                       "Press Enter to open github.com in your browser...")));
    // The code had already been passed on before the time ran out, so the timeout does not take it
    // back or send it again.
    EXPECT_EQ(code_events().size(), 1u);
}

TEST_F(DeviceSignInTest, SilentGhGetsTheRestOfTheDeadline) {
    // Both outputs end long before the deadline: gh still has until the deadline to finish,
    // not only the short final wait.
    control.set_login(FakeGhControl::Login::close_outputs);
    options.device_deadline = std::chrono::seconds(120);
    options.device_final_wait = std::chrono::milliseconds(100);
    auto result = start();
    ASSERT_TRUE(eventually([&] { return !code_events().empty(); }));
    // One second is ten times the final wait. A sign-in that fell back to the 100 ms when the
    // outputs closed would have given up on gh before the release.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    control.release();
    EXPECT_EQ(result.get(), Result<std::string>("octo"));
}

TEST_F(DeviceSignInTest, AnEndedGhIsAnsweredThoughItsOutputsStayOpen) {
    // gh signs in and exits, leaving a process that holds both of its outputs: the sign-in
    // answers once gh has ended, not when the outputs close or the deadline passes.
    control.set_login(FakeGhControl::Login::leave_helper);
    // The deadline lies beyond the 100 s that the test waits, so an answer in that time cannot be
    // due to the deadline.
    options.device_deadline = std::chrono::seconds(150);
    auto result = start();
    const auto answered = result.wait_for(std::chrono::seconds(100));
    const fs::path helper_pid = control.folder() / "helper-pid";
    // The helper is killed before the assertion, which would otherwise leave the test with the
    // process still running. Killing it also closes the outputs, so a sign-in stuck on them can
    // end and the future's destructor does not hold up the test.
    if (fs::exists(helper_pid)) {
        ::kill(static_cast<pid_t>(std::stol(read_text(helper_pid))), SIGKILL);
    }
    ASSERT_EQ(answered, std::future_status::ready) << "the sign-in waited for the outputs";
    EXPECT_EQ(result.get(), Result<std::string>("octo"));
    EXPECT_EQ(code_events().size(), 1u);
}

TEST_F(DeviceSignInTest, AStoppedTaskEndsTheSignInLongBeforeItsDeadline) {
    // The app quits while gh waits for the browser: the sign-in reads gh's outputs on its own
    // thread, so the stop reaches it there and ends gh as the deadline would.
    control.set_login(FakeGhControl::Login::hang);
    options.device_deadline = std::chrono::minutes(10);
    std::stop_source stop;
    auto result = std::async(std::launch::async, [&] {
        // The scope is created inside the task, on the same thread that then runs the sign-in.
        const StopScope scope(stop.get_token());
        return gh_device_sign_in(app, settings, data, options);
    });
    // The code event shows that gh is running and being read, so the stop arrives in the middle of
    // the login and not before it.
    ASSERT_TRUE(eventually([&] { return !code_events().empty(); }));
    stop.request_stop();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(100)), std::future_status::ready)
        << "the sign-in went on after its task was asked to stop";
    const auto answer = result.get();
    ASSERT_FALSE(answer);
    // A stop is reported with the same code as a passed deadline.
    EXPECT_EQ(answer.error().code, "github-sign-in-timeout");
}

TEST_F(DeviceSignInTest, SuccessWithoutAnAccountFails) {
    control.set_login(FakeGhControl::Login::no_account);
    control.release();
    auto result = gh_device_sign_in(app, settings, data, options);
    // gh's last line claims success, but without an account there is no login to return, so the
    // sign-in fails and gives gh's lines as the detail.
    EXPECT_EQ(result, Result<std::string>(fail("github-sign-in-failed",
                                               "! First copy your one-time code: ABCD-1234\n"
                                               "Press Enter to open github.com in your browser...\n"
                                               "Logged in to github.com")));
}

TEST_F(DeviceSignInTest, ReadsBothOutputsLineByLine) {
    // The code comes on standard output here; CRLF endings lose their "\r", a last line without
    // a line end still counts, and a line that is not UTF-8 stops that output's reading.
    std::ofstream(own_gh()) << "#!/bin/sh\n"
                               "printf 'out one\\r\\nyour code: wxyz-0123\\nout last' \n"
                               "printf 'err one\\r\\n\\377bad\\nerr after bad\\n' >&2\n"
                               "exit 2\n";
    // Writing over the installed gh keeps its file mode, so the script can be run without setting
    // permissions again.
    auto result = gh_device_sign_in(app, settings, data, options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "github-sign-in-failed");
    std::vector<std::string> lines;
    std::istringstream detail(result.error().detail.value_or(""));
    for (std::string line; std::getline(detail, line);) {
        lines.push_back(line);
    }
    // The two outputs interleave in arrival order; each keeps its own order.
    const std::vector<std::string> out = {"out one", "your code: wxyz-0123", "out last"};
    // Lines are sorted by their "err" prefix and all others count as standard output. The line
    // that is not UTF-8 lacks the prefix, so it would spoil seen_out if it got through, and "err
    // after bad" would spoil seen_err.
    std::vector<std::string> seen_out;
    std::vector<std::string> seen_err;
    for (const auto& line : lines) {
        (line.starts_with("err") ? seen_err : seen_out).push_back(line);
    }
    EXPECT_EQ(seen_out, out);
    EXPECT_EQ(seen_err, std::vector<std::string>{"err one"});
    auto events = code_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "\"WXYZ-0123\"");
}

TEST_F(DeviceSignInTest, GhThatCannotStart) {
    // Without any execute bit the start itself fails, even for root, so there are no output lines
    // to report. The detail must still say something.
    fs::permissions(own_gh(), fs::perms(0644), fs::perm_options::replace);
    auto result = gh_device_sign_in(app, settings, data, options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "github-sign-in-failed");
    EXPECT_FALSE(result.error().detail->empty());
}

}  // namespace
}  // namespace kelvo::test
