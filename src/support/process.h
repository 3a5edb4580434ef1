#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/offspring.h"
#include "support/problem.h"

namespace kelvo {

// What becomes of the processes a child started in its group once the child has ended by itself.
// A build or a tool run leaves nothing behind; a run that opens the user's browser keeps what it
// started, which may be that browser.
enum class Leftovers { end, keep };

// Keeps the environment as it is now as the one every child starts from: what the program sets
// for its own process afterwards (for WebKit's processes, say) reaches no child. Start-up calls
// it before it changes anything in its environment; later calls change nothing.
void keep_starting_environment();

// What every child starts from: the kept environment, or until one is kept the process's as it
// is now; either without the start-up notification of the program's own launch.
[[nodiscard]] std::vector<std::string> starting_environment();

// A program to start. The environment is starting_environment() with these changes applied in
// order: a value sets the variable, nullopt removes it.
struct Command {
    std::filesystem::path program{};
    std::vector<std::string> args{};
    std::vector<std::pair<std::string, std::optional<std::string>>> env{};
    std::optional<std::filesystem::path> cwd{};
    Leftovers leftovers = Leftovers::end;
};

// A child that ended by itself. `success` means exit code 0.
struct RunOutput {
    std::string stdout_text{};
    std::string stderr_text{};
    bool success = false;
};

enum class WaitOutcome { success, failure, timed_out };

enum class StdinMode { null_device, piped };

// A started child whose pipes the caller reads or feeds itself. It leads a process group of
// its own; a deadline, a stopped task and the record's end kill the whole group, and so does the
// child's own end unless its command keeps the leftovers. Unless it keeps them, what the child
// started outside its group ends at those moments too.
class Child {
public:
    // stdout and stderr are always pipes. Fails with "run-failed" and the system's error text.
    [[nodiscard]] static Result<Child> spawn(const Command& command, StdinMode stdin_mode);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Kills a child still running with its group and reaps it, and closes the pipe ends held.
    ~Child();

    [[nodiscard]] pid_t pid() const { return m_pid; }
    // Hand the pipe ends over; empty when taken already or not piped.
    [[nodiscard]] UniqueFd take_stdin() { return std::move(m_stdin); }
    [[nodiscard]] UniqueFd take_stdout() { return std::move(m_stdout); }
    [[nodiscard]] UniqueFd take_stderr() { return std::move(m_stderr); }
    void close_stdin() { m_stdin = UniqueFd(); }
    enum class State { running, ended, unknown };
    // Queries the status without blocking and reaps a child that has ended, after ending what it
    // left running in its group unless its command keeps that. `unknown` when the system cannot
    // tell.
    [[nodiscard]] State poll();
    // True once `status` is known; polls as above.
    [[nodiscard]] bool has_exited();
    // SIGKILLs the whole group of a child not yet reaped, and what it started outside the group
    // unless its command keeps that; the caller reaps it.
    void end_group();

    // Known once the child has been reaped: the raw wait status.
    std::optional<int> status;

private:
    Child() = default;
    pid_t m_pid = -1;
    Leftovers m_leftovers = Leftovers::end;
    Offspring m_offspring;
    UniqueFd m_stdin;
    UniqueFd m_stdout;
    UniqueFd m_stderr;
};

// Reads several pipes at once on the calling thread, so that no thread outlives the one that
// waits for the writer: each piece read goes to its pipe's consumer as it arrives, and an empty
// piece marks the pipe's end (not a read error). A consumer that answers false leaves its pipe.
class PipeReader {
public:
    using Consumer = std::function<bool(std::string_view bytes)>;

    void add(UniqueFd pipe, Consumer consumer);
    // Waits up to `wait` for any pipe, then reads once from each that has something; a pipe
    // leaves at its end or on a read error. With no pipe left it only waits.
    void read_for(std::chrono::milliseconds wait);
    [[nodiscard]] bool done() const { return m_pipes.empty(); }

private:
    struct Pipe {
        UniqueFd fd;
        Consumer consume;
    };
    std::vector<Pipe> m_pipes;
};

// Looks at the child every 100 ms, reading `pipes` meanwhile when given; at the deadline, or once
// the current task is asked to stop, SIGKILLs the child's whole process group and reaps the
// child.
[[nodiscard]] WaitOutcome wait_with_deadline(Child& child, std::uint64_t seconds,
                                             std::uint32_t nanoseconds,
                                             PipeReader* pipes = nullptr);

// How much of each output a run keeps: all of it, or only its last kept_tail_bytes (whole
// characters), for callers that read the outputs only for a failure's detail: a build that
// writes a gigabyte then costs no more memory than one that writes a page.
enum class KeptOutput { whole, tail };
inline constexpr std::size_t kept_tail_bytes = 64 * 1024;

// nullopt: timed out (the outputs are dropped). Output that a process left behind by the child
// writes more than a second after the child ended is not waited for.
[[nodiscard]] Result<std::optional<RunOutput>> run_with_timeout(
    const Command& command, std::uint64_t seconds, KeptOutput kept = KeptOutput::whole);

// A deadline gives `code` with "took too long"; a failed exit gives `code` with stdout, a line
// feed and stderr, trimmed.
[[nodiscard]] Result<RunOutput> run_checked(const Command& command, std::uint64_t seconds,
                                            std::string_view code,
                                            KeptOutput kept = KeptOutput::whole);

}  // namespace kelvo
