#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "support/os_error.h"
#include "support/reaper_protocol.h"
#include "support/spawn_attributes.h"
#include "support/stop.h"
#include "support/text.h"

extern char** environ;

namespace kelvo {

namespace {

using Clock = std::chrono::steady_clock;

// How long the pipes are still read once the child has ended by itself. Only a process the child
// left behind (kept, or gone from its group) can hold them open longer, and it must not hold up
// the answer: after this grace what has been read is kept.
constexpr auto reader_grace = std::chrono::seconds(1);

// The child leads a process group of its own, so whatever it starts is ended with it; the
// child itself is signalled too in case it has left the group.
void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

// Keeps our descriptors clear of 0, 1 and 2, which the child's file actions write over.
UniqueFd above_standard_streams(UniqueFd fd) {
    // A failed open passes through with its errno intact.
    if (!fd || fd.get() >= 3) {
        return fd;
    }
    return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

struct PipePair {
    UniqueFd read;
    UniqueFd write;
};

// 0, or the errno of a pipe that could not be made.
int make_pipe(PipePair& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno;
    }
    pipe.read = above_standard_streams(UniqueFd(fds[0]));
    pipe.write = above_standard_streams(UniqueFd(fds[1]));
    return pipe.read && pipe.write ? 0 : errno;
}

std::vector<std::string> child_environment(const Command& command) {
    std::vector<std::string> entries = starting_environment();
    for (const auto& [name, value] : command.env) {
        std::erase_if(entries, [&](const std::string& entry) {
            return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                   entry[name.size()] == '=';
        });
        if (value) {
            entries.push_back(fmt::format("{}={}", name, *value));
        }
    }
    return entries;
}

std::optional<std::string> lookup(const std::vector<std::string>& environment,
                                  std::string_view name) {
    for (const auto& entry : environment) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// A bare program name is searched in the child's PATH; a name never runs from the working
// folder by accident.
std::optional<std::string> resolve_program(const std::filesystem::path& program,
                                           const std::vector<std::string>& environment) {
    const std::string name = program.string();
    if (name.find('/') != std::string::npos) {
        return name;
    }
    if (name.empty()) {
        return std::nullopt;
    }
    const std::string path = lookup(environment, "PATH").value_or("/bin:/usr/bin");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string_view folder = std::string_view(path).substr(start, end - start);
        const std::string candidate = fmt::format("{}/{}", folder.empty() ? "." : folder, name);
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The last kept_tail_bytes of the bytes, starting at a whole UTF-8 character.
void keep_tail(std::string& bytes) {
    if (bytes.size() <= kept_tail_bytes) {
        return;
    }
    std::size_t start = bytes.size() - kept_tail_bytes;
    for (int skipped = 0; skipped < 3 && start < bytes.size() &&
                          (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80;
         ++skipped) {
        ++start;
    }
    bytes.erase(0, start);
}

// One output of a run as it is read: all of it, or enough for its tail.
class KeptBytes {
public:
    explicit KeptBytes(KeptOutput kept) : m_kept(kept) {}

    void append(std::string_view piece) {
        if (m_failed) {
            return;
        }
        try {
            m_bytes.append(piece);
            // Cut now and then rather than on every read, so the cutting costs little.
            if (m_kept == KeptOutput::tail && m_bytes.size() >= 4 * kept_tail_bytes) {
                m_bytes.erase(0, m_bytes.size() - kept_tail_bytes);
            }
        } catch (const std::exception&) {
            // An output too large to hold counts as empty; the run goes on.
            m_failed = true;
            std::string().swap(m_bytes);
        }
    }

    // Invalid UTF-8 replaced.
    [[nodiscard]] std::string text() {
        if (m_kept == KeptOutput::tail) {
            keep_tail(m_bytes);
        }
        return utf8_make_valid(m_bytes);
    }

private:
    KeptOutput m_kept;
    std::string m_bytes;
    bool m_failed = false;
};

// The environment start-up kept, once it has; never freed.
std::atomic<const std::vector<std::string>*> kept_environment{nullptr};

}  // namespace

void keep_starting_environment() {
    const std::vector<std::string>* none = nullptr;
    auto* now = new std::vector<std::string>(starting_environment());
    if (!kept_environment.compare_exchange_strong(none, now)) {
        delete now;  // kept already
    }
}

std::vector<std::string> starting_environment() {
    if (const auto* kept = kept_environment.load()) {
        return *kept;
    }
    // The start-up notification of the program's own launch, which the toolkit takes for its
    // window: a child that inherited it would claim that launch as its own.
    constexpr std::string_view launch_notes[] = {"DESKTOP_STARTUP_ID=", "XDG_ACTIVATION_TOKEN="};
    std::vector<std::string> taken;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (std::none_of(std::begin(launch_notes), std::end(launch_notes),
                         [&](std::string_view note) { return text.starts_with(note); })) {
            taken.emplace_back(text);
        }
    }
    return taken;
}

namespace {

// The helper beside the program's own executable, looked up at each start: the program's folder
// moves with its bundle to the Trash. The program's and the test suites' folders each hold one.
std::string reaper_path() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(reaper::program_name)
                 : (self.parent_path() / reaper::program_name).string();
}

// The helper's first report: whether the child started. A helper that ends without one failed to
// start it; so does one that says nothing for a minute, which is then ended.
Result<pid_t> child_started(const UniqueFd& channel) {
    pollfd watched{.fd = channel.get(), .events = POLLIN, .revents = 0};
    int ready = 0;
    while ((ready = ::poll(&watched, 1, 60'000)) < 0 && errno == EINTR) {
    }
    reaper::Message message{};
    if (ready > 0 && ::recv(channel.get(), &message, sizeof message, MSG_WAITALL) ==
                         static_cast<ssize_t>(sizeof message)) {
        if (message.report == reaper::Report::started) {
            return static_cast<pid_t>(message.value);
        }
        if (message.report == reaper::Report::not_started) {
            return fail("run-failed", os_error_text(message.value));
        }
    }
    return fail("run-failed", fmt::format("{} did not start the program", reaper::program_name));
}

// The start of a process: its standard streams and, for the helper, its channel; everything else
// of this process stays out of it.
class SpawnSetup {
public:
    SpawnSetup(const PipePair& input, const PipePair& output, const PipePair& errors,
               const std::optional<std::filesystem::path>& cwd, const UniqueFd* channel) {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attributes);
        posix_spawn_file_actions_adddup2(&m_actions, input.read.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&m_actions, output.write.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&m_actions, errors.write.get(), STDERR_FILENO);
        int first_closed = 3;
        if (channel != nullptr) {
            posix_spawn_file_actions_adddup2(&m_actions, channel->get(), reaper::channel_fd);
            first_closed = reaper::channel_fd + 1;
        }
        // Descriptors that others made without close-on-exec (libcurl's wake-up channel, say)
        // reach no child.
        posix_spawn_file_actions_addclosefrom_np(&m_actions, first_closed);
        if (cwd) {
            posix_spawn_file_actions_addchdir_np(&m_actions, cwd->c_str());
        }
        // A group of its own: a kept child's deadline ends what it started in its group.
        start_clean(m_attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0, or the error of a process that could not be started (posix_spawn reports a failed exec
    // or chdir in the new process as its own result).
    int spawn(pid_t& pid, const std::string& program, std::vector<std::string>& arguments,
              std::vector<std::string>& environment) const {
        std::vector<char*> argv = c_strings(arguments);
        std::vector<char*> envp = c_strings(environment);
        return ::posix_spawn(&pid, program.c_str(), &m_actions, &m_attributes, argv.data(),
                             envp.data());
    }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

}  // namespace

Result<Child> Child::spawn(const Command& command, StdinMode stdin_mode) {
    std::vector<std::string> environment = child_environment(command);
    const std::optional<std::string> program = resolve_program(command.program, environment);
    if (!program) {
        return fail("run-failed", os_error_text(ENOENT));
    }
    std::vector<std::string> arguments;
    arguments.push_back(command.program.string());
    arguments.insert(arguments.end(), command.args.begin(), command.args.end());

    PipePair input;
    PipePair output;
    PipePair errors;
    int error = 0;
    if (stdin_mode == StdinMode::piped) {
        error = make_pipe(input);
    } else {
        input.read = above_standard_streams(UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
        error = input.read ? 0 : errno;
    }
    if (error == 0) {
        error = make_pipe(output);
    }
    if (error == 0) {
        error = make_pipe(errors);
    }
    UniqueFd ours;
    UniqueFd theirs;
    if (error == 0 && command.leftovers == Leftovers::end) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            error = errno;
        } else {
            ours = UniqueFd(ends[0]);
            // Clear of the descriptors it is copied to, which the file actions write over first.
            theirs = UniqueFd(::fcntl(ends[1], F_DUPFD_CLOEXEC, reaper::channel_fd + 1));
            error = theirs ? 0 : errno;
            ::close(ends[1]);
        }
    }
    if (error != 0) {
        return fail("run-failed", os_error_text(error));
    }

    Child child;
    pid_t pid = -1;
    if (command.leftovers == Leftovers::end) {
        // The helper runs the program: "kelvopost-reaper PROGRAM ARGV0 [ARGUMENT...]".
        const std::string reaper = reaper_path();
        if (::access(reaper.c_str(), X_OK) != 0) {
            return fail("run-failed", fmt::format("{}: {}", reaper, os_error_text(errno)));
        }
        arguments.insert(arguments.begin(), {reaper, *program});
        const SpawnSetup setup(input, output, errors, command.cwd, &theirs);
        error = setup.spawn(pid, reaper, arguments, environment);
        if (error != 0) {
            return fail("run-failed", os_error_text(error));
        }
        theirs = UniqueFd();
        child.m_waited = pid;
        child.m_channel = std::move(ours);
        auto started = child_started(child.m_channel);
        if (!started) {
            ::kill(pid, SIGKILL);  // started nothing, or never said what
            child.end_and_reap();
            return std::unexpected(std::move(started.error()));
        }
        child.m_pid = *started;
    } else {
        const SpawnSetup setup(input, output, errors, command.cwd, nullptr);
        error = setup.spawn(pid, *program, arguments, environment);
        if (error != 0) {
            return fail("run-failed", os_error_text(error));
        }
        child.m_pid = pid;
        child.m_waited = pid;
    }
    child.m_stdin = std::move(input.write);
    child.m_stdout = std::move(output.read);
    child.m_stderr = std::move(errors.read);
    return child;
}

Child::Child(Child&& other) noexcept
    : status(std::exchange(other.status, std::nullopt)),
      m_pid(std::exchange(other.m_pid, -1)),
      m_waited(std::exchange(other.m_waited, -1)),
      m_channel(std::move(other.m_channel)),
      m_stdin(std::move(other.m_stdin)),
      m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        Child old(std::move(*this));
        status = std::exchange(other.status, std::nullopt);
        m_pid = std::exchange(other.m_pid, -1);
        m_waited = std::exchange(other.m_waited, -1);
        m_channel = std::move(other.m_channel);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
    }
    return *this;
}

Child::~Child() {
    if (m_waited > 0 && !status) {
        end_and_reap();
    }
}

void Child::reaped(int raw) {
    if (!m_channel) {
        status = raw;
        return;
    }
    // The helper's last report; without one (the helper itself was killed), its own end.
    reaper::Message message{};
    status = raw == 0 ? -1 : raw;
    while (::recv(m_channel.get(), &message, sizeof message, MSG_DONTWAIT) ==
           static_cast<ssize_t>(sizeof message)) {
        if (message.report == reaper::Report::ended) {
            status = message.value;
        }
    }
    m_channel = UniqueFd();
}

bool Child::end_reported() const {
    reaper::Message message{};
    return m_channel &&
           ::recv(m_channel.get(), &message, sizeof message, MSG_PEEK | MSG_DONTWAIT) ==
               static_cast<ssize_t>(sizeof message) &&
           message.report == reaper::Report::ended;
}

Child::State Child::poll() {
    if (status) {
        return State::ended;
    }
    if (m_waited <= 0) {
        return State::unknown;
    }
    int raw = 0;
    pid_t reaped_pid = -1;
    while ((reaped_pid = ::waitpid(m_waited, &raw, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reaped_pid == 0 && !end_reported()) {
        return State::running;
    }
    if (reaped_pid == 0) {
        // The helper has reported the child's end and is exiting: its reap is a moment away.
        while ((reaped_pid = ::waitpid(m_waited, &raw, 0)) < 0 && errno == EINTR) {
        }
    }
    if (reaped_pid != m_waited) {
        return State::unknown;
    }
    reaped(raw);
    return State::ended;
}

bool Child::has_exited() {
    return poll() == State::ended;
}

void Child::end_and_reap() {
    if (m_waited <= 0 || status) {
        return;
    }
    if (m_channel) {
        // The helper ends the child and all below it, reaps them, reports and exits.
        ::shutdown(m_channel.get(), SHUT_WR);
    } else {
        // The whole group, while the child is not yet reaped and its number still ours.
        kill_group(m_waited);
    }
    close_stdin();
    int raw = 0;
    pid_t reaped_pid = -1;
    while ((reaped_pid = ::waitpid(m_waited, &raw, 0)) < 0 && errno == EINTR) {
    }
    if (reaped_pid == m_waited) {
        reaped(raw);
    } else {
        // Even when it cannot be reaped here the child is no longer ours to end again.
        status = -1;
        m_channel = UniqueFd();
    }
}

void PipeReader::add(UniqueFd pipe, Consumer consumer) {
    if (pipe) {
        m_pipes.push_back(Pipe{std::move(pipe), std::move(consumer)});
    }
}

void PipeReader::read_for(std::chrono::milliseconds wait, int wake) {
    std::vector<pollfd> watched;
    watched.reserve(m_pipes.size() + 1);
    for (const Pipe& pipe : m_pipes) {
        watched.push_back(pollfd{.fd = pipe.fd.get(), .events = POLLIN, .revents = 0});
    }
    // Last, so that the pipes keep their places; poll ignores a negative descriptor.
    watched.push_back(pollfd{.fd = wake, .events = POLLIN, .revents = 0});
    const int ready = ::poll(watched.data(), watched.size(),
                             static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 60'000)));
    if (ready <= 0) {
        return;  // nothing yet, or a signal: the caller's loop comes back
    }
    char buffer[65536];
    std::vector<Pipe> open;
    open.reserve(m_pipes.size());
    for (std::size_t i = 0; i < m_pipes.size(); ++i) {
        Pipe& pipe = m_pipes[i];
        if (watched[i].revents == 0) {
            open.push_back(std::move(pipe));
            continue;
        }
        const ssize_t count = ::read(pipe.fd.get(), buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            open.push_back(std::move(pipe));
            continue;
        }
        if (count <= 0) {
            if (count == 0) {
                (void)pipe.consume({});  // it leaves at its end whatever the answer
            }
            continue;  // closed as it leaves
        }
        if (pipe.consume(std::string_view(buffer, static_cast<std::size_t>(count)))) {
            open.push_back(std::move(pipe));
        }
    }
    m_pipes = std::move(open);
}

WaitOutcome wait_with_deadline(Child& child, std::uint64_t seconds, std::uint32_t nanoseconds,
                               PipeReader* pipes) {
    const Clock::time_point start = Clock::now();
    const std::stop_token task_stop = current_stop_token();
    // Far beyond any caller's limit, and safe from overflow in the clock's arithmetic.
    constexpr std::uint64_t ceiling = 100ULL * 365 * 24 * 3600;
    const Clock::duration limit =
        std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, ceiling))) +
        std::chrono::nanoseconds(nanoseconds);
    for (;;) {
        const Child::State state = child.poll();
        if (state == Child::State::ended) {
            return *child.status == 0 ? WaitOutcome::success : WaitOutcome::failure;
        }
        // A task asked to stop ends its child as it would at the deadline.
        if (state == Child::State::unknown || Clock::now() - start >= limit ||
            task_stop.stop_requested()) {
            break;
        }
        PipeReader none;
        (pipes != nullptr ? *pipes : none)
            .read_for(std::chrono::milliseconds(100), child.end_notice());
    }
    child.end_and_reap();
    return WaitOutcome::timed_out;
}

Result<std::optional<RunOutput>> run_with_timeout(const Command& command, std::uint64_t seconds,
                                                  KeptOutput kept) {
    Child child = KELVO_TRY(Child::spawn(command, StdinMode::null_device));
    KeptBytes stdout_bytes(kept);
    KeptBytes stderr_bytes(kept);
    PipeReader pipes;
    pipes.add(child.take_stdout(), [&](std::string_view piece) {
        stdout_bytes.append(piece);
        return true;
    });
    pipes.add(child.take_stderr(), [&](std::string_view piece) {
        stderr_bytes.append(piece);
        return true;
    });
    const WaitOutcome outcome = wait_with_deadline(child, seconds, 0, &pipes);
    if (outcome == WaitOutcome::timed_out) {
        return std::optional<RunOutput>();
    }
    const Clock::time_point grace_end = Clock::now() + reader_grace;
    for (Clock::time_point now = Clock::now(); !pipes.done() && now < grace_end;
         now = Clock::now()) {
        pipes.read_for(std::chrono::ceil<std::chrono::milliseconds>(grace_end - now));
    }
    return std::optional<RunOutput>(RunOutput{.stdout_text = stdout_bytes.text(),
                                              .stderr_text = stderr_bytes.text(),
                                              .success = outcome == WaitOutcome::success});
}

Result<RunOutput> run_checked(const Command& command, std::uint64_t seconds, std::string_view code,
                              KeptOutput kept) {
    auto run = KELVO_TRY(run_with_timeout(command, seconds, kept));
    if (!run) {
        return fail(code, "took too long");
    }
    if (run->success) {
        return std::move(*run);
    }
    std::string detail = std::move(run->stdout_text);
    detail.push_back('\n');
    detail.append(run->stderr_text);
    return fail(code, trim_unicode(detail));
}

}  // namespace kelvo
