#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::test {

// A stand-in for GitHub's command-line tool, as a shell script. It answers
// `auth token --hostname H` from the file H.token in GH_CONFIG_DIR (else $HOME/.config/gh), stores
// what `auth login ... --with-token` reads on standard input there, and plays
// `auth login --web ...` as the test's FakeGhControl says. As the real gh, it answers
// `auth token` with GH_TOKEN or GITHUB_TOKEN when either is set, and then refuses `--with-token`.
// Every call is logged in the control folder named by KELVO_FAKE_GH_STATE.
std::string fake_gh_script();

// Writes the fake gh at `program`, parents created, mode 0755.
void write_fake_gh(const std::filesystem::path& program);

// A .tar.gz laid out like GitHub's release of gh: FOLDER/bin/gh, with the fake gh as the program
// (stored with mode 0644).
// `program_path` replaces "bin/gh" to make an archive that lacks the program.
std::string fake_gh_release(std::string_view folder, const std::filesystem::path& scratch,
                            std::string_view program_path = "bin/gh");

// The token a gh configuration folder holds for `host`, as the fake reads and writes it.
void write_gh_token(const std::filesystem::path& config, std::string_view host,
                    std::string_view token);
std::filesystem::path gh_token_file(const std::filesystem::path& config, std::string_view host);

// The control folder of the fake gh: how `auth login --web` behaves and what it was asked.
// Sets KELVO_FAKE_GH_STATE while it lives.
class FakeGhControl {
public:
    enum class Login {
        succeed,        // prints the code lines, waits for release(), stores the login token
        no_account,     // the same without storing anything
        fail,           // prints the code lines and an error, exits 1
        hang,           // prints the code lines and never ends
        close_outputs,  // as succeed, but closes both outputs before it waits
        leave_helper,   // prints the code lines, leaves a process holding both outputs for ten
                        // minutes (its pid in the control folder's "helper-pid"), stores the
                        // token and exits 0
    };
    enum class Store { keep, fail, hang };

    explicit FakeGhControl(std::filesystem::path folder);
    ~FakeGhControl();
    FakeGhControl(const FakeGhControl&) = delete;
    FakeGhControl& operator=(const FakeGhControl&) = delete;

    void set_login(Login mode);
    void set_login_token(std::string_view token);
    // What `auth login --web` prints to standard error before it waits, line by line.
    void set_login_lines(const std::vector<std::string>& lines);
    void set_store(Store mode);
    // Lets a waiting `auth login --web` finish.
    void release();

    // One line per call: "PROGRAM config=<GH_CONFIG_DIR or <unset>> ARG ARG ...".
    std::vector<std::string> calls() const;
    // The environment the last `--with-token` call saw, as `env` prints it.
    std::string store_environment() const;

    const std::filesystem::path& folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
};

}  // namespace kelvo::test
