#include "repo/site_build.h"
#include "support/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "repo/node_tools.h"
#include "repo/output_folders.h"
#include "repo/repo_tree.h"
#include "support/files.h"
#include "support/os_error.h"
#include "support/stop.h"

namespace kelvo {

namespace {

constexpr std::array<std::string_view, 6> left_out{"node_modules",    "functions", "claude.md",
                                                   "claude.local.md", "agents.md", "gemini.md"};

Result<void> os_failure(int error_number) {
    return fail("write-failed", os_error_text(error_number));
}

Result<void> copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) {
        return os_failure(errno);
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) {
        return os_failure(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return fail("write-failed", fmt::format("{}: not a regular file", from.string()));
    }
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        return os_failure(errno);
    }
    std::array<char, 1 << 16> buffer;
    // No more than the file held when it was opened.
    for (auto left = static_cast<std::uint64_t>(info.st_size); left > 0;) {
        if (stop_requested()) {
            return std::unexpected(stopped("write-failed"));
        }
        const auto count =
            read_into(in.get(), buffer.data(), std::min<std::uint64_t>(buffer.size(), left));
        if (!count) {
            return os_failure(count.error());
        }
        if (*count == 0) {
            break;
        }
        KELVO_TRY(write_all(out.get(), std::string_view(buffer.data(), *count), "write-failed"));
        left -= *count;
    }
    if (::fchmod(out.get(), info.st_mode & 0777) != 0) {
        return os_failure(errno);
    }
    if (const int error = out.close(); error != 0) {
        return os_failure(error);
    }
    return {};
}

}  // namespace

bool copy_leaves_out(std::string_view raw) {
    const std::string name = unicode_lower(raw);
    return name.starts_with('.') ||
           std::find(left_out.begin(), left_out.end(), name) != left_out.end();
}

Result<void> copy_site(const std::filesystem::path& source,
                       const std::filesystem::path& destination) {
    std::error_code error;
    std::filesystem::create_directories(destination, error);
    if (error) {
        return os_failure(error.value());
    }
    UniqueDir dir(::opendir(source.c_str()));
    if (!dir) {
        return os_failure(errno);
    }
    while (true) {
        if (stop_requested()) {
            return std::unexpected(stopped("write-failed"));
        }
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return os_failure(errno);
            }
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == ".." || copy_leaves_out(name)) {
            continue;
        }
        const auto from = source / entry->d_name;
        const auto to = destination / entry->d_name;
        struct stat info {};
        if (::lstat(from.c_str(), &info) != 0) {
            return os_failure(errno);
        }
        if (S_ISREG(info.st_mode)) {
            KELVO_TRY(copy_regular_file(from, to));
        } else if (S_ISDIR(info.st_mode)) {
            KELVO_TRY(copy_site(from, to));
        }
    }
    return {};
}

Result<RunOutput> run_npm(const std::filesystem::path& app_folder, const std::filesystem::path& bin,
                          const std::filesystem::path& top, const std::vector<std::string>& args,
                          std::uint64_t seconds) {
    const std::string folder = bin.string();
    // A ":" in the folder cannot be written into PATH; an empty PATH finds nothing instead.
    const std::string path = folder.find(':') == std::string::npos
                                 ? fmt::format("{}:/usr/bin:/bin:/usr/sbin:/sbin", folder)
                                 : "";
    // npm's logs and its npx folder live in its cache; node-gyp fetches Node.js's headers into
    // its own folder for packages built from source. npm warns of every npm_config_ setting it
    // does not know itself, so node-gyp's folder goes by node-gyp's own form, which npm passes
    // by untouched. npm's check for a newer npm asks the registry about a package the build does
    // not need, and its notice would read as output.
    const auto state = npm_state_folder(app_folder);
    const Command command{
        .program = bin / "npm",
        .args = args,
        .env = {{"PATH", path},
                {"npm_config_cache", (state / "cache").string()},
                {"npm_config_update_notifier", "false"},
                {"npm_package_config_node_gyp_devdir", (state / "node-gyp").string()}},
        .cwd = top};
    // npm's outputs only ever make a failure's detail; a chatty build keeps only their ends.
    return run_checked(command, seconds, "build-failed", KeptOutput::tail);
}

Result<std::filesystem::path> build_site(const std::filesystem::path& app_folder,
                                         const std::filesystem::path& top, const BuildPlan& plan,
                                         const std::filesystem::path& work,
                                         const BuildOptions& options) {
    if (!plan.build) {
        // The copy takes no links below the site folder; the folder itself must stay inside.
        KELVO_TRY(resolve_inside(top, plan.folder));
        const auto source = plan.folder == "." ? top : top / plan.folder;
        const auto site = work / "site";
        KELVO_TRY(copy_site(source, site));
        return site;
    }
    const auto bin = find_node(app_folder);
    if (!bin) {
        return fail("install-failed", "no node");
    }
    KELVO_TRY(run_npm(app_folder, *bin, top,
                      {"install", "--no-audit", "--no-fund", "--loglevel=error"},
                      options.npm_seconds));
    KELVO_TRY(run_npm(app_folder, *bin, top, {"run", "build"}, options.npm_seconds));
    // The build may have made its output folder a link; what is uploaded stays in the project.
    const auto index =
        KELVO_TRY(resolve_inside(top, std::filesystem::path(plan.folder) / "index.html"));
    struct stat info {};
    if (index && ::lstat(index->c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        return top / plan.folder;
    }
    // Many static site tools write elsewhere than the folder their package suggests.
    if (const auto known = KELVO_TRY(known_output_folder(top))) {
        return top / *known;
    }
    return fail("needs-server", fmt::format("no index.html in {}", plan.folder));
}

}  // namespace kelvo
