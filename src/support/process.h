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
#include "support/problem.h"

namespace kelvo {

// What becomes of the processes a child started once the child has ended by itself. A build or a
// tool run leaves nothing behind; a run that opens the user's browser keeps what it started, which
// may be that browser.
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

// A started child whose pipes the caller reads or feeds itself. Unless its command keeps the
// leftovers, a helper of the program's (support/reaper_protocol.h) starts it and adopts whatever it
// leaves behind, however that detached: the child's own end, a deadline, a stopped task and the
// record's end end exactly the processes that descend from the child, and no other. A kept child
// leads a process group of its own, which a deadline, a stop and the record's end kill.
class Child {
public:
    // stdout and stderr are always pipes. Fails with "run-failed" and the system's error text.
    [[nodiscard]] static Result<Child> spawn(const Command& command, StdinMode stdin_mode);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Ends the run of a child still running and reaps it (end_and_reap), and closes the pipe ends
    // held. The helper ends the run by itself when the thread that started it ends: a record
    // stays with the thread that made it.
    ~Child();

    [[nodiscard]] pid_t pid() const { return m_pid; }
    // The process this record waits for: the run's helper, or the kept child itself.
    [[nodiscard]] pid_t waited_pid() const { return m_waited; }
    // Hand the pipe ends over; empty when taken already or not piped.
    [[nodiscard]] UniqueFd take_stdin() { return std::move(m_stdin); }
    [[nodiscard]] UniqueFd take_stdout() { return std::move(m_stdout); }
    [[nodiscard]] UniqueFd take_stderr() { return std::move(m_stderr); }
    void close_stdin() { m_stdin = UniqueFd(); }
    enum class State { running, ended, unknown };
    // Queries the status without blocking, and reaps a child that has ended, with all it left
    // running unless its command keeps that. `unknown` when the system cannot tell.
    [[nodiscard]] State poll();
    // True once `status` is known; polls as above.
    [[nodiscard]] bool has_exited();
    // Ends the run of a child not yet reaped, blocking until it and what it started are gone,
    // and reaps it; `status` then holds how it ended (-1 when that could not be had).
    void end_and_reap();
    // Readable once the run's helper has news of the child's end; -1 for a kept child.
    [[nodiscard]] int end_notice() const { return m_channel.get(); }

    // Known once the child has been reaped: the raw wait status.
    std::optional<int> status;

private:
    Child() = default;
    // Takes the status once the waited process has been reaped with `raw`.
    void reaped(int raw);
    // Whether the helper's report of the child's end is waiting on the channel.
    [[nodiscard]] bool end_reported() const;

    pid_t m_pid = -1;
    pid_t m_waited = -1;
    // To the helper: it reports the child's status there, and ends the run when it is shut.
    UniqueFd m_channel;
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
    // Waits up to `wait` for any pipe, or for `wake` to be readable when given, then reads once
    // from each pipe that has something; a pipe leaves at its end or on a read error. With no pipe
    // left it only waits.
    void read_for(std::chrono::milliseconds wait, int wake = -1);
    [[nodiscard]] bool done() const { return m_pipes.empty(); }

private:
    struct Pipe {
        UniqueFd fd;
        Consumer consume;
    };
    std::vector<Pipe> m_pipes;
};

// Looks at the child every 100 ms, reading `pipes` meanwhile when given; at the deadline, or once
// the current task is asked to stop, ends the run as Child::end_and_reap does.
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
