/*
 * Opens a web context to WebKitWebDriver and serves the sessions it starts. Constructing the host
 * allows automation and subscribes to new sessions; each is told the application's name and
 * version, and its request for a web view is answered with the one given to set_view. The host
 * keeps a reference on the context and on each session until it is destroyed.
 */
#include "shell/automation.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace kelvo::shell {

bool automation_requested(std::span<const std::string> arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& argument) { return argument == "--automation"; });
}

void clear_inspector_variables() {
    // Names are copied first and removed afterwards, because unsetenv changes the array that
    // environ points to and would upset the walk over it. From an entry such as
    // WEBKIT_INSPECTOR_X=1 the part before the equals sign is kept.
    std::vector<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("WEBKIT_INSPECTOR")) {
            names.emplace_back(text.substr(0, text.find('=')));
        }
    }
    for (const auto& name : names) {
        ::unsetenv(name.c_str());
    }
}

AutomationHost::AutomationHost(WebKitWebContext* context, Application application)
    : m_context(WEBKIT_WEB_CONTEXT(g_object_ref(context))), m_application(std::move(application)) {
    webkit_web_context_set_automation_allowed(m_context, TRUE);
    g_signal_connect(m_context, "automation-started", G_CALLBACK(on_started), this);
}

AutomationHost::~AutomationHost() {
    for (WebKitAutomationSession* session : m_sessions) {
        // The handlers carry a plain pointer to this host, so they are disconnected before the
        // references go; a later signal would otherwise reach a destroyed object.
        g_signal_handlers_disconnect_by_data(session, this);
        g_object_unref(session);
    }
    g_signal_handlers_disconnect_by_data(m_context, this);
    g_object_unref(m_context);
}

void AutomationHost::on_started(WebKitWebContext*, WebKitAutomationSession* session,
                                gpointer data) {
    auto& host = *static_cast<AutomationHost*>(data);
    // WebKitWebDriver matches the session's browser name against the one it was asked for.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, host.m_application.name.c_str());
    webkit_application_info_set_version(info, host.m_application.major, host.m_application.minor,
                                        host.m_application.micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The reference keeps the session valid for the destructor, which has to disconnect from it.
    host.m_sessions.push_back(WEBKIT_AUTOMATION_SESSION(g_object_ref(session)));
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

WebKitWebView* AutomationHost::on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<AutomationHost*>(data)->m_view;
}

}  // namespace kelvo::shell
