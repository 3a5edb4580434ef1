/*
 * Checks that a scope makes its stop token current until the scope ends, and that a sleep returns
 * false once that token is asked to stop.
 */
#include "support/stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace kelvo {
namespace {

using namespace std::chrono_literals;

TEST(Stop, OutsideATaskNothingStops) {
    EXPECT_FALSE(current_stop_token().stop_possible());
    EXPECT_TRUE(sleep_unless_stopped(1ms));
}

TEST(Stop, AScopeMakesItsTokenCurrentAndRestoresThePrevious) {
    std::stop_source outer;
    std::stop_source inner;
    {
        StopScope first(outer.get_token());
        {
            StopScope second(inner.get_token());
            // Only the inner source is stopped, so the outer token, current again after this
            // block, must be stoppable but not yet stopped.
            inner.request_stop();
            EXPECT_TRUE(current_stop_token().stop_requested());
        }
        EXPECT_FALSE(current_stop_token().stop_requested());
        EXPECT_TRUE(current_stop_token().stop_possible());
    }
    EXPECT_FALSE(current_stop_token().stop_possible());
}

TEST(Stop, ASleepEndsWhenItsTaskIsAskedToStop) {
    std::stop_source source;
    auto slept = std::async(std::launch::async, [token = source.get_token()] {
        StopScope scope(token);
        return sleep_unless_stopped(60s);
    });
    // Gives the other thread time to enter its sleep; a stop that came before the sleep would have
    // to give false as well.
    std::this_thread::sleep_for(20ms);
    source.request_stop();
    EXPECT_FALSE(slept.get());

    StopScope already(source.get_token());
    EXPECT_FALSE(sleep_unless_stopped(60s));
}

}  // namespace
}  // namespace kelvo
