#include "shell/bridge.h"

#include <algorithm>

#include <fmt/format.h>

#include "command/arguments.h"
#include "shell/script_text.h"
#include "support/json_parse.h"

namespace kelvo::shell {
namespace {

// The plugin's own name of a command: "open_url" of "plugin:opener|open_url".
std::string short_name(const std::string& command) {
    auto bar = command.find('|');
    return bar == std::string::npos ? command : command.substr(bar + 1);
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
    // The same nesting bound as every answer from the network: the message is copied and
    // written out again on this thread, which recursion through a deep value would end.
    auto parsed = parse_ordered_json(text);
    if (!parsed || !parsed->is_object()) {
        return;
    }
    Json& message = *parsed;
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
            [app = m_options.app, request_id](bool ok, Json value) {
                app->post([app, request_id, ok, value = std::move(value)] {
                    app->evaluate(reply_script(request_id, ok, value));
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
        auto url = Arguments(short_name(command), args).string("url");
        if (!url) {
            return {false, url.error().detail.value_or("")};
        }
        const std::string& address = *url;
        if (!m_options.permissions->url_in_opener_scope(address)) {
            return {false, fmt::format("Not allowed to open url {}", address)};
        }
        auto opened = m_options.app->open_url(address);
        if (!opened) {
            return {false, opened.error().detail.value_or(opened.error().code)};
        }
        return {true, nullptr};
    }
    if (command == "plugin:event|listen") {
        const Arguments arguments(short_name(command), args);
        auto event = arguments.string("event");
        if (!event) {
            return {false, event.error().detail.value_or("")};
        }
        auto handler = arguments.unsigned_integer("handler");
        if (!handler) {
            return {false, handler.error().detail.value_or("")};
        }
        const std::uint64_t id = ++m_next_listener;
        m_listeners.push_back(Listener{id, std::move(*event), *handler});
        return {true, id};
    }
    if (command == "plugin:event|unlisten") {
        const Arguments arguments(short_name(command), args);
        auto event = arguments.string("event");
        if (!event) {
            return {false, event.error().detail.value_or("")};
        }
        auto listener = arguments.unsigned_integer("eventId");
        if (!listener) {
            return {false, listener.error().detail.value_or("")};
        }
        const std::string& name = *event;
        const std::uint64_t id = *listener;
        std::erase_if(m_listeners,
                      [&](const Listener& entry) { return entry.id == id && entry.event == name; });
        return {true, nullptr};
    }
    return {false, fmt::format("Command {} not allowed by ACL", command)};
}

void Bridge::emit(std::string_view event, const Json& payload) {
    for (const auto& listener : m_listeners) {
        if (listener.event == event) {
            m_options.app->evaluate(event_script(listener.handler, event, listener.id, payload));
        }
    }
}

void Bridge::answer(const Json& id, Answer reply) {
    auto app = m_options.app;
    app->post([app, id, reply = std::move(reply)] {
        app->evaluate(reply_script(id, reply.ok, reply.value));
    });
}

}  // namespace kelvo::shell
