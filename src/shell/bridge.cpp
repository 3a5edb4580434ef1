#include "shell/bridge.h"

#include <algorithm>

#include <fmt/format.h>

#include "shell/script_text.h"

namespace kelvo::shell {
namespace {

// The plugin's own name of a command: "open_url" of "plugin:opener|open_url".
std::string short_name(const std::string& command) {
    auto bar = command.find('|');
    return bar == std::string::npos ? command : command.substr(bar + 1);
}

std::string missing_key(const std::string& command, std::string_view key) {
    const std::string name = short_name(command);
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                       key, name, name, key);
}

std::string mistyped_key(const std::string& command, std::string_view key,
                         std::string_view expected) {
    return fmt::format("invalid args `{}` for command `{}`: invalid type, expected {}", key,
                       short_name(command), expected);
}

const Json* find_key(const Json& args, std::string_view key) {
    if (!args.is_object()) {
        return nullptr;
    }
    auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
}

}  // namespace

bool is_own_page(std::string_view uri) {
    return uri.starts_with(page_origin) &&
           (uri.size() == page_origin.size() || uri[page_origin.size()] == '/');
}

void Bridge::on_message(std::string_view page_uri, std::string_view text) {
    if (!is_own_page(page_uri)) {
        return;
    }
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return;
    }
    auto id = message.find("id");
    if (id == message.end() || !id->is_number()) {
        return;
    }
    const Json request_id = *id;
    auto command = message.find("command");
    if (command == message.end() || !command->is_string()) {
        answer(request_id, Answer{false, "invalid message: command missing"});
        return;
    }
    const std::string name = command->get<std::string>();
    Json args = Json::object();
    if (auto found = message.find("args"); found != message.end()) {
        args = *found;
    }

    if (name.starts_with("plugin:")) {
        answer(request_id, shell_command(name, args));
        return;
    }

    Invoke invoke{
        .command = name,
        .arguments = std::move(args),
        .app = m_options.app,
        .respond =
            [sink = m_options.sink, request_id](bool ok, Json value) {
                sink->post([sink, request_id, ok, value = std::move(value)] {
                    sink->evaluate(reply_script(request_id, ok, value));
                });
            },
    };
    if (!m_options.dispatcher->invoke_handler(std::move(invoke))) {
        answer(request_id, Answer{false, command_not_found_text(name)});
    }
}

Bridge::Answer Bridge::shell_command(const std::string& command, const Json& args) {
    if (m_options.permissions == nullptr ||
        !m_options.permissions->allows(main_window_label, command)) {
        return {false, fmt::format("Command {} not allowed by ACL", command)};
    }
    if (command == "plugin:app|version") {
        return {true, m_options.version};
    }
    if (command == "plugin:opener|open_url") {
        const Json* url = find_key(args, "url");
        if (url == nullptr) {
            return {false, missing_key(command, "url")};
        }
        if (!url->is_string()) {
            return {false, mistyped_key(command, "url", "a string")};
        }
        const auto address = url->get<std::string>();
        if (!m_options.permissions->url_in_opener_scope(address)) {
            return {false, fmt::format("Not allowed to open url {}", address)};
        }
        auto opened = m_options.open_url ? m_options.open_url(address)
                                         : Result<void>(fail("open-failed", "no opener"));
        if (!opened) {
            return {false, opened.error().detail.value_or(opened.error().code)};
        }
        return {true, nullptr};
    }
    if (command == "plugin:event|listen") {
        const Json* event = find_key(args, "event");
        const Json* handler = find_key(args, "handler");
        if (event == nullptr) {
            return {false, missing_key(command, "event")};
        }
        if (!event->is_string()) {
            return {false, mistyped_key(command, "event", "a string")};
        }
        if (handler == nullptr) {
            return {false, missing_key(command, "handler")};
        }
        if (!handler->is_number_unsigned()) {
            return {false, mistyped_key(command, "handler", "a callback id")};
        }
        const std::uint64_t id = ++m_next_listener;
        m_listeners.push_back(Listener{id, event->get<std::string>(), *handler});
        return {true, id};
    }
    if (command == "plugin:event|unlisten") {
        const Json* event = find_key(args, "event");
        const Json* listener = find_key(args, "eventId");
        if (event == nullptr) {
            return {false, missing_key(command, "event")};
        }
        if (!event->is_string()) {
            return {false, mistyped_key(command, "event", "a string")};
        }
        if (listener == nullptr) {
            return {false, missing_key(command, "eventId")};
        }
        if (!listener->is_number_unsigned()) {
            return {false, mistyped_key(command, "eventId", "a listener id")};
        }
        const auto name = event->get<std::string>();
        const auto id = listener->get<std::uint64_t>();
        std::erase_if(m_listeners,
                      [&](const Listener& entry) { return entry.id == id && entry.event == name; });
        return {true, nullptr};
    }
    return {false, fmt::format("Command {} not allowed by ACL", command)};
}

void Bridge::emit(std::string_view event, const Json& payload) {
    for (const auto& listener : m_listeners) {
        if (listener.event == event) {
            m_options.sink->evaluate(event_script(listener.handler, event, listener.id, payload));
        }
    }
}

void Bridge::answer(const Json& id, Answer reply) {
    auto sink = m_options.sink;
    sink->post([sink, id, reply = std::move(reply)] {
        sink->evaluate(reply_script(id, reply.ok, reply.value));
    });
}

}  // namespace kelvo::shell
