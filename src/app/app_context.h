#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_files.h"
#include "app/window_icon.h"

namespace kelvo {

inline constexpr std::string_view product_name = "Kelvopost";
inline constexpr std::string_view app_identifier = "com.kelvopost.client";
inline constexpr std::string_view main_window_label = "main";

// The address through which the page's script interface reaches the core.
inline constexpr std::string_view ipc_address = "http://ipc.localhost";

struct AppIdentity {
    struct {
        int major, minor, patch;
    } version;
};

// Only what differs from a plain window is recorded; everything else is the shell's default.
// The shell creates it hidden, and dropped files open nothing in it.
struct WindowConfig {
    std::string page;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
};

// Which shell commands the page may call, from which window, and where the link opener may go.
class Permissions {
public:
    Permissions(std::string window, std::vector<std::string> commands,
                std::vector<std::string> opener_scope)
        : m_window(std::move(window)),
          m_commands(std::move(commands)),
          m_opener_scope(std::move(opener_scope)) {}

    // `command` as the page sends it: "plugin:opener|open_url".
    [[nodiscard]] bool allows(std::string_view window, std::string_view command) const;
    // Whether the link opener may open this address.
    [[nodiscard]] bool url_in_opener_scope(std::string_view url) const;

private:
    std::string m_window;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_opener_scope;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
};

struct AppContext {
    AppConfig config;
    AppIdentity identity;
    std::unique_ptr<PageFiles> page_files;
    WindowIcon icon;
    Permissions permissions;
};

// The policy as configured: 113 characters, with no script sources of its own.
std::string content_security_policy();

// The policy a served page carries: the configured one with a script-src made of 'self', the
// page's inline-script digests and the digest of every script file.
std::string page_policy(const AppContext& context, std::string_view page);

// `*` matches any run of characters, `?` one.
bool glob_match(std::string_view pattern, std::string_view text);

AppContext build_app_context(PageFiles page_files);
// The body of the start-up thread.
AppContext build_app_context_thread(PageFiles page_files);

}  // namespace kelvo
