#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kelvo::test {

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) {
        throw std::runtime_error("could not write " + path.string());
    }
}

// Sets the modification time without following a symbolic link.
inline void set_modified(const std::filesystem::path& path, std::int64_t seconds,
                         long nanoseconds = 0) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("could not set the time of " + path.string());
    }
}

// A git configuration as git writes it, with `url` as the remote `remote`'s address.
inline std::string git_config(std::string_view url, std::string_view remote = "origin") {
    return fmt::format(
        "[core]\n\trepositoryformatversion = 0\n\tbare = false\n"
        "[remote \"{}\"]\n\turl = {}\n\tfetch = +refs/heads/*:refs/remotes/{}/*\n"
        "[branch \"main\"]\n\tremote = {}\n\tmerge = refs/heads/main\n",
        remote, url, remote, remote);
}

// A checkout whose origin is github.com/OWNER_AND_NAME.
inline const std::filesystem::path& make_checkout(const std::filesystem::path& folder,
                                                  std::string_view owner_and_name) {
    write_text(folder / ".git/config",
               git_config(fmt::format("https://github.com/{}.git", owner_and_name)));
    return folder;
}

// A session file whose second line records `cwd`, as Claude Code writes it, modified at
// `seconds`.
inline void write_session(const std::filesystem::path& file, const std::filesystem::path& cwd,
                          std::int64_t seconds) {
    write_text(file, fmt::format("{{\"type\":\"summary\",\"summary\":\"Site\"}}\n"
                                 "{{\"type\":\"user\",\"cwd\":\"{}\",\"message\":\"hi\"}}\n",
                                 cwd.string()));
    set_modified(file, seconds);
}

}  // namespace kelvo::test
