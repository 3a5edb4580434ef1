// The program's exit event runs once, whenever and however the display goes.
#include "shell/exit_pass.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kelvo::shell {
namespace {

// The process's end, which never returns: here it unwinds to the test.
struct Ended {
    int code;
};

constexpr int lost_code = 7;

// An exit event whose page closes over a few turns of the loop, and what happened in order.
struct Program {
    std::vector<std::string> log;
    std::function<void(int turn)> on_turn = [](int) {};
    ExitPass pass{ExitPass::Hooks{
        .event = [this] { event(); },
        .end_page_processes = [this] { log.push_back("page processes ended"); },
        .end_process =
            [this](int code) {
                log.push_back("ended " + std::to_string(code));
                throw Ended{code};
            },
        .lost_display_code = lost_code,
    }};

    void event() {
        log.push_back("event");
        pass.close_page(
            [this] {
                for (int turn = 0; turn < 3 && !pass.display_lost(); ++turn) {
                    log.push_back("turn");
                    on_turn(turn);
                }
            },
            [this] { log.push_back("folders removed"); });
        log.push_back("event over");
    }

    // Runs `step`; the code the process ended with, or -1 when it did not end.
    int ending(const std::function<void()>& step) {
        try {
            step();
        } catch (const Ended& ended) {
            return ended.code;
        }
        return -1;
    }
};

TEST(ExitPass, WithTheDisplayThereTheEventRunsOnceAndThePassReturns) {
    Program program;
    EXPECT_EQ(program.ending([&] { program.pass.run(); }), -1);
    EXPECT_EQ(program.ending([&] { program.pass.run(); }), -1);
    EXPECT_EQ(program.log, (std::vector<std::string>{"event", "turn", "turn", "turn",
                                                     "folders removed", "event over"}));
}

TEST(ExitPass, ADisplayLostFirstRunsTheEventWithoutIt) {
    for (const LossRoute route : {LossRoute::watch, LossRoute::xlib}) {
        Program program;
        EXPECT_EQ(program.ending([&] { program.pass.lose_display(route); }), lost_code);
        // The loop would end next: the event does not run again.
        EXPECT_EQ(program.ending([&] { program.pass.run(); }), -1);
        EXPECT_EQ(program.log,
                  (std::vector<std::string>{"event", "page processes ended", "folders removed",
                                            "event over", "ended 7"}));
    }
}

// A log-out: the quit's exit event is closing the page when the display goes.
TEST(ExitPass, ADisplayLostWhileThePageClosesLetsTheSamePassGoOn) {
    struct Case {
        LossRoute route;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        // The watch returns to the loop: the page's closing stops there and the event goes on.
        {LossRoute::watch,
         {"event", "turn", "turn", "page processes ended", "folders removed", "event over",
          "ended 7"}},
        // Xlib cannot be returned to: the rest of the event runs from where the loss was found.
        {LossRoute::xlib,
         {"event", "turn", "turn", "page processes ended", "folders removed", "ended 7"}},
    };
    for (const auto& c : cases) {
        Program program;
        program.on_turn = [&](int turn) {
            if (turn == 1) {
                program.pass.lose_display(c.route);
            }
        };
        EXPECT_EQ(program.ending([&] { program.pass.run(); }), lost_code);
        EXPECT_EQ(program.log, c.log);
    }
}

// After the pass (the program is closing its window), a lost display ends the process at once.
TEST(ExitPass, ADisplayLostAfterThePassEndsTheProcessWithoutAnotherEvent) {
    for (const LossRoute route : {LossRoute::watch, LossRoute::xlib}) {
        Program program;
        EXPECT_EQ(program.ending([&] { program.pass.run(); }), -1);
        EXPECT_EQ(program.ending([&] { program.pass.lose_display(route); }), lost_code);
        EXPECT_EQ(program.log,
                  (std::vector<std::string>{"event", "turn", "turn", "turn", "folders removed",
                                            "event over", "ended 7"}));
    }
}

}  // namespace
}  // namespace kelvo::shell
