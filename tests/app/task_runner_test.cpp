/*
 * Exercises the task runner through real threads and, in one case, a real child process. Each test
 * hands lambdas to start() and learns of their progress through promises and atomics that outlive
 * the wait, then ends the tasks with stop_all() or by letting the runner go out of scope. The
 * result of stop_all() tells whether the tasks ended within its limit. The generous 60 s limits
 * only bound a failing test, because a passing one returns as soon as the tasks are done.
 */
#include "app/task_runner.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "support/process.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

TEST(TaskRunner, NumbersTasksFromOneAndRunsThemAtOnce) {
    TaskRunner tasks;
    std::promise<std::uint64_t> first;
    std::promise<std::uint64_t> second;
    const auto a = tasks.start([&](std::uint64_t id, std::stop_token) { first.set_value(id); });
    const auto b = tasks.start([&](std::uint64_t id, std::stop_token) { second.set_value(id); });
    EXPECT_TRUE(a.running);
    EXPECT_TRUE(b.running);
    EXPECT_EQ(a.id, 1u);
    EXPECT_EQ(b.id, 2u);
    EXPECT_EQ(first.get_future().get(), 1u);
    EXPECT_EQ(second.get_future().get(), 2u);
    EXPECT_TRUE(tasks.stop_all(60s));
    EXPECT_EQ(tasks.running(), 0u);
}

TEST(TaskRunner, StoppingEndsATasksChildProcess) {
    TaskRunner tasks;
    std::promise<pid_t> spawned;
    std::promise<WaitOutcome> waited;
    tasks.start([&](std::uint64_t, std::stop_token) {
        // Ten minutes on its own, far past the runner's limit: only the stop ends it in time.
        auto child =
            Child::spawn(Command{.program = "/bin/sleep", .args = {"600"}}, StdinMode::null_device);
        if (!child) {
            spawned.set_value(-1);
            return;
        }
        spawned.set_value(child->pid());
        waited.set_value(wait_with_deadline(*child, 120, 0));
    });
    // A failed spawn arrives as -1, and the assertion then leaves the test before it asks for an
    // outcome that the task never set.
    const pid_t pid = spawned.get_future().get();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(tasks.stop_all(60s));
    EXPECT_EQ(waited.get_future().get(), WaitOutcome::timed_out);
    // Killed and reaped: the process is gone.
    EXPECT_EQ(::kill(pid, 0), -1);
    // Signal 0 only probes. A killed child that nobody had reaped would still be found as a
    // zombie, so ESRCH shows that the wait collected it too.
    EXPECT_EQ(errno, ESRCH);
}

TEST(TaskRunner, ATaskThatIgnoresTheStopIsWaitedForOnlyUpToTheLimit) {
    TaskRunner tasks;
    std::atomic<bool> release = false;
    tasks.start([&](std::uint64_t, std::stop_token) {
        while (!release) {
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_FALSE(tasks.stop_all(50ms));
    EXPECT_EQ(tasks.running(), 1u);
    // The task refers to this local flag, so it must be let go and waited for before the test
    // returns.
    release = true;
    EXPECT_TRUE(tasks.stop_all(60s));
}

// No task outlives its runner: one that heeds the stop ends at once, one that ignores it is
// waited for, however long it takes.
TEST(TaskRunner, GoingAwayStopsEveryTaskAndWaitsForItsEnd) {
    std::atomic<bool> release = false;
    std::atomic<bool> heeding_ended = false;
    std::atomic<bool> ignoring_ended = false;
    // Declared outside the block so that the runner's destructor runs while this thread is still
    // counting down; its own join comes at the end of the test, before the flags it uses go away.
    std::jthread releaser;
    {
        TaskRunner tasks;
        std::promise<void> started;
        tasks.start([&](std::uint64_t, std::stop_token stop) {
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(1ms);
            }
            heeding_ended = true;
        });
        tasks.start([&](std::uint64_t, std::stop_token) {
            started.set_value();
            while (!release) {
                std::this_thread::sleep_for(1ms);
            }
            ignoring_ended = true;
        });
        // Without this wait the runner could go away before the second task had entered its loop.
        started.get_future().wait();
        // Longer than any limit the runner once gave such a task before leaving it running.
        releaser = std::jthread([&] {
            std::this_thread::sleep_for(3s);
            release = true;
        });
    }
    EXPECT_TRUE(heeding_ended);
    EXPECT_TRUE(ignoring_ended);
}

TEST(TaskRunner, NothingStartsOnceStopping) {
    TaskRunner tasks;
    ASSERT_TRUE(tasks.stop_all(60s));
    std::atomic<bool> ran = false;
    const auto started = tasks.start([&](std::uint64_t, std::stop_token) { ran = true; });
    EXPECT_FALSE(started.running);
    EXPECT_FALSE(started.failure.has_value());
    // A refused start still takes a number, here the first one.
    EXPECT_EQ(started.id, 1u);
    EXPECT_TRUE(tasks.stop_all(60s));
    EXPECT_FALSE(ran);
}

TEST(TaskRunner, ManyShortTasksLeaveNoThreadBehind) {
    TaskRunner tasks;
    std::atomic<int> done = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(tasks.start([&](std::uint64_t, std::stop_token) { ++done; }).running);
    }
    EXPECT_TRUE(tasks.stop_all(60s));
    EXPECT_EQ(done, 200);
    EXPECT_EQ(tasks.running(), 0u);
}

}  // namespace
}  // namespace kelvo
