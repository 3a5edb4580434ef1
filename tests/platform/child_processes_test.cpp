#include "platform/child_processes.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace kelvo::platform {
namespace {

using testing::Contains;
using testing::Not;

pid_t start_sleep() {
    pid_t pid = 0;
    char program[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {program, seconds, nullptr};
    EXPECT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
    return pid;
}

// A child is named by its name's start while it runs; once it has exited it no longer counts,
// though it has not been reaped yet.
TEST(RunningChildren, NamesAChildByItsNameUntilItHasExited) {
    const pid_t pid = start_sleep();
    ASSERT_GT(pid, 0);
    EXPECT_THAT(running_children("sle"), Contains(pid));
    EXPECT_THAT(running_children("sleep"), Contains(pid));
    EXPECT_THAT(running_children("WebKit"), Not(Contains(pid)));
    EXPECT_THAT(running_children("sleepy"), Not(Contains(pid)));

    ASSERT_EQ(kill(pid, SIGKILL), 0);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_THAT(running_children("sleep"), Not(Contains(pid))) << "an exited child, not reaped";
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    EXPECT_THAT(running_children("sleep"), Not(Contains(pid)));
}

TEST(ListProcesses, GivesThisProcessWithItsParentAndState) {
    const auto processes = list_processes();
    const auto self = std::ranges::find(processes, getpid(), &ProcessEntry::pid);
    ASSERT_NE(self, processes.end());
    EXPECT_EQ(self->parent, getppid());
    EXPECT_EQ(self->state, 'R') << "it is running this very test";
    EXPECT_FALSE(self->name.empty());
}

TEST(RunningChildren, TheProcessItselfIsNotItsOwnChild) {
    EXPECT_THAT(running_children(""), Not(Contains(getpid())));
}

}  // namespace
}  // namespace kelvo::platform
