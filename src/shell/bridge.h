#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "app/dispatcher.h"

namespace kelvo::shell {

// The origin our own page is served from; nothing else reaches the handlers.
inline constexpr std::string_view page_origin = "kelvo://localhost";

// Between the page's messages and the core: the shell's own commands (behind the permission
// check), the dispatcher for everything else, and the page's event listeners.
class Bridge {
public:
    struct Options {
        const Permissions* permissions = nullptr;
        std::string version;
        Dispatcher* dispatcher = nullptr;
        // Answers and events reach the page through its post and evaluate.
        std::shared_ptr<AppHandle> app;
    };

    explicit Bridge(Options options) : m_options(std::move(options)) {}

    // One message posted by the page whose address is `page_uri`; main thread.
    void on_message(std::string_view page_uri, std::string_view text);
    // Hands an event to every listener of the page registered for it; main thread.
    void emit(std::string_view event, const Json& payload);
    // A new document replaced the page: its callbacks are gone, and so are its listeners.
    void page_loaded() { m_listeners.clear(); }

private:
    struct Listener {
        std::uint64_t id;
        std::string event;
        Json handler;
    };
    struct Answer {
        bool ok;
        Json value;
    };

    Answer shell_command(const std::string& command, const Json& args);
    void answer(const Json& id, Answer reply);

    Options m_options;
    std::vector<Listener> m_listeners;
    std::uint64_t m_next_listener = 0;
};

// Whether a page address belongs to our own origin.
bool is_own_page(std::string_view uri);

}  // namespace kelvo::shell
