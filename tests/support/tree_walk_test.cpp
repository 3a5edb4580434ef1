#include "support/tree_walk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "support/stop.h"

namespace kelvo {
namespace {

// The threaded walks run their jobs here. A stop, asked for from outside as the exit does,
// reaches the jobs under way on every thread and lets no further job start.
TEST(JobStack, AStopEndsTheJobsUnderWayAndStartsNoOther) {
    constexpr unsigned threads = 4;
    std::stop_source source;
    StopScope scope(source.get_token());
    JobStack<int> stack;
    for (int i = 0; i < 100; ++i) {
        stack.push(i);
    }
    std::atomic<unsigned> started = 0;
    std::atomic<unsigned> cut_short = 0;
    std::jthread stopper([&] {
        while (started < threads) {
            std::this_thread::yield();
        }
        source.request_stop();
    });
    stack.run(threads, [&](int, unsigned) {
        ++started;
        // The task's own wait, on a helper thread as on the calling one.
        if (!sleep_unless_stopped(std::chrono::seconds(60))) {
            ++cut_short;
        }
    });
    stopper.join();
    EXPECT_TRUE(stop_requested());
    EXPECT_EQ(started.load(), threads) << "a job started after the stop";
    EXPECT_EQ(cut_short.load(), threads) << "a job did not see the task's stop";
}

TEST(JobStack, WithoutAStopEveryJobRuns) {
    JobStack<int> stack;
    for (int i = 0; i < 100; ++i) {
        stack.push(i);
    }
    std::atomic<int> done = 0;
    stack.run(4, [&](int, unsigned) { ++done; });
    EXPECT_EQ(done.load(), 100);
}

}  // namespace
}  // namespace kelvo
