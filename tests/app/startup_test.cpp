/*
 * Tests the life of the application from launch to exit: recognising a hidden launch, placing and
 * showing the window, ending tasks and cleaning up, and running code on a thread with a chosen
 * stack size. In the set-up tests the window, the login item and the end callback can write to one
 * call log, so a single vector comparison checks both which calls were made and their order. The
 * exit tests run real tasks and look at the runner's count at each stage.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/thread_with_stack.h"
#include "recording_window.h"

namespace kelvo {
namespace {

// Answers is_enabled() with whatever the test put in enabled, an error included, while disable()
// counts the call and then refuses, so a test that reaches it also covers the failure path.
class FakeLoginItem final : public platform::LoginItem {
public:
    Result<bool> enabled = false;
    int disables = 0;
    test::RecordingApp* log = nullptr;

    Result<bool> is_enabled() override {
        if (log)
            log->record("login?");
        return enabled;
    }
    Result<void> disable() override {
        if (log)
            log->record("login-off");
        ++disables;
        return fail("login-item", "refused");
    }
};

// Keeps the exit code and adds "end" to the shared log. The tests call it through a lambda that
// captures it by reference, so the code lands in the object they inspect and not in a copy; log
// must not be null here.
struct Ended {
    test::RecordingApp* log;
    std::optional<int> code;
    void operator()(int c) {
        code = c;
        log->record("end");
    }
};

TEST(LaunchedHidden, OnlyTheExactArgumentCounts) {
    using Args = std::vector<std::string>;
    EXPECT_TRUE(launched_hidden(Args{"/bin/kelvopost", "--hidden"}));
    EXPECT_TRUE(launched_hidden(Args{"--hidden"}));  // the program path counts too
    EXPECT_TRUE(launched_hidden(Args{"kelvopost", "-x", "--hidden", "y"}));
    EXPECT_FALSE(launched_hidden(Args{"kelvopost"}));
    EXPECT_FALSE(launched_hidden(Args{"kelvopost", "--hidden=1"}));
    EXPECT_FALSE(launched_hidden(Args{"kelvopost", "--HIDDEN"}));
    EXPECT_FALSE(launched_hidden(Args{"kelvopost", "--hidden "}));
    // The explicit length of 9 keeps the trailing NUL in the string; without it the constructor
    // would stop after 8 characters and yield the exact argument.
    EXPECT_FALSE(launched_hidden(Args{"kelvopost", std::string("--hidden\0", 9)}));
    EXPECT_FALSE(launched_hidden(Args{"kelvopost", "\xff--hidden"}));
}

TEST(SetupApp, HiddenLaunchRemovesTheLoginItemThenEndsBeforeTouchingTheWindow) {
    test::RecordingWindow window;
    FakeLoginItem login;
    login.enabled = true;
    login.log = &window;
    Ended ended{&window, std::nullopt};
    std::vector<std::string> args{"kelvopost", "--hidden"};
    setup_app(window, &login, args, [&](int code) { ended(code); });
    // The fake refused to disable the login item, yet the launch still ends with code 0.
    EXPECT_EQ(ended.code, 0);
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"login?", "login-off", "end"}));
}

TEST(SetupApp, PlacesThenShowsThenFocuses) {
    test::RecordingWindow window;
    FakeLoginItem login;
    Ended ended{&window, std::nullopt};
    std::vector<std::string> args{"kelvopost", "--hidden=1"};
    setup_app(window, &login, args, [&](int code) { ended(code); });
    EXPECT_FALSE(ended.code.has_value());
    EXPECT_EQ(login.disables, 0) << "a login item that is not enabled is left alone";
    EXPECT_EQ(window.calls(),
              (std::vector<std::string>{"monitor", "size", "move", "show", "focus"}));
    // RecordingWindow reports a monitor 1440 wide at scale 1.25 and a window 775 wide: 1440 - 775
    // - 20 = 645, and 38 * 1.25 = 47.5 is cut to 47.
    EXPECT_EQ(window.moved_to(), (Position{645, 47}));
}

TEST(SetupApp, ShowsInPlaceWhenMonitorOrSizeIsUnknown) {
    for (int unknown = 0; unknown < 2; ++unknown) {
        test::RecordingWindow window;
        if (unknown == 0) {
            window.monitor.reset();
        } else {
            window.width.reset();
        }
        FakeLoginItem login;
        login.enabled = fail("login-item", "cannot ask");
        std::vector<std::string> args{"kelvopost"};
        setup_app(window, &login, args, [](int) { FAIL() << "must not end"; });
        EXPECT_FALSE(window.moved_to().has_value());
        const auto calls = window.calls();
        // Which queries come first is left open, so just the last two calls are compared. The
        // assertion also protects the unsigned calls.size() - 2 below from wrapping.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], "show");
        EXPECT_EQ(calls.back(), "focus");
        EXPECT_EQ(login.disables, 0);
    }
}

TEST(SetupApp, NoWindowAndNoLoginItemIsNotAnError) {
    test::RecordingWindow windowless("/tmp", /*has_window=*/false);
    std::vector<std::string> args{"kelvopost"};
    setup_app(windowless, nullptr, args, [](int) { FAIL() << "must not end"; });
    // The log holds no "monitor" or "size" either, so without a window not even the queries are
    // made.
    EXPECT_TRUE(windowless.calls().empty());
}

