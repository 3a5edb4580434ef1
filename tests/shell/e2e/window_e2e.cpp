// The program under a private Xvfb, built with the loopback settings so that all it asks goes
// to fakes on 127.0.0.1: placement, rendering, the bridge as the page sees it, quitting,
// launches made at login, and the removal of an installed bundle. HOME and the XDG folders
// point at a temporary folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_gh.h"
#include "loopback_fakes.h"
#include "platform/child_processes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& output = "/dev/null",
            const posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env) {
        env_text.push_back(name + "=" + value);
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t own;
    if (actions == nullptr) {
        posix_spawn_file_actions_init(&own);
        posix_spawn_file_actions_addopen(&own, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_addopen(&own, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        actions = &own;
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), envp.data()) != 0) {
        pid = -1;
    }
    if (actions == &own) {
        posix_spawn_file_actions_destroy(&own);
    }
    return pid;
}

// The exit code, or nothing when the child is still running at the deadline (or was killed).
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status);
            }
            return 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

void stop(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    if (!wait_exit(pid, 5s)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The processes whose parent is `parent` and whose name starts with `prefix`.
std::vector<pid_t> children_named(pid_t parent, std::string_view prefix) {
    std::vector<pid_t> found;
    for (const auto& process : kelvo::platform::list_processes()) {
        if (process.parent == parent && process.name.starts_with(prefix)) {
            found.push_back(process.pid);
        }
    }
    return found;
}

// Gone, or ended and waiting to be reaped, within a minute.
bool ended(pid_t pid) {
    const auto deadline = Clock::now() + 60s;
    for (;;) {
        const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.substr(close + 2, 1) == "Z") {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

struct Window {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};

std::string percent_decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// An X server of its own: its process and display name (":N"), or no process when it could not
// be started. Xvfb picks a free display number itself and writes it to the pipe.
std::pair<pid_t, std::string> start_xvfb(const fs::path& log) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {-1, ""};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT, 0644);
    const pid_t xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                              "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                             {{"PATH", "/usr/bin:/bin"}}, "", &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c;
    while (xvfb > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        stop(xvfb);
        return {-1, ""};
    }
    return {xvfb, ":" + number};
}

class WindowE2E : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // One test makes the program abort on purpose; it must leave no core file behind.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        char pattern[] = "/tmp/kelvo-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        s_root = pattern;
        std::tie(s_xvfb, s_display) = start_xvfb(s_root / "xvfb.log");
        ASSERT_GT(s_xvfb, 0) << "Xvfb cannot be started: " << read_file(s_root / "xvfb.log");
    }

    static void TearDownTestSuite() {
        stop(s_xvfb);
        std::error_code ignored;
        fs::remove_all(s_root, ignored);
    }

    void SetUp() override {
        m_dir = s_root / testing::UnitTest::GetInstance()->current_test_info()->name();
        for (const char* sub : {"home", "config", "data", "cache", "run"}) {
            fs::create_directories(m_dir / sub);
        }
        fs::permissions(m_dir / "run", fs::perms::owner_all);
        // A stand-in browser: the link opener hands it every address it opens.
        const fs::path browser = m_dir / "browser.sh";
        // It keeps the environment it was started with, as /proc has it, before it notes the
        // address.
        std::ofstream(browser) << "#!/bin/sh\ncat /proc/$$/environ > '"
                               << (m_dir / "browser-environ").string()
                               << "'\nprintf '%s\\n' \"$1\" >> '" << (m_dir / "opened.txt").string()
                               << "'\n";
        fs::permissions(browser, fs::perms::owner_all);
        fs::create_directories(m_dir / "data/applications");
        std::ofstream(m_dir / "data/applications/test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << browser.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(m_dir / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
               "x-scheme-handler/http=test-browser.desktop\n";
    }

    void TearDown() override {
        stop(m_app);
        stop(m_own_xvfb);
    }

    // The display the program is started on: the suite's, or the test's own.
    const std::string& display() const { return m_own_xvfb > 0 ? m_own_display : s_display; }

    // Gives the test an X server of its own, which it may take away.
    void use_own_display() {
        std::tie(m_own_xvfb, m_own_display) = start_xvfb(m_dir / "own-xvfb.log");
        ASSERT_GT(m_own_xvfb, 0) << read_file(m_dir / "own-xvfb.log");
    }

    std::map<std::string, std::string> environment() const {
        return {
            {"DISPLAY", display()},
            {"HOME", (m_dir / "home").string()},
            {"XDG_CONFIG_HOME", (m_dir / "config").string()},
            {"XDG_DATA_HOME", (m_dir / "data").string()},
            {"XDG_CACHE_HOME", (m_dir / "cache").string()},
            {"XDG_RUNTIME_DIR", (m_dir / "run").string()},
            {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
            {"PATH", "/usr/local/bin:/usr/bin:/bin"},
            {"GSETTINGS_BACKEND", "memory"},
            {"NO_AT_BRIDGE", "1"},
            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
        };
    }

    // The program's exit code, or nothing while it still runs at the limit; one still running is
    // kept for TearDown to end, so that its window cannot stand in for the next test's.
    std::optional<int> wait_app_exit(std::chrono::milliseconds limit) {
        const auto code = wait_exit(m_app, limit);
        if (code) {
            m_app = -1;
        }
        return code;
    }

    void launch(const std::string& binary, std::vector<std::string> args = {}) {
        stop(m_app);  // what an earlier failed step left running
        args.insert(args.begin(), binary);
        m_app = spawn(args, environment(), m_dir / "app.log");
        ASSERT_GT(m_app, 0);
    }

    std::string x(const std::string& command) const {
        std::string full = fmt::format("DISPLAY={} {} 2>/dev/null", display(), command);
        FILE* pipe = popen(full.c_str(), "r");
        std::string out;
        if (pipe == nullptr) {
            return out;
        }
        std::array<char, 4096> buffer;
        size_t n;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
            out.append(buffer.data(), n);
        }
        pclose(pipe);
        return out;
    }

    int field(const std::string& info, const std::string& label) const {
        auto at = info.find(label);
        return at == std::string::npos ? -1 : std::stoi(info.substr(at + label.size()));
    }

    std::optional<Window> find_window() const {
        const std::string ids = x("xdotool search --classname com.kelvopost.client");
        std::string id;
        for (char c : ids) {
            if (c == '\n') {
                break;
            }
            id += c;
        }
        if (id.empty()) {
            return std::nullopt;
        }
        const std::string info = x("xwininfo -id " + id);
        return Window{id,
                      field(info, "Absolute upper-left X:"),
                      field(info, "Absolute upper-left Y:"),
                      field(info, "Width:"),
                      field(info, "Height:"),
                      info.find("Map State: IsViewable") != std::string::npos};
    }

    std::optional<Window> wait_for_window(std::chrono::seconds limit = 90s) const {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (auto window = find_window(); window && window->viewable) {
                return window;
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    // For a start that must end by itself: its exit code (none while it still runs at the
    // limit), and whether it showed a window meanwhile.
    std::pair<std::optional<int>, bool> wait_for_end(std::chrono::seconds limit = 90s) const {
        std::optional<int> code;
        bool mapped = false;
        const auto deadline = Clock::now() + limit;
        while (!code && Clock::now() < deadline) {
            if (auto window = find_window(); window && window->viewable) {
                mapped = true;
            }
            code = wait_exit(m_app, 100ms);
        }
        return {code, mapped};
    }

    std::pair<int, int> screen_size() const {
        const std::string info = x("xwininfo -root");
        return {field(info, "Width:"), field(info, "Height:")};
    }

    // The whole screen as RGB bytes; also kept as a PNG beside the test's files.
    std::string screenshot() const {
        const fs::path png = m_dir / "screen.png";
        x(fmt::format("xwd -root -silent | convert xwd:- '{}'", png.string()));
        return x(fmt::format("convert '{}' -depth 8 rgb:-", png.string()));
    }

    static std::array<int, 3> pixel(const std::string& rgb, int width, int px, int py) {
        const size_t at = (static_cast<size_t>(py) * width + px) * 3;
        if (at + 2 >= rgb.size()) {
            return {-1, -1, -1};
        }
        return {static_cast<unsigned char>(rgb[at]), static_cast<unsigned char>(rgb[at + 1]),
                static_cast<unsigned char>(rgb[at + 2])};
    }

    // What the fixture page reported at "https://report.invalid/<kind>?".
    std::optional<nlohmann::json> wait_for_report(std::chrono::seconds limit = 90s,
                                                  const std::string& kind = "") const {
        const std::string address = "https://report.invalid/" + kind + "?";
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            const std::string opened = read_file(m_dir / "opened.txt");
            const auto at = opened.find(address);
            const auto end = opened.find('\n', at);
            if (at != std::string::npos && end != std::string::npos) {
                const auto start = at + address.size();
                return nlohmann::json::parse(percent_decode(opened.substr(start, end - start)),
                                             nullptr, false);
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    fs::path autostart_entry() const {
        return m_dir / "config/autostart/com.kelvopost.client.desktop";
    }

    void place_autostart_entry() const {
        fs::create_directories(autostart_entry().parent_path());
        std::ofstream(autostart_entry())
            << "[Desktop Entry]\nType=Application\nExec=kelvopost --hidden\n";
    }

    // The fixture program laid out as an installed bundle in a temporary prefix.
    fs::path install_fixture_bundle() const {
        const fs::path prefix = m_dir / "prefix";
        const pid_t install = spawn({KELVO_CMAKE, "--install", KELVO_BINARY_DIR, "--prefix",
                                     prefix.string(), "--component", "fixture"},
                                    {{"PATH", "/usr/bin:/bin"}}, m_dir / "install.log");
        EXPECT_EQ(wait_exit(install, 60s), std::optional<int>(0))
            << read_file(m_dir / "install.log");
        return prefix / "Kelvopost.app";
    }

    // The application's own folders outside its bundle: the cache folder (which is also the web
    // view's cache folder), the web view's data folder and the data folder.
    std::vector<fs::path> own_folders() const {
        return {m_dir / "cache/com.kelvopost.client", m_dir / "data/com.kelvopost.client/webkit",
                m_dir / "data/com.kelvopost.client"};
    }
    std::vector<fs::path> neighbour_folders() const {
        return {m_dir / "cache/other.app", m_dir / "data/other.app", m_dir / "home/Documents"};
    }
    void place_folders() const {
        for (const auto& folders : {own_folders(), neighbour_folders()}) {
            for (const auto& folder : folders) {
                fs::create_directories(folder);
                std::ofstream(folder / "kept.txt") << "x";
            }
        }
    }

    void press(const Window& window, const std::string& key) const {
        x("xdotool key --window " + window.id + " " + key);
    }

    // The fixture program installed and started, beside the folders of place_folders, and asked
    // to remove itself: its bundle is in the Trash and it still runs.
    void start_installed_and_remove(fs::path& bundle, Window& window) {
        bundle = install_fixture_bundle();
        ASSERT_TRUE(fs::exists(bundle / "bin/kelvopost"));
        place_folders();
        launch((bundle / "bin/kelvopost").string());
        auto shown = wait_for_window();
        ASSERT_TRUE(shown.has_value()) << read_file(m_dir / "app.log");
        window = *shown;
        ASSERT_TRUE(wait_for_report().has_value()) << read_file(m_dir / "app.log");
        press(window, "d");
        ASSERT_EQ(wait_for_report(90s, "delete_self"), nlohmann::json::parse(R"(["ok","trash"])"))
            << read_file(m_dir / "app.log");
    }

    static inline fs::path s_root;
    static inline pid_t s_xvfb = -1;
    static inline std::string s_display;
    fs::path m_dir;
    pid_t m_app = -1;
    pid_t m_own_xvfb = -1;
    std::string m_own_display;
};

TEST_F(WindowE2E, FixturePageSeesTheBridgeAndQuitEndsWithZero) {
    launch(KELVOPOST_FIXTURE_BINARY);
    auto window = wait_for_window();
    ASSERT_TRUE(window.has_value()) << read_file(m_dir / "app.log");
    const auto [screen_width, screen_height] = screen_size();
    EXPECT_EQ(window->x, screen_width - (620 + 16));
    EXPECT_EQ(window->y, 38);
    EXPECT_EQ(window->width, 620);
    EXPECT_EQ(window->height, 720);

    auto report = wait_for_report();
    ASSERT_TRUE(report.has_value()) << read_file(m_dir / "app.log");
    ASSERT_TRUE(report->is_object()) << report->dump();
    EXPECT_EQ((*report)["failed"], nlohmann::json::array()) << report->dump(1);
    const auto& seen = (*report)["seen"];
    EXPECT_EQ(seen["version"], nlohmann::json::array({"ok", KELVO_VERSION}));
    EXPECT_EQ(
        seen["resize"],
        nlohmann::json::parse(R"(["err","Command plugin:window|set_size not allowed by ACL"])"));
    EXPECT_EQ(seen["missing"],
              nlohmann::json::parse(R"(["err","Command no_such_command not found"])"));
    // GitHub's web address of the build's settings, which the shell hands the page.
    const nlohmann::json settings = {
        {"value", {{"github_web", kelvo::Settings::built_in().github_web}}}, {"frozen", true}};
    EXPECT_EQ(seen["settings"], nlohmann::json::array({"ok", settings}));
    EXPECT_EQ(seen["inline_script"], nlohmann::json::parse(R"(["ok","blocked"])"))
        << "the page policy must reach the page";
    EXPECT_EQ(seen["file_url"],
              nlohmann::json::parse(R"(["err","Not allowed to open url file:///etc/passwd"])"));
    // The browser the program opened got the environment the program was started with, nothing
    // the program set for itself, but GIO's note of the desktop file it launched.
    std::vector<std::string> given;
    for (const auto& [name, value] : environment()) {
        given.push_back(name + "=" + value);
    }
    std::vector<std::string> browser;
    const std::string browser_text = read_file(m_dir / "browser-environ");
    for (std::size_t start = 0; start < browser_text.size();) {
        const auto end = std::min(browser_text.find('\0', start), browser_text.size());
        const std::string entry = browser_text.substr(start, end - start);
        if (!entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE")) {
            browser.push_back(entry);
        }
        start = end + 1;
    }
    std::sort(browser.begin(), browser.end());
    EXPECT_EQ(browser, given);

    // The page paints itself green once every answer was the expected one; painting may lag
    // behind the report on a busy machine.
    const int px = window->x + window->width / 2;
    const int py = window->y + window->height - 20;
    std::array<int, 3> colour{};
    std::string rgb;
    const auto deadline = Clock::now() + 90s;
    do {
        std::this_thread::sleep_for(200ms);
        rgb = screenshot();
        colour = pixel(rgb, screen_width, px, py);
    } while (colour != std::array<int, 3>{0, 255, 0} && Clock::now() < deadline);
    EXPECT_EQ(colour, (std::array<int, 3>{0, 255, 0})) << "see " << (m_dir / "screen.png");
    EXPECT_EQ(pixel(rgb, screen_width, 10, 10), (std::array<int, 3>{0, 0, 0}))
        << "outside the window";

    // From the build folder there is no bundle to remove, and quitting removes nothing.
    place_folders();
    press(*window, "d");
    EXPECT_EQ(
        wait_for_report(90s, "delete_self"),
        nlohmann::json::parse(R"(["err",{"code":"dev","detail":"not running from a .app"}])"));
    press(*window, "q");
    EXPECT_EQ(wait_app_exit(90s), std::optional<int>(0)) << read_file(m_dir / "app.log");
    for (const auto& folder : own_folders()) {
        EXPECT_TRUE(fs::exists(folder / "kept.txt")) << folder;
    }
}

TEST_F(WindowE2E, AnInstalledProgramRemovedThenQuitLeavesNothingOfItsOwn) {
    fs::path bundle;
    Window window;
    start_installed_and_remove(bundle, window);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(fs::exists(bundle));
    const fs::path trash = m_dir / "data/Trash";
    EXPECT_TRUE(fs::exists(trash / "files/Kelvopost.app/bin/kelvopost"));
    EXPECT_TRUE(read_file(trash / "info/Kelvopost.app.trashinfo")
                    .starts_with("[Trash Info]\nPath=" + bundle.string() + "\nDeletionDate="))
        << read_file(trash / "info/Kelvopost.app.trashinfo");
    for (const auto& folder : own_folders()) {
        EXPECT_TRUE(fs::exists(folder / "kept.txt")) << folder << " goes only when the app quits";
    }

    press(window, "q");
    EXPECT_EQ(wait_app_exit(90s), std::optional<int>(0)) << read_file(m_dir / "app.log");
    for (const auto& folder : own_folders()) {
        EXPECT_FALSE(fs::exists(folder)) << folder;
    }
    for (const auto& folder : neighbour_folders()) {
        EXPECT_TRUE(fs::exists(folder / "kept.txt")) << folder;
    }
    EXPECT_TRUE(fs::exists(trash / "files/Kelvopost.app/bin/kelvopost"));
}

// A log-out, a shutdown or a kill ends the program the way quitting does, whether it comes as a
// signal or as the display going away first: after a removal, the application's folders, the
// GitHub token among them, go all the same. The exit code says it was no quit.
TEST_F(WindowE2E, AnInstalledProgramRemovedThenEndedOtherwiseLeavesNothingOfItsOwn) {
    struct End {
        const char* name;
        int signal;  // 0: the display goes
        int code;
        // After the signal, the display goes while the program closes its page, as at a log-out.
        bool display_lost_while_closing = false;
    };
    for (const End end :
         {End{"SIGTERM", SIGTERM, 128 + SIGTERM}, End{"SIGINT", SIGINT, 128 + SIGINT},
          End{"SIGHUP", SIGHUP, 128 + SIGHUP}, End{"display lost", 0, 1},
          End{"SIGTERM, then the display lost while the page closes", SIGTERM, 1, true}}) {
        SCOPED_TRACE(end.name);
        if (end.signal == 0 || end.display_lost_while_closing) {
            use_own_display();
            ASSERT_FALSE(HasFatalFailure());
        }
        std::error_code ignored;
        fs::remove(m_dir / "opened.txt", ignored);
        const fs::path token = m_dir / "data/com.kelvopost.client/github/hosts.yml";
        fs::create_directories(token.parent_path());
        std::ofstream(token) << "github.com:\n    oauth_token: gho_e2e\n";
        fs::path bundle;
        Window window;
        start_installed_and_remove(bundle, window);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(fs::exists(token)) << "nothing goes before the program ends";

        std::vector<pid_t> web_processes;
        if (end.display_lost_while_closing) {
            // Held still, WebKit's processes keep the program closing its page for as long as it
            // waits for them: the display goes meanwhile.
            web_processes = children_named(m_app, "WebKit");
            ASSERT_FALSE(web_processes.empty());
            for (const pid_t pid : web_processes) {
                kill(pid, SIGSTOP);
            }
        }
        if (end.signal == 0) {
            stop(m_own_xvfb);
            m_own_xvfb = -1;
        } else {
            ASSERT_EQ(kill(m_app, end.signal), 0);
        }
        if (end.display_lost_while_closing) {
            // The window goes first as the page closes.
            const auto deadline = Clock::now() + 90s;
            while (find_window().has_value() && Clock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_FALSE(find_window().has_value());
            stop(m_own_xvfb);
            m_own_xvfb = -1;
        }
        EXPECT_EQ(wait_app_exit(90s), std::optional<int>(end.code)) << read_file(m_dir / "app.log");
        for (const pid_t pid : web_processes) {
            EXPECT_TRUE(ended(pid)) << "a page process outlived the program";
            kill(pid, SIGKILL);
        }
        EXPECT_FALSE(fs::exists(token));
        for (const auto& folder : own_folders()) {
            EXPECT_FALSE(fs::exists(folder)) << folder;
        }
        for (const auto& folder : neighbour_folders()) {
            EXPECT_TRUE(fs::exists(folder / "kept.txt")) << folder;
        }
    }
}

// A port on 127.0.0.1 that nothing listens on now.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// The TCP ports the process listens on: its sockets, as /proc/<pid>/fd names them, matched with
// the listening ones of /proc/net/tcp and tcp6 (state 0A).
std::set<int> listening_ports(pid_t pid) {
    std::set<std::string> sockets;
    std::error_code error;
    for (fs::directory_iterator entry(fmt::format("/proc/{}/fd", pid), error), end;
         !error && entry != end; entry.increment(error)) {
        const auto target = fs::read_symlink(entry->path(), error).string();
        if (target.starts_with("socket:[")) {
            sockets.insert(target.substr(8, target.size() - 9));
        }
    }
    std::set<int> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(read_file(table));
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (state == "0A" && sockets.contains(inode)) {
                ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
            }
        }
    }
    return ports;
}

// Given WebKit's inspector variables, WebKit listens on their ports (the HTTP one's server also
// on a port of its own choosing), where any local user could run script in the page and call its
// commands. A build that refuses WebDriver listens on none; the build the journeys drive keeps
// the variables, which shows what WebKit would listen on.
TEST_F(WindowE2E, AProgramThatRefusesAutomationOpensNoInspectorPort) {
    struct Case {
        const char* name;
        bool server;
        bool http;
    };
    for (const auto& c :
         {Case{"server", true, false}, Case{"http", false, true}, Case{"both", true, true}}) {
        SCOPED_TRACE(c.name);
        auto env = environment();
        int wanted = -1;  // the one WebKit listens on: the HTTP server's, when both are given
        for (const auto& [given, name] : {std::pair{c.server, "WEBKIT_INSPECTOR_SERVER"},
                                          std::pair{c.http, "WEBKIT_INSPECTOR_HTTP_SERVER"}}) {
            if (given) {
                wanted = free_port();
                env[name] = "127.0.0.1:" + std::to_string(wanted);
            }
        }
        ASSERT_GT(wanted, 0);

        m_app = spawn({KELVOPOST_LOOPBACK_BINARY}, env, m_dir / "loopback.log");
        ASSERT_GT(m_app, 0);
        bool listened = false;
        const auto deadline = Clock::now() + 90s;
        while (!listened && Clock::now() < deadline) {
            listened = listening_ports(m_app).contains(wanted);
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(listened) << read_file(m_dir / "loopback.log");
        stop(m_app);

        std::error_code ignored;
        fs::remove(m_dir / "opened.txt", ignored);
        m_app = spawn({KELVOPOST_FIXTURE_BINARY}, env, m_dir / "app.log");
        ASSERT_GT(m_app, 0);
        ASSERT_TRUE(wait_for_report().has_value()) << read_file(m_dir / "app.log");
        EXPECT_EQ(listening_ports(m_app), std::set<int>{});
        stop(m_app);
        m_app = -1;
    }
}

// Automation hands the window to any WebDriver session; only the build the journeys drive
// allows it. The fixture program has the product's refusal.
TEST_F(WindowE2E, AProgramThatRefusesAutomationSaysSoAndOpensNoWindow) {
    launch(KELVOPOST_FIXTURE_BINARY, {"--automation"});
    const auto [code, mapped] = wait_for_end();
    ASSERT_EQ(code, std::optional<int>(2)) << read_file(m_dir / "app.log");
    m_app = -1;
    EXPECT_FALSE(mapped);
    EXPECT_NE(read_file(m_dir / "app.log").find("--automation is refused"), std::string::npos)
        << read_file(m_dir / "app.log");
}

TEST_F(WindowE2E, AnInstalledProgramThatOnlyQuitsLeavesEverythingInPlace) {
    const fs::path bundle = install_fixture_bundle();
    place_folders();
    launch((bundle / "bin/kelvopost").string());
    auto window = wait_for_window();
    ASSERT_TRUE(window.has_value()) << read_file(m_dir / "app.log");
    ASSERT_TRUE(wait_for_report().has_value()) << read_file(m_dir / "app.log");

    press(*window, "q");
    EXPECT_EQ(wait_app_exit(90s), std::optional<int>(0)) << read_file(m_dir / "app.log");
    EXPECT_TRUE(fs::exists(bundle / "bin/kelvopost"));
    for (const auto& folders : {own_folders(), neighbour_folders()}) {
        for (const auto& folder : folders) {
            EXPECT_TRUE(fs::exists(folder / "kept.txt")) << folder;
        }
    }
    EXPECT_FALSE(fs::exists(m_dir / "data/Trash"));
}

TEST_F(WindowE2E, ProgramShowsItsPageAtTheTopRight) {
    // A signed-in user: the application's own gh holds a token that the fake GitHub knows.
    kelvo::test::LoopbackFakes fakes;
    fakes.add_user("gho_e2e_token", "octocat");
    fakes.start();
    const fs::path data = m_dir / "data/com.kelvopost.client";
    kelvo::test::write_fake_gh(data / "tools/gh" / fakes.settings().gh_folder_name() / "bin/gh");
    kelvo::test::write_gh_token(data / "github", fakes.settings().github_host, "gho_e2e_token");

    launch(KELVOPOST_LOOPBACK_BINARY);
    auto window = wait_for_window();
    ASSERT_TRUE(window.has_value()) << read_file(m_dir / "app.log");
    const auto [screen_width, screen_height] = screen_size();
    EXPECT_EQ(window->x, screen_width - (620 + 16));
    EXPECT_EQ(window->y, 38);
    EXPECT_EQ(window->width, 620);
    EXPECT_EQ(window->height, 720);

    const std::string props =
        x("xprop -id " + window->id + " WM_NAME WM_NORMAL_HINTS _NET_WM_ICON");
    EXPECT_NE(props.find("WM_NAME(STRING) = \"Kelvopost\""), std::string::npos) << props;
    EXPECT_NE(props.find("minimum size: 480 by 540"), std::string::npos) << props;
    EXPECT_NE(props.find("Icon (32 x 32)"), std::string::npos) << props.substr(0, 400);

    // A page that rendered is not one flat colour; give it a few tries to paint.
    size_t colours = 0;
    const auto deadline = Clock::now() + 90s;
    while (colours < 3 && Clock::now() < deadline) {
        std::this_thread::sleep_for(500ms);
        const std::string rgb = screenshot();
        std::set<std::array<int, 3>> seen;
        for (int py = window->y; py < window->y + window->height; py += 4) {
            for (int px = window->x; px < window->x + window->width; px += 4) {
                seen.insert(pixel(rgb, screen_width, px, py));
            }
        }
        colours = seen.size();
    }
    EXPECT_GE(colours, 3u) << "the window looks blank; see " << (m_dir / "screen.png");
    EXPECT_TRUE(wait_exit(m_app, 0ms) == std::nullopt) << "still running";
    // The window draws without the GPU: its own process loads no GL driver (EGL's drivers are
    // libEGL_<vendor>, Mesa's hardware ones <name>_dri.so), while the web process drew the page.
    const std::string maps = read_file("/proc/" + std::to_string(m_app) + "/maps");
    EXPECT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("/libEGL_"), std::string::npos);
    EXPECT_EQ(maps.find("_dri.so"), std::string::npos);

    // The page asked for the account at start, and the question reached the loopback GitHub.
    bool asked = false;
    const auto asked_by = Clock::now() + 90s;
    while (!asked && Clock::now() < asked_by) {
        for (const auto& request : fakes.github_server().requests()) {
            const auto authorization = request.headers.find("authorization");
            asked = asked || (request.path == "/user" && authorization != request.headers.end() &&
                              authorization->second.ends_with(" gho_e2e_token"));
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(asked) << read_file(m_dir / "app.log");
    // The folder was made open to others before the program started; once a command has used
    // it, it is the user's alone.
    struct stat info {};
    ASSERT_EQ(stat(data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(WindowE2E, HiddenLaunchRemovesTheLoginItemAndEndsWithoutAWindow) {
    place_autostart_entry();
    launch(KELVOPOST_LOOPBACK_BINARY, {"--hidden"});
    const auto [code, mapped] = wait_for_end();
    ASSERT_EQ(code, std::optional<int>(0)) << read_file(m_dir / "app.log");
    m_app = -1;
    EXPECT_FALSE(mapped);
    EXPECT_FALSE(fs::exists(autostart_entry()));
}

TEST_F(WindowE2E, ArgumentThatOnlyStartsWithHiddenStartsNormally) {
    place_autostart_entry();
    launch(KELVOPOST_LOOPBACK_BINARY, {"--hidden=1"});
    auto window = wait_for_window();
    ASSERT_TRUE(window.has_value()) << read_file(m_dir / "app.log");
    EXPECT_FALSE(fs::exists(autostart_entry())) << "a login item is removed at every start";
    EXPECT_TRUE(wait_exit(m_app, 0ms) == std::nullopt) << "still running";
}

TEST_F(WindowE2E, WithoutADisplayTheProgramStopsWithItsStartError) {
    auto env = environment();
    env.erase("DISPLAY");
    m_app = spawn({KELVOPOST_LOOPBACK_BINARY}, env, m_dir / "app.log");
    ASSERT_GT(m_app, 0);
    EXPECT_EQ(wait_app_exit(90s), std::optional<int>(128 + SIGABRT));
    EXPECT_NE(read_file(m_dir / "app.log").find("error while starting Kelvopost: "),
              std::string::npos)
        << read_file(m_dir / "app.log");
}

}  // namespace
