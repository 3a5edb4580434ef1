#include "repo/site_build.h"
#include "support/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "repo/node_tools.h"
#include "support/files.h"
#include "support/os_error.h"

namespace kelvo {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

constexpr std::array<std::string_view, 6> left_out{"node_modules",    "functions", "claude.md",
                                                   "claude.local.md", "agents.md", "gemini.md"};

bool leave_out(std::string_view raw) {
    const std::string name = unicode_lower(raw);
    return name.starts_with('.') ||
           std::find(left_out.begin(), left_out.end(), name) != left_out.end();
}

Result<void> os_failure(int error_number) {
    return fail("write-failed", os_error_text(error_number));
}

Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                       mode_t mode) {
    Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) {
        return os_failure(errno);
    }
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        return os_failure(errno);
    }
    std::array<char, 1 << 16> buffer;
    while (true) {
        const auto count = ::read(in.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_failure(errno);
        }
        if (count == 0) {
            break;
        }
        KELVO_TRY(write_all(out.get(),
                            std::string_view(buffer.data(), static_cast<std::size_t>(count)),
                            "write-failed"));
    }
    if (::fchmod(out.get(), mode & 0777) != 0) {
        return os_failure(errno);
    }
    if (::close(out.release()) != 0) {
        return os_failure(errno);
    }
    return {};
}

}  // namespace

Result<void> copy_site(const std::filesystem::path& source,
                       const std::filesystem::path& destination) {
    std::error_code error;
    std::filesystem::create_directories(destination, error);
    if (error) {
        return os_failure(error.value());
    }
    std::unique_ptr<DIR, DirCloser> dir(::opendir(source.c_str()));
    if (!dir) {
        return os_failure(errno);
    }
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return os_failure(errno);
            }
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == ".." || leave_out(name)) {
            continue;
        }
        const auto from = source / entry->d_name;
        const auto to = destination / entry->d_name;
        struct stat info {};
        if (::lstat(from.c_str(), &info) != 0) {
            return os_failure(errno);
        }
        if (S_ISREG(info.st_mode)) {
            KELVO_TRY(copy_file(from, to, info.st_mode));
        } else if (S_ISDIR(info.st_mode)) {
            KELVO_TRY(copy_site(from, to));
        }
    }
    return {};
}

Result<RunOutput> run_npm(const std::filesystem::path& bin, const std::filesystem::path& top,
                          const std::vector<std::string>& args, std::uint64_t seconds) {
    const std::string folder = bin.string();
    // A ":" in the folder cannot be written into PATH; an empty PATH finds nothing instead.
    const std::string path = folder.find(':') == std::string::npos
                                 ? fmt::format("{}:/usr/bin:/bin:/usr/sbin:/sbin", folder)
                                 : "";
    const Command command{
        .program = bin / "npm", .args = args, .env = {{"PATH", path}}, .cwd = top};
    // npm's outputs only ever make a failure's detail; a chatty build keeps only their ends.
    return run_checked(command, seconds, "build-failed", KeptOutput::tail);
}

Result<std::filesystem::path> build_site(const std::filesystem::path& app_folder,
                                         const std::filesystem::path& top, const BuildPlan& plan,
                                         const std::filesystem::path& work,
                                         const BuildOptions& options) {
    if (!plan.build) {
        const auto source = plan.folder == "." ? top : top / plan.folder;
        const auto site = work / "site";
        KELVO_TRY(copy_site(source, site));
        return site;
    }
    const auto bin = find_node(app_folder);
    if (!bin) {
        return fail("install-failed", "no node");
    }
    KELVO_TRY(run_npm(*bin, top, {"install", "--no-audit", "--no-fund", "--loglevel=error"},
                      options.npm_seconds));
    KELVO_TRY(run_npm(*bin, top, {"run", "build"}, options.npm_seconds));
    const auto output = top / plan.folder;
    struct stat info {};
    if (::stat((output / "index.html").c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        return output;
    }
    return fail("needs-server", fmt::format("no index.html in {}", plan.folder));
}

}  // namespace kelvo
