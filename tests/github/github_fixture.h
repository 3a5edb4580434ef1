#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/fake_gh.h"
#include "fakes/fake_github.h"
#include "fakes/fake_server.h"
#include "github/account.h"
#include "github/github_options.h"
#include "result_printer.h"
#include "support/settings.h"

namespace kelvo::test {

// Sets or removes an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        apply(value);
    }
    ~ScopedEnv() { apply(m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(m_name, value->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    const char* m_name;
    std::optional<std::string> m_old;
};

inline std::filesystem::path make_temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-github-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return std::filesystem::canonical(pattern);
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls until `done` or a minute has passed.
inline bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A fake GitHub on 127.0.0.1, HOME and the data folder in a fresh temp folder, the system gh
// paths pointed into it, and the fake gh's control folder. The waits are a minute, which only a
// hang reaches however busy the machine is; a test of a limit sets that limit short itself. The
// options carry the home folder and no KELVOPOST_FRESH; HOME is set for the gh children as well.
class GitHubFixture : public ::testing::Test {
protected:
    GitHubFixture()
        : m_root(make_temp_folder()),
          m_home_env("HOME", (m_root / "home").string()),
          m_config_env("GH_CONFIG_DIR", std::nullopt),
          control(m_root / "control") {
        home = m_root / "home";
        data = m_root / "data";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(data);
        github.install(server);
        server.start();
        settings = FakeGitHub::settings_for(server);
        options.home = home;
        options.system_gh = {m_root / "usr/bin/gh", m_root / "usr/local/bin/gh"};
        options.gh_token_seconds = 60;
        options.device_deadline = std::chrono::seconds(60);
        options.device_final_wait = std::chrono::seconds(60);
        options.callback_deadline = std::chrono::seconds(60);
        options.callback_receive_limit = std::chrono::seconds(60);
        options.store_token_wait = std::chrono::seconds(60);
    }

    ~GitHubFixture() override {
        server.stop();
        std::error_code error;
        std::filesystem::remove_all(m_root, error);
    }

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path own_gh() const { return gh_path(settings, data); }
    std::filesystem::path own_config() const { return data / "github"; }
    // Where a gh without GH_CONFIG_DIR keeps its configuration.
    std::filesystem::path default_config() const { return home / ".config/gh"; }

    void install_own_gh() { write_fake_gh(own_gh()); }
    void serve_gh_release() {
        settings.gh_sha256 = github.serve_gh_release(settings, m_root / "scratch");
    }
    std::string release_path() const {
        return settings.gh_download_url().substr(settings.github_web.size());
    }

    // A token in `config`, known to the fake GitHub as `account`.
    void give_token(const std::filesystem::path& config, const std::string& token,
                    FakeAccount account) {
        write_gh_token(config, settings.github_host, token);
        github.add_token(token, std::move(account));
    }

private:
    std::filesystem::path m_root;
    ScopedEnv m_home_env;
    ScopedEnv m_config_env;

protected:
    FakeGitHub github;
    FakeServer server;
    FakeGhControl control;
    Settings settings;
    GitHubOptions options;
    std::filesystem::path home;
    std::filesystem::path data;
};

}  // namespace kelvo::test
