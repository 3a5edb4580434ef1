#pragma once

#include <dirent.h>

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/stop.h"

namespace kelvo {

// Pieces shared by the walks that read a whole folder tree on several threads (the secret scan
// and the upload's hashing): the threads and their stack of jobs, folder listings read through
// a descriptor, and buffers the kernel copies file pages into at full speed.

// The threads for a walk that was asked for `requested` (0: one per processor, at most 8).
[[nodiscard]] unsigned walk_threads(unsigned requested);

// Runs every job on a number of threads, the calling one among them. A job may add jobs; the one
// added last is taken first, so a walk stays near depth-first order and keeps few folders open.
template <typename Job>
class JobStack {
public:
    void push(Job job) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_changed.notify_one();
    }

    // Calls work(job, thread) for every job, `thread` numbering the threads from 0 (the calling
    // one) so each can keep its own buffers; returns once no job is left and none is running.
    // Once the calling thread's task is asked to stop, no further job starts: the caller then
    // finds stop_requested() and must not take the walk for a whole one.
    template <typename Work>
    void run(unsigned threads, Work work) {
        const std::stop_token stop = current_stop_token();
        // Threads waiting for a job wake to the stop as well.
        const std::stop_callback wake(stop, [this] {
            std::lock_guard lock(m_mutex);
            m_changed.notify_all();
        });
        auto loop = [this, &work, &stop](unsigned thread) {
            StopScope scope(stop);
            while (auto job = take(stop)) {
                work(*job, thread);
                finish();
            }
        };
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < threads; ++i) {
            helpers.emplace_back(loop, i);
        }
        loop(0);
    }

private:
    std::optional<Job> take(const std::stop_token& stop) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock,
                       [&] { return stop.stop_requested() || !m_jobs.empty() || m_running == 0; });
        if (m_jobs.empty() || stop.stop_requested()) {
            return std::nullopt;
        }
        std::optional<Job> job(std::move(m_jobs.back()));
        m_jobs.pop_back();
        ++m_running;
        return job;
    }

    void finish() {
        std::lock_guard lock(m_mutex);
        if (--m_running == 0 && m_jobs.empty()) {
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Job> m_jobs;
    unsigned m_running = 0;
};

struct FolderEntry {
    std::string name;    // as the system lists it, not made valid UTF-8
    unsigned char type;  // DT_DIR, DT_REG, DT_LNK...; DT_UNKNOWN when the listing does not say
};

// What an open folder lists, "." and ".." left out, in the system's order. The folder stays open
// with the listing, so its entries can be opened relative to it.
struct FolderListing {
    UniqueDir dir;
    std::vector<FolderEntry> entries;
    int error = 0;  // the errno of a listing that broke off, 0 when it reached its end

    [[nodiscard]] int fd() const { return ::dirfd(dir.get()); }
};

// `name` below `folder`, a path relative to the walk's top ("" for the top itself).
[[nodiscard]] std::string join_path(std::string_view folder, std::string_view name);

// Lists the folder open as `fd`, which the listing takes over; the errno when it cannot be read
// as a folder.
[[nodiscard]] std::expected<FolderListing, int> list_folder(UniqueFd fd);

// The folder at `relative` below the open folder `top` ("" for `top` itself, opened again),
// without following a link at its end; the errno on failure.
[[nodiscard]] std::expected<UniqueFd, int> open_folder_below(int top, const std::string& relative);

// Memory on page boundaries: the kernel copies file pages into it several times faster than into
// memory that starts elsewhere in a page.
class PageBuffer {
public:
    explicit PageBuffer(std::size_t size);
    [[nodiscard]] char* data() const { return m_data.get(); }
    [[nodiscard]] std::size_t size() const { return m_size; }

private:
    struct Free {
        void operator()(char* data) const;
    };
    std::unique_ptr<char, Free> m_data;
    std::size_t m_size;
};

}  // namespace kelvo