TEST(RunEvents, OnlyTheExitStopsTheTasksThenCleansUp) {
    test::RecordingApp app("/tmp");
    TaskRunner tasks;
    std::atomic<bool> task_saw_stop = false;
    ASSERT_TRUE(tasks
                    .start([&](std::uint64_t, std::stop_token stop) {
                        while (!stop.stop_requested()) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }
                        task_saw_stop = true;
                    })
                    .running);
    const ExitHooks hooks{.tasks = &tasks,
                          .stop_limit = std::chrono::seconds(10),
                          .cleanup = [&](AppHandle& handle, const std::function<void()>&) {
                              EXPECT_EQ(&handle, &app);
                              // The tasks have ended before anything is removed.
                              EXPECT_TRUE(task_saw_stop);
                              EXPECT_EQ(tasks.running(), 0u);
                              app.record("cleanup");
                          }};
    on_run_event(app, RunEvent::ready, hooks);
    on_run_event(app, RunEvent::exit_requested, hooks);
    // Neither ready nor exit_requested may stop the task, which loops until its token is stopped;
    // it is still counted as running here.
    EXPECT_EQ(tasks.running(), 1u);
    EXPECT_TRUE(app.calls().empty());
    on_run_event(app, RunEvent::exit, hooks);
    EXPECT_EQ(app.calls(), std::vector<std::string>{"cleanup"});
}

// A task that outlives the stop limit (a copy between two files, a child being reaped) is
// waited for once more, through the clean-up, before the clean-up's second look.
TEST(RunEvents, TheCleanUpCanWaitForATaskThatOutlivedTheStopLimit) {
    test::RecordingApp app("/tmp");
    TaskRunner tasks;
    ASSERT_TRUE(tasks
                    .start([&](std::uint64_t, std::stop_token stop) {
                        while (!stop.stop_requested()) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }
                        // Staying 300 ms after the stop request, against a stop limit of 1 ms,
                        // keeps the task counted when the clean-up begins; settle_limit then gives
                        // await_tasks() up to 60 s to see it end.
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    })
                    .running);
    std::size_t running_before = 0;
    std::size_t running_after = 0;
    const ExitHooks hooks{.tasks = &tasks,
                          .stop_limit = std::chrono::milliseconds(1),
                          .settle_limit = std::chrono::seconds(60),
                          .cleanup = [&](AppHandle&, const std::function<void()>& await_tasks) {
                              running_before = tasks.running();
                              await_tasks();
                              running_after = tasks.running();
                          }};
    on_run_event(app, RunEvent::exit, hooks);
    EXPECT_EQ(running_before, 1u);
    EXPECT_EQ(running_after, 0u);
}

TEST(StartupThread, BuildsTheContextWithTheGivenPageFiles) {
    static constexpr std::string_view digests[] = {"'sha256-x'"};
    PageFiles files({}, digests, {});
    std::optional<AppContext> context = build_context_on_startup_thread(files);
    ASSERT_TRUE(context.has_value());
    ASSERT_NE(context->page_files, nullptr);
    EXPECT_EQ(context->page_files->script_digests().size(), 1u);
    EXPECT_EQ(context->config.identifier, "com.kelvopost.client");
}

TEST(ThreadWithStack, RunsTheBodyOnAStackOfTheChosenSize) {
    // Far above the usual default of 8 MiB, so the size cannot be the system's own choice.
    constexpr std::size_t stack_size = 64 * 1024 * 1024;
    std::size_t seen = 0;
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    {
        auto thread = platform::ThreadWithStack::start(stack_size, [&] {
            other_thread = pthread_equal(pthread_self(), caller) == 0;
            pthread_attr_t attributes;
            // If the attributes cannot be read, seen stays 0 and the size check at the end fails.
            if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
                (void)pthread_attr_getstacksize(&attributes, &seen);
                pthread_attr_destroy(&attributes);
            }
        });
        ASSERT_TRUE(thread.has_value()) << to_string(thread.error());
        // Moving the owner leaves the thread and its body in place; the owner's end joins it.
        platform::ThreadWithStack moved = std::move(*thread);
    }
    // The join at the end of the block orders the thread's writes before these reads, so plain
    // variables are enough.
    EXPECT_TRUE(other_thread);
    EXPECT_GE(seen, stack_size);
}

TEST(ThreadWithStack, ASizeTheSystemRefusesIsAnError) {
    bool ran = false;
    // One byte is below the smallest stack POSIX threads accept, so the start fails and the body
    // never runs.
    auto thread = platform::ThreadWithStack::start(1, [&] { ran = true; });
    ASSERT_FALSE(thread.has_value());
    EXPECT_EQ(thread.error().code, "thread-failed");
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kelvo
