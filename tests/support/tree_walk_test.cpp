#include "support/tree_walk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>

#include "support/stop.h"

namespace kelvo {
namespace {

// The threaded walks run their jobs here: a stop asked for while they run lets no further job
// start, on any thread, and the run returns rather than waiting for jobs that never come.
TEST(JobStack, AStopAskedMidwayStartsNoFurtherJob) {
    constexpr unsigned threads = 4;
    constexpr int jobs = 1000;
    constexpr int stop_at = 10;
    std::stop_source source;
    StopScope scope(source.get_token());
    JobStack<int> stack;
    stack.push(0);
    std::atomic<int> done = 0;
    std::atomic<bool> helpers_saw_stop = true;
    stack.run(threads, [&](int job, unsigned thread) {
        // The first job adds the rest, as a folder's listing adds its sub-folders.
        if (job == 0) {
            for (int i = 1; i < jobs; ++i) {
                stack.push(i);
            }
        }
        if (++done == stop_at) {
            source.request_stop();
        }
        if (done > stop_at && thread != 0 && !stop_requested()) {
            helpers_saw_stop = false;
        }
    });
    EXPECT_TRUE(stop_requested());
    // The jobs under way when the stop came finish; none starts after it.
    EXPECT_GE(done.load(), stop_at);
    EXPECT_LE(done.load(), stop_at + static_cast<int>(threads) - 1);
    EXPECT_TRUE(helpers_saw_stop) << "a helper thread must see the task's stop";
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
