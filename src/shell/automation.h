#pragma once

#include <span>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace kelvo::shell {

// Whether the program was started the way WebKitWebDriver starts a browser: one launch
// argument, the program path included, is exactly "--automation".
[[nodiscard]] bool automation_requested(std::span<const std::string> arguments);

// Removes every WEBKIT_INSPECTOR* variable from the process's environment. Given one, WebKit opens
// a port that any local user can reach to run script in the page, and so call every command the
// page can; a build that hands its window to no WebDriver session hands it to no inspector
// either. Before WebKit starts, while no thread reads the environment.
void clear_inspector_variables();

// Lets WebKitWebDriver drive the window: the web context accepts automation, and each session
// it starts learns the application's name and version and is given the one web view. That view
// must be made with "is-controlled-by-automation" set. Main thread only.
class AutomationHost {
public:
    struct Application {
        std::string name;
        int major = 0;
        int minor = 0;
        int micro = 0;
    };

    // Connects to `context` at once, so a session that starts with the main loop is seen.
    AutomationHost(WebKitWebContext* context, Application application);
    ~AutomationHost();
    AutomationHost(const AutomationHost&) = delete;
    AutomationHost& operator=(const AutomationHost&) = delete;

    // The view sessions are given; none (nullptr) once the window has gone.
    void set_view(WebKitWebView* view) { m_view = view; }

private:
    static void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data);

    WebKitWebContext* m_context;
    Application m_application;
    WebKitWebView* m_view = nullptr;
    std::vector<WebKitAutomationSession*> m_sessions;
};

}  // namespace kelvo::shell
