#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/dispatcher.h"
#include "app/main_window.h"

namespace kelvo::shell {

// The origin our own page is served from; nothing else reaches the handlers.
inline constexpr std::string_view page_origin = "kelvo://localhost";

// Between the page's messages and the core: every command, the shell's own ("plugin:...", behind
// the permission check) among them, runs through one dispatcher; the bridge also keeps the page's
// event listeners. Main thread.
class Bridge {
public:
    struct Options {
        Permissions permissions;
        std::string version;
        // The core's commands; the shell's own are added to them.
        CommandTable commands;
        std::shared_ptr<TaskRunner> tasks;
        // What the command bodies are handed; answers from other threads hop to the main thread
        // through its post.
        std::shared_ptr<AppHandle> app;
        // Where answers and events reach the page.
        std::shared_ptr<MainWindow> window;
    };

    explicit Bridge(Options options);

    // One message posted by the page whose address is `page_uri`.
    void on_message(std::string_view page_uri, std::string_view text);
    // Hands an event to every listener of the page registered for it.
    void emit(std::string_view event, const Json& payload);
    // A new document replaced the page: its callbacks are gone, and so are its listeners.
    void page_loaded();

    // The page's event listeners, as the shell's event commands keep them.
    struct Listeners;

private:
    void answer(const Json& id, bool ok, Json value);

    Permissions m_permissions;
    std::shared_ptr<AppHandle> m_app;
    std::shared_ptr<MainWindow> m_window;
    // Shared with the shell's own commands in the table.
    std::shared_ptr<Listeners> m_listeners;
    Dispatcher m_dispatcher;
};

// Whether a page address belongs to our own origin.
bool is_own_page(std::string_view uri);

}  // namespace kelvo::shell
