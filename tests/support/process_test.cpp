#include "support/process.h"

#include "fakes/temp_folder.h"
#include "support/stop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kelvo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::TempFolder;

Command shell(std::string script) {
    return Command{.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the pipe holds up to its end.
std::string read_to_end(const UniqueFd& pipe) {
    auto bytes = read_to_string(pipe.get());
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
    return bytes.value_or("");
}

// Waits for the number of a process the shell wrote down; -1 when none came within a minute.
pid_t written_pid(const fs::path& pid_file) {
    const auto deadline = Clock::now() + 60s;
    std::string text = read_file(pid_file);
    while ((text.empty() || text.back() != '\n') && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        text = read_file(pid_file);
    }
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// Waits for a process the shell wrote down, then kills it; true when it was alive.
bool kill_leftover(const fs::path& pid_file) {
    const pid_t pid = written_pid(pid_file);
    if (pid <= 0) {
        return false;
    }
    const bool alive = ::kill(pid, 0) == 0;
    ::kill(pid, SIGKILL);
    return alive;
}

// Gone, or a zombie whose parent (our killed child) is no longer there to reap it. SIGKILL is
// delivered asynchronously; the processes these tests start live ten minutes on their own, so
// a minute tells a killed one from a spared one however busy the machine is.
bool ends_soon(pid_t pid) {
    const auto deadline = Clock::now() + 60s;
    for (;;) {
        const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
        const std::size_t close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z")) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

struct RunCase {
    const char* name;
    std::string script;
    std::string stdout_text;
    std::string stderr_text;
    bool success;
};

TEST(RunWithTimeout, CapturesBothOutputsAndTheExit) {
    const RunCase cases[] = {
        {"both", "echo out; echo err >&2", "out\n", "err\n", true},
        {"invalid-utf8", "printf 'a\\377b'; printf '\\303' >&2",
         "a\uFFFD"
         "b",
         "\uFFFD", true},
        {"exit-1", "echo kept; echo also >&2; exit 1", "kept\n", "also\n", false},
        {"signal", "echo before; echo gone >&2; kill -9 $$", "before\n", "gone\n", false},
        {"stdin-is-null", "cat; echo done", "done\n", "", true},
        {"silent", "true", "", "", true},
    };
    for (const auto& c : cases) {
        auto run = run_with_timeout(shell(c.script), 10);
        ASSERT_TRUE(run.has_value()) << c.name << " " << to_string(run.error());
        ASSERT_TRUE(run->has_value()) << c.name << " timed out";
        EXPECT_EQ((*run)->stdout_text, c.stdout_text) << c.name;
        EXPECT_EQ((*run)->stderr_text, c.stderr_text) << c.name;
        EXPECT_EQ((*run)->success, c.success) << c.name;
    }
}

TEST(PipeReader, HandsEachPipesBytesToItsOwnConsumerUntilEveryEnd) {
    int first[2];
    int second[2];
    int third[2];
    ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(third, O_CLOEXEC), 0);
    UniqueFd first_writer(first[1]);
    UniqueFd second_writer(second[1]);
    UniqueFd third_writer(third[1]);
    std::string first_text;
    std::string second_text;
    int first_ends = 0;
    int second_ends = 0;
    int third_pieces = 0;
    // The empty piece marks the end; a consumer only appends what came before it.
    const auto keeper = [](std::string& text, int& ends) {
        return [&text, &ends](std::string_view piece) {
            ends += piece.empty() ? 1 : 0;
            text.append(piece);
            return true;
        };
    };
    PipeReader pipes;
    pipes.add(UniqueFd(first[0]), keeper(first_text, first_ends));
    pipes.add(UniqueFd(second[0]), keeper(second_text, second_ends));
    pipes.add(UniqueFd(), [](std::string_view) {
        ADD_FAILURE() << "an empty pipe is read";
        return true;
    });
    // A consumer that has seen enough leaves its pipe though the writer keeps it open.
    pipes.add(UniqueFd(third[0]), [&](std::string_view) {
        ++third_pieces;
        return false;
    });

    ASSERT_EQ(::write(first_writer.get(), "one", 3), 3);
    ASSERT_EQ(::write(second_writer.get(), "two", 3), 3);
    ASSERT_EQ(::write(third_writer.get(), "x", 1), 1);
    first_writer = UniqueFd();
    for (int round = 0;
         round < 600 && (first_ends == 0 || second_text != "two" || third_pieces == 0); ++round) {
        pipes.read_for(100ms);
    }
    EXPECT_EQ(first_text, "one");
    EXPECT_EQ(first_ends, 1);
    EXPECT_EQ(second_text, "two");
    EXPECT_EQ(third_pieces, 1);
    // The reader closed the pipe its consumer left: the writer's end now sees no reader.
    pollfd writer{.fd = third_writer.get(), .events = POLLOUT, .revents = 0};
    ASSERT_EQ(::poll(&writer, 1, 0), 1);
    EXPECT_NE(writer.revents & POLLERR, 0) << "the left pipe is still open for reading";
    for (int round = 0; round < 3; ++round) {
        pipes.read_for(10ms);
    }
    EXPECT_EQ(third_pieces, 1) << "a pipe its consumer left is read again";
    EXPECT_EQ(second_ends, 0);
    EXPECT_FALSE(pipes.done()) << "the second pipe is still open";

    ASSERT_EQ(::write(second_writer.get(), "three", 5), 5);
    second_writer = UniqueFd();
    for (int round = 0; round < 600 && !pipes.done(); ++round) {
        pipes.read_for(100ms);
    }
    EXPECT_TRUE(pipes.done());
    EXPECT_EQ(first_text, "one");
    EXPECT_EQ(second_text, "twothree");
    EXPECT_EQ(first_ends, 1);
    EXPECT_EQ(second_ends, 1);
}

TEST(RunWithTimeout, ReadsMegabytesFromBothOutputsAtOnce) {
    // Interleaved lines: with a single reader the child would block on the other full pipe.
    auto run = run_with_timeout(
        shell("i=0; while [ $i -lt 2000 ]; do printf '%4000s\\n' o; printf '%4000s\\n' e >&2; "
              "i=$((i+1)); done"),
        60);
    ASSERT_TRUE(run.has_value());
    ASSERT_TRUE(run->has_value());
    EXPECT_TRUE((*run)->success);
    EXPECT_EQ((*run)->stdout_text.size(), 2000u * 4001u);
    EXPECT_EQ((*run)->stderr_text.size(), 2000u * 4001u);
    EXPECT_EQ((*run)->stdout_text.substr(3999, 2), "o\n");
    EXPECT_EQ((*run)->stderr_text.substr(2000u * 4001u - 2), "e\n");
}

TEST(RunWithTimeout, AppliesEnvironmentChangesInOrderAndTheWorkingFolder) {
    TempFolder folder;
    ::setenv("KELVO_TEST_REMOVED", "present", 1);
    ::setenv("KELVO_TEST_KEPT", "inherited", 1);
    Command command =
        shell(R"(pwd; echo "$KELVO_TEST_SET|${KELVO_TEST_REMOVED-unset}|$KELVO_TEST_KEPT")");
    command.env = {{"KELVO_TEST_SET", "first"},
                   {"KELVO_TEST_SET", "second"},
                   {"KELVO_TEST_REMOVED", std::nullopt}};
    command.cwd = folder.path();

    auto run = run_with_timeout(command, 10);

    ASSERT_TRUE(run.has_value());
    ASSERT_TRUE(run->has_value());
    EXPECT_EQ((*run)->stdout_text,
              fs::canonical(folder.path()).string() + "\nsecond|unset|inherited\n");
    EXPECT_STREQ(::getenv("KELVO_TEST_REMOVED"), "present");  // our own environment untouched
}

TEST(RunWithTimeout, FindsABareProgramNameOnThePath) {
    auto run = run_with_timeout(Command{.program = "sh", .args = {"-c", "echo found"}}, 10);
    ASSERT_TRUE(run.has_value()) << to_string(run.error());
    ASSERT_TRUE(run->has_value());
    EXPECT_EQ((*run)->stdout_text, "found\n");
}

TEST(RunWithTimeout, AProgramThatCannotStartIsRunFailed) {
    TempFolder folder;
    const fs::path not_executable = folder.path() / "script";
    std::ofstream(not_executable) << "#!/bin/sh\necho hi\n";
    ::chmod(not_executable.c_str(), 0644);

    struct Case {
        Command command;
        std::string detail;
    };
    const Case cases[] = {
        {Command{.program = "/no/such/program"}, "No such file or directory (os error 2)"},
        {Command{.program = "kelvo-no-such-tool"}, "No such file or directory (os error 2)"},
        {Command{.program = not_executable}, "Permission denied (os error 13)"},
        {Command{.program = "/bin/sh", .cwd = folder.path() / "missing"},
         "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto run = run_with_timeout(c.command, 10);
        ASSERT_FALSE(run.has_value()) << c.command.program;
        EXPECT_EQ(run.error(), make_problem("run-failed", c.detail)) << c.command.program;

        auto checked = run_checked(c.command, 10, "build-failed");
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), make_problem("run-failed", c.detail)) << c.command.program;
    }
}

TEST(RunChecked, FailuresCarryTheTrimmedOutputs) {
    struct Case {
        const char* name;
        std::string script;
        std::string detail;
    };
    const Case cases[] = {
        {"both", "echo '  out  '; echo ' err ' >&2; exit 3", "out  \n\n err"},
        {"stderr-only", "echo oops >&2; exit 1", "oops"},
        {"nothing", "exit 1", ""},
        {"signal", "printf 'half'; kill -9 $$", "half"},
        {"unicode-space", "printf '\\342\\200\\203note\\343\\200\\200'; exit 2", "note"},
    };
    for (const auto& c : cases) {
        auto run = run_checked(shell(c.script), 10, "write-failed");
        ASSERT_FALSE(run.has_value()) << c.name;
        EXPECT_EQ(run.error(), make_problem("write-failed", c.detail)) << c.name;
    }

    auto good = run_checked(shell("echo fine; echo note >&2"), 10, "write-failed");
    ASSERT_TRUE(good.has_value());
    EXPECT_TRUE(good->success);
    EXPECT_EQ(good->stdout_text, "fine\n");
    EXPECT_EQ(good->stderr_text, "note\n");
}

TEST(RunChecked, AKeptTailStartsAtAWholeCharacter) {
    // 40,000 two-byte characters and a "y": the last kept_tail_bytes begin inside a character,
    // which is left out rather than replaced.
    const Command chatty = shell("yes \xC3\xA9 | head -n 40000 | tr -d '\\n'; printf y; exit 1");
    std::string kept;
    for (std::size_t i = 0; i < (kept_tail_bytes - 1) / 2; ++i) {
        kept += "\xC3\xA9";
    }
    auto tail = run_checked(chatty, 30, "build-failed", KeptOutput::tail);
    ASSERT_FALSE(tail);
    EXPECT_TRUE(tail.error().detail == kept + "y") << tail.error().detail->substr(0, 20);

    auto whole = run_checked(chatty, 30, "build-failed");
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().detail->size(), 80'001u);

    auto short_run = run_with_timeout(shell("echo out; echo err >&2"), 30, KeptOutput::tail);
    ASSERT_TRUE(short_run && *short_run);
    EXPECT_EQ((*short_run)->stdout_text, "out\n");
    EXPECT_EQ((*short_run)->stderr_text, "err\n");
}

TEST(RunChecked, ADeadlineTookTooLong) {
    auto run = run_checked(shell("sleep 30"), 1, "build-failed");
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error(), make_problem("build-failed", "took too long"));
}

// Three ways a running child is ended, each once the process it starts has written its number:
// its deadline, a stop of its task, and the drop of its record.
void end_at_deadline(const Command& command, const fs::path& pid_file) {
    auto child = Child::spawn(command, StdinMode::null_device);
    ASSERT_TRUE(child.has_value());
    ASSERT_GT(written_pid(pid_file), 0);
    EXPECT_EQ(wait_with_deadline(*child, 0, 1), WaitOutcome::timed_out);
}

void end_by_stop(const Command& command, const fs::path& pid_file) {
    std::stop_source source;
    std::jthread stopper([&] {
        written_pid(pid_file);
        source.request_stop();
    });
    StopScope scope(source.get_token());
    // A limit past the child's own end: a run the stop missed answers what it wrote.
    auto run = run_with_timeout(command, 3600);
    ASSERT_TRUE(run.has_value());
    EXPECT_FALSE(run->has_value());  // ended by the stop, not by itself
}

void end_by_dropping(const Command& command, const fs::path& pid_file) {
    auto child = Child::spawn(command, StdinMode::null_device);
    ASSERT_TRUE(child.has_value());
    ASSERT_GT(written_pid(pid_file), 0);
}

// The shell's background sleep, the kind of process an npm build leaves running: the whole group
// ends with the child, at the deadline, when the task stops and when the record is dropped. Each
// case acts once the grandchild exists, whatever the machine's speed; both processes would live
// ten minutes on their own.
struct GroupCase {
    const char* name;
    std::function<void(const Command&, const fs::path& pid_file)> run;
};

TEST(Child, TheWholeGroupEndsWithTheChild) {
    const GroupCase cases[] = {
        {"deadline", end_at_deadline},
        {"task stopped", end_by_stop},
        {"record dropped", end_by_dropping},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path pid_file = folder.path() / "grandchild";
        c.run(shell("sleep 600 & echo $! > '" + pid_file.string() + "'; echo partial; sleep 600"),
              pid_file);
        const pid_t grandchild = written_pid(pid_file);
        ASSERT_GT(grandchild, 0);
        EXPECT_TRUE(ends_soon(grandchild)) << "the grandchild outlived the child";
        ::kill(grandchild, SIGKILL);
    }
}

TEST(RunWithTimeout, AGrandchildHoldingThePipesDoesNotHoldTheAnswer) {
    TempFolder folder;
    const fs::path pid_file = folder.path() / "grandchild";
    // Kept, as a run that opens the browser keeps what it started. Waiting for the pipes' end would
    // last until the limit and answer "timed out".
    Command command =
        shell("sleep 600 & echo $! > '" + pid_file.string() + "'; echo finished; echo note >&2");
    command.leftovers = Leftovers::keep;
    auto run = run_with_timeout(command, 120);

    ASSERT_TRUE(run.has_value());
    ASSERT_TRUE(run->has_value());
    EXPECT_TRUE((*run)->success);
    EXPECT_EQ((*run)->stdout_text, "finished\n");
    EXPECT_EQ((*run)->stderr_text, "note\n");
    EXPECT_TRUE(kill_leftover(pid_file));
}

// A child that ends by itself, as a build does, takes what it started in its group with it,
// through each way of waiting for it; a kept one leaves it running.
TEST(Child, WhatAChildLeftInItsGroupEndsWithItsOwnEnd) {
    struct Case {
        const char* name;
        Leftovers leftovers;
        std::function<void(const Command&)> run;
    };
    const Case cases[] = {
        {"run_with_timeout", Leftovers::end,
         [](const Command& command) {
             auto run = run_with_timeout(command, 20);
             ASSERT_TRUE(run.has_value() && run->has_value());
             EXPECT_EQ((*run)->stdout_text, "answered\n");
         }},
        {"run_checked", Leftovers::end,
         [](const Command& command) {
             auto run = run_checked(command, 20, "build-failed");
             ASSERT_TRUE(run.has_value());
             EXPECT_TRUE(run->success);
         }},
        {"wait_with_deadline", Leftovers::end,
         [](const Command& command) {
             auto child = Child::spawn(command, StdinMode::null_device);
             ASSERT_TRUE(child.has_value());
             EXPECT_EQ(wait_with_deadline(*child, 20, 0), WaitOutcome::success);
         }},
        {"has_exited", Leftovers::end,
         [](const Command& command) {
             auto child = Child::spawn(command, StdinMode::null_device);
             ASSERT_TRUE(child.has_value());
             const auto until = Clock::now() + 20s;
             while (!child->has_exited() && Clock::now() < until) {
                 std::this_thread::sleep_for(20ms);
             }
             ASSERT_TRUE(child->status.has_value());
             EXPECT_EQ(*child->status, 0);
         }},
        {"kept", Leftovers::keep,
         [](const Command& command) {
             auto run = run_with_timeout(command, 20);
             ASSERT_TRUE(run.has_value() && run->has_value());
             EXPECT_TRUE((*run)->success);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path pid_file = folder.path() / "grandchild";
        Command command =
            shell("sleep 600 & echo $! > '" + pid_file.string() + "'; echo answered; exit 0");
        command.leftovers = c.leftovers;
        c.run(command);
        const pid_t grandchild = written_pid(pid_file);
        ASSERT_GT(grandchild, 0);
        if (c.leftovers == Leftovers::end) {
            EXPECT_TRUE(ends_soon(grandchild)) << "the background sleep outlived its shell";
        } else {
            EXPECT_TRUE(kill_leftover(pid_file)) << "a kept process was ended";
        }
        ::kill(grandchild, SIGKILL);
    }
}

// A process that left the child's group, as `setsid` in a build script makes one, ends with the
// child too, in each way the child ends: by itself, at the deadline, when its task stops and when
// its record is dropped. It inherited the child's outputs, or was seen below the child while the
// child ran. A kept run leaves it running.
TEST(Child, WhatAChildStartedOutsideItsGroupEndsWithIt) {
    struct Case {
        const char* name;
        // How the escaped process is started, given the file for its number.
        std::string (*script)(const fs::path& pid_file);
        Leftovers leftovers;
        std::function<void(const Command&, const fs::path& pid_file)> run;
    };
    // A session of its own holding the child's outputs, whose parent is gone at once. The child
    // answers once the process has written its number: ended before, the child would take it
    // along before it could, however slow the machine.
    const auto forked_away = [](const fs::path& pid_file) {
        const std::string file = "'" + pid_file.string() + "'";
        return "setsid -f sh -c 'echo $$ > \"$1\"; exec sleep 600' sh " + file + "; while [ ! -s " +
               file + " ]; do sleep 0.05; done; echo answered";
    };
    // A session of its own with outputs elsewhere, below the child for as long as the child runs.
    const auto quietly_away = [](const fs::path& pid_file) {
        return "setsid sh -c 'echo $$ > \"$1\"; exec sleep 600' sh '" + pid_file.string() +
               "' </dev/null >/dev/null 2>&1 & sleep 600";
    };
    // A session of its own that lets go of the outputs at once, and a child that ends as soon as it
    // has: nothing but its descent ties the process to the run.
    const auto detached_at_once = [](const fs::path& pid_file) {
        const std::string file = "'" + pid_file.string() + "'";
        return "setsid sh -c 'exec >/dev/null 2>&1; echo $$ > \"$1.new\"; mv \"$1.new\" \"$1\"; "
               "exec sleep 600' sh " +
               file + " & while [ ! -s " + file + " ]; do :; done; exit 0";
    };
    const Case cases[] = {
        {"own end", forked_away, Leftovers::end,
         [](const Command& command, const fs::path&) {
             auto run = run_with_timeout(command, 60);
             ASSERT_TRUE(run.has_value() && run->has_value());
             EXPECT_EQ((*run)->stdout_text, "answered\n");
         }},
        {"detached at once", detached_at_once, Leftovers::end,
         [](const Command& command, const fs::path&) {
             auto run = run_with_timeout(command, 60);
             ASSERT_TRUE(run.has_value() && run->has_value());
             EXPECT_TRUE((*run)->success);
         }},
        {"deadline", quietly_away, Leftovers::end, end_at_deadline},
        {"task stopped", quietly_away, Leftovers::end, end_by_stop},
        {"record dropped", quietly_away, Leftovers::end, end_by_dropping},
        {"kept", forked_away, Leftovers::keep,
         [](const Command& command, const fs::path&) {
             auto run = run_with_timeout(command, 60);
             ASSERT_TRUE(run.has_value() && run->has_value());
             EXPECT_TRUE((*run)->success);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path pid_file = folder.path() / "escaped";
        Command command = shell(c.script(pid_file));
        command.leftovers = c.leftovers;
        c.run(command, pid_file);
        const pid_t escaped = written_pid(pid_file);
        ASSERT_GT(escaped, 0);
        if (c.leftovers == Leftovers::end) {
            EXPECT_TRUE(ends_soon(escaped)) << "the process outside the group outlived the run";
        } else {
            EXPECT_TRUE(kill_leftover(pid_file)) << "a kept process was ended";
        }
        ::kill(escaped, SIGKILL);
    }
}

// Whether the process runs: neither gone nor ended and waiting to be reaped.
bool running(pid_t pid) {
    const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

// A service of the user's that a process of the run handed its outputs to (an ssh ControlMaster,
// a tmux server) holds the run's pipes, yet it is none of the run's: it outlives the run however
// the run ends.
TEST(Child, AServiceThatTookTheRunsOutputsOutlivesTheRun) {
    struct Case {
        const char* name;
        // What the run does once the service holds its outputs.
        const char* then;
        std::function<void(const Command&, const fs::path& pid_file)> run;
    };
    const Case cases[] = {
        {"own end", "echo built",
         [](const Command& command, const fs::path&) {
             auto run = run_with_timeout(command, 60);
             ASSERT_TRUE(run.has_value() && run->has_value());
             EXPECT_EQ((*run)->stdout_text, "built\n");
         }},
        {"deadline", "sleep 600", end_at_deadline},
        {"task stopped", "sleep 600", end_by_stop},
        {"record dropped", "sleep 600", end_by_dropping},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path socket = folder.path() / "service";
        const fs::path ready = folder.path() / "ready";
        // Started outside any run; it leaves its starter and is nobody's child.
        auto started = run_with_timeout(Command{.program = KELVO_FD_KEEPER,
                                                .args = {"serve", socket.string(), ready.string()},
                                                .leftovers = Leftovers::keep},
                                        60);
        ASSERT_TRUE(started && *started && (*started)->success);
        const pid_t service = written_pid(ready);
        ASSERT_GT(service, 0);
        const struct Ender {
            pid_t pid;
            ~Ender() { ::kill(pid, SIGKILL); }
        } ender{service};

        const fs::path handed = folder.path() / "handed";
        c.run(shell(fmt::format("'{}' send '{}' && echo $$ > '{}'; {}", KELVO_FD_KEEPER,
                                socket.string(), handed.string(), c.then)),
              handed);
        ASSERT_GT(written_pid(handed), 0) << "the service never took the outputs";
        EXPECT_TRUE(running(service)) << "the run ended the service";
    }
}

// A run does not outlive what started it: the program, killed, or the program's thread that
// started it, ended while its record is still held elsewhere.
TEST(Child, ARunEndsWithWhatStartedIt) {
    struct Case {
        const char* name;
        std::function<void(const std::string& script, const fs::path& pid_file)> start_and_end;
    };
    const Case cases[] = {
        {"program killed",
         [](const std::string& script, const fs::path& pid_file) {
             auto program = Child::spawn(
                 Command{
                     .program = KELVO_RUN_PROBE, .args = {script}, .leftovers = Leftovers::keep},
                 StdinMode::null_device);
             ASSERT_TRUE(program.has_value());
             ASSERT_GT(written_pid(pid_file), 0);
             ::kill(program->pid(), SIGKILL);
             EXPECT_EQ(wait_with_deadline(*program, 60, 0), WaitOutcome::failure);
         }},
        {"thread ended",
         [](const std::string& script, const fs::path& pid_file) {
             // Held here, so its channel to the helper stays open: only the thread's end tells.
             std::optional<Child> held;
             std::thread([&] {
                 auto child = Child::spawn(shell(script), StdinMode::null_device);
                 ASSERT_TRUE(child.has_value());
                 held.emplace(std::move(*child));
                 ASSERT_GT(written_pid(pid_file), 0);
             }).join();
             ASSERT_TRUE(held.has_value());
             EXPECT_EQ(wait_with_deadline(*held, 60, 0), WaitOutcome::failure);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path pid_file = folder.path() / "grandchild";
        c.start_and_end("sleep 600 & echo $! > '" + pid_file.string() + "'; sleep 600", pid_file);
        const pid_t grandchild = written_pid(pid_file);
        ASSERT_GT(grandchild, 0);
        EXPECT_TRUE(ends_soon(grandchild)) << "the run outlived what started it";
        ::kill(grandchild, SIGKILL);
    }
}

TEST(WaitWithDeadline, LimitZeroQueriesOnceThenKills) {
    auto child = Child::spawn(shell("sleep 30"), StdinMode::null_device);
    ASSERT_TRUE(child.has_value());
    const pid_t pid = child->pid();

    EXPECT_EQ(wait_with_deadline(*child, 0, 0), WaitOutcome::timed_out);

    ASSERT_TRUE(child->status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*child->status));
    EXPECT_EQ(WTERMSIG(*child->status), SIGKILL);
    EXPECT_EQ(::kill(pid, 0), -1);  // reaped, not a zombie
}

TEST(WaitWithDeadline, AnEndedChildAnswersOnTheFirstQuery) {
    struct Case {
        std::string script;
        WaitOutcome outcome;
    };
    const Case cases[] = {{"exit 0", WaitOutcome::success}, {"exit 4", WaitOutcome::failure}};
    for (const auto& c : cases) {
        auto child = Child::spawn(shell(c.script), StdinMode::null_device);
        ASSERT_TRUE(child.has_value());
        EXPECT_EQ(read_to_end(child->take_stdout()), "");
        // Past its exit, and past its helper's: waits for that without reaping it.
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child->waited_pid()), &info, WEXITED | WNOWAIT),
                  0);
        EXPECT_EQ(wait_with_deadline(*child, 0, 0), c.outcome);
        EXPECT_EQ(wait_with_deadline(*child, 0, 0), c.outcome);  // the status is remembered
    }
}

// Each wait is measured against what would have ended it otherwise: the sleeper's own end ten
// minutes on, and the quick child's limit of two minutes.
TEST(WaitWithDeadline, HonoursNanosecondsAndAnswersSoonAfterTheEnd) {
    auto sleeper = Child::spawn(shell("sleep 600"), StdinMode::null_device);
    ASSERT_TRUE(sleeper.has_value());
    auto start = Clock::now();
    EXPECT_EQ(wait_with_deadline(*sleeper, 0, 300'000'000), WaitOutcome::timed_out);
    auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 60s);

    auto quick = Child::spawn(shell("sleep 0.3"), StdinMode::null_device);
    ASSERT_TRUE(quick.has_value());
    start = Clock::now();
    EXPECT_EQ(wait_with_deadline(*quick, 120, 0), WaitOutcome::success);
    EXPECT_LT(Clock::now() - start, 60s);
}

TEST(Child, PipedStdinReachesTheChild) {
    auto child = Child::spawn(Command{.program = "/bin/cat"}, StdinMode::piped);
    ASSERT_TRUE(child.has_value());
    UniqueFd input = child->take_stdin();
    ASSERT_TRUE(input);
    EXPECT_FALSE(child->take_stdin());
    ASSERT_EQ(::write(input.get(), "hello", 5), 5);
    input = UniqueFd();
    EXPECT_EQ(read_to_end(child->take_stdout()), "hello");
    EXPECT_EQ(read_to_end(child->take_stderr()), "");
    EXPECT_FALSE(child->take_stdout());
    EXPECT_EQ(wait_with_deadline(*child, 10, 0), WaitOutcome::success);
}

TEST(Child, DestroyingARunningChildKillsAndReapsIt) {
    pid_t pid = -1;
    {
        auto child = Child::spawn(shell("sleep 30"), StdinMode::piped);
        ASSERT_TRUE(child.has_value());
        pid = child->pid();
        Child moved = std::move(*child);
        EXPECT_EQ(moved.pid(), pid);
        EXPECT_EQ(::kill(pid, 0), 0);
    }
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// Present only in sanitizer builds, whose runtime needs free descriptors for its own checks.
extern "C" void __asan_init() __attribute__((weak));

TEST(Child, NoFreeDescriptorGivesTheSystemsText) {
    if (&__asan_init != nullptr) {
        GTEST_SKIP() << "the sanitizer runtime cannot work without free descriptors";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child of its own: with the limit at 3 not even /dev/null can be opened.
    const auto spawn_without_descriptors = [] {
        const rlimit three{3, 3};
        ::setrlimit(RLIMIT_NOFILE, &three);
        auto run = run_with_timeout(shell("true"), 10);
        std::fprintf(stderr, "%s\n", run ? "started" : to_string(run.error()).c_str());
        std::_Exit(0);
    };
    EXPECT_EXIT(
        spawn_without_descriptors(), testing::ExitedWithCode(0),
        "\\{\"code\":\"run-failed\",\"detail\":\"Too many open files \\(os error 24\\)\"\\}");
}

// Threads that run a script over and over until this goes out of scope, so that other runs start
// and end around what a test looks at.
class RunsAround {
public:
    RunsAround(int threads, const std::string& script) {
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back([script](const std::stop_token& stop) {
                while (!stop.stop_requested()) {
                    EXPECT_TRUE(run_with_timeout(shell(script), 60).has_value());
                }
            });
        }
    }

private:
    std::vector<std::jthread> m_threads;
};

// A child that another thread is starting holds a copy of every descriptor of this process, the
// pipes of runs that are ending too, until it runs its program: the end of those runs must not take
// it for something they left.
TEST(Child, ARunsEndSparesTheChildrenOtherThreadsAreStarting) {
    const RunsAround ending(6, "echo ending");
    int spared = 0;
    constexpr int rounds = 150;
    for (int round = 0; round < rounds; ++round) {
        auto run = run_with_timeout(Command{.program = "/bin/echo", .args = {"spared"}}, 60);
        if (run && *run && (*run)->success && (*run)->stdout_text == "spared\n") {
            ++spared;
        }
    }
    EXPECT_EQ(spared, rounds);
}

TEST(Child, NoDescriptorLeaksIntoChildrenWhileOthersSpawn) {
    const RunsAround busy(3, "echo busy");
    // One this process lets its children inherit, as a library may make one.
    const UniqueFd open_to_children(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(open_to_children);
    const std::set<std::string> allowed = {"0", "1", "2"};
    for (const Leftovers leftovers : {Leftovers::end, Leftovers::keep}) {
        for (int round = 0; round < 10; ++round) {
            auto child = Child::spawn(Command{.program = "/bin/cat", .leftovers = leftovers},
                                      StdinMode::piped);
            ASSERT_TRUE(child.has_value());
            // Once cat echoes a byte it has finished loading and holds only what it inherited.
            const UniqueFd input = child->take_stdin();
            ASSERT_EQ(::write(input.get(), "x", 1), 1);
            const UniqueFd output = child->take_stdout();
            char echoed = 0;
            ASSERT_EQ(::read(output.get(), &echoed, 1), 1);
            for (const auto& entry :
                 fs::directory_iterator("/proc/" + std::to_string(child->pid()) + "/fd")) {
                EXPECT_TRUE(allowed.contains(entry.path().filename().string()))
                    << "descriptor " << entry.path().filename()
                    << " leaked: " << fs::read_symlink(entry.path());
            }
        }
    }
}

}  // namespace
}  // namespace kelvo
