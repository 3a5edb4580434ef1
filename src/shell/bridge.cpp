/*
 * Carries messages between the page and the program's commands. A message is checked for its
 * origin and shape, then handed to the dispatcher with a respond callback; the answer is posted to
 * the main thread and evaluated in the page as script, under the id the page chose. The shell's
 * own commands join the same table and share the listener list with emit, which turns an event
 * into one script for each matching listener.
 */
#include "shell/bridge.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "shell/script_text.h"
#include "support/json_parse.h"

namespace kelvo::shell {

struct Bridge::Listeners {
    struct Entry {
        std::uint64_t id;
        std::string event;
        Json handler;
    };
    std::vector<Entry> entries;
    // Rises for the life of the bridge, across page loads too, so a listener id is not given out
    // again; the first is 1.
    std::uint64_t last_id = 0;
};

namespace {

bool is_shell_command(std::string_view command) {
    return command.starts_with("plugin:");
}

std::string not_allowed_text(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

// The shell's own commands run in place on the main thread and answer failures in plain text.
CommandTable with_shell_commands(CommandTable table, const Permissions& permissions,
                                 std::string version,
                                 const std::shared_ptr<Bridge::Listeners>& listeners) {
    const auto shell_command = [&table](std::string name, std::vector<Argument> arguments,
                                        CommandBody body) {
        table.add({.name = std::move(name),
                   .arguments = std::move(arguments),
                   .run_as = RunAs::in_place,
                   .failures = Failures::text,
                   .body = std::move(body)});
    };
    shell_command("plugin:app|version", {},
                  [version = std::move(version)](const CommandCall&) -> Result<Json> {
                      return Json(version);
                  });
    shell_command("plugin:opener|open_url", {{"url"}},
                  [permissions](const CommandCall& call) -> Result<Json> {
                      const std::string& url = call.text("url");
                      // The scope is checked before open_url is called; an address outside it ends
                      // as a failure whose text names the address.
                      if (!permissions.url_in_opener_scope(url)) {
                          return fail("not-in-scope",
                                      fmt::format("Not allowed to open url {}", url));
                      }
                      KELVO_TRY(call.app().open_url(url));
                      return Json(nullptr);
                  });
    shell_command(
        "plugin:event|listen", {{"event"}, {"handler", ArgumentKind::unsigned_integer}},
        [listeners](const CommandCall& call) -> Result<Json> {
            const std::uint64_t id = ++listeners->last_id;
            listeners->entries.push_back({id, call.text("event"), call.number("handler")});
            return Json(id);
        });
    shell_command("plugin:event|unlisten", {{"event"}, {"eventId", ArgumentKind::unsigned_integer}},
                  [listeners](const CommandCall& call) -> Result<Json> {
                      const std::string& event = call.text("event");
                      const std::uint64_t id = call.number("eventId");
                      // Both the id and the event have to match. When nothing does, the answer is
                      // still null, so removing a listener twice is no error.
                      std::erase_if(listeners->entries, [&](const Bridge::Listeners::Entry& entry) {
                          return entry.id == id && entry.event == event;
                      });
                      return Json(nullptr);
                  });
    return table;
}

// Evaluates the answer in the page on the main thread; callable from any thread.
void post_answer(AppHandle& app, std::shared_ptr<MainWindow> window, Json id, bool ok, Json value) {
    // The closure owns the id, the value and a share of the window, so they last until the main
    // thread gets to it.
    app.post([window = std::move(window), id = std::move(id), ok, value = std::move(value)] {
        window->evaluate(reply_script(id, ok, value));
    });
}

}  // namespace

// Members are built in declaration order, and the dispatcher has to come last: its table is made
// from m_permissions and m_listeners. It reads the member because options.permissions has been
// moved from by then.
Bridge::Bridge(Options options)
    : m_permissions(std::move(options.permissions)),
      m_app(std::move(options.app)),
      m_window(std::move(options.window)),
      m_listeners(std::make_shared<Listeners>()),
      m_dispatcher(with_shell_commands(std::move(options.commands), m_permissions,
                                       std::move(options.version), m_listeners),
                   std::move(options.tasks)) {}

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
    // Without a numeric id no answer could be matched to a call, so the message is dropped; from
    // here on failures are answered.
    if (id == message.end() || !id->is_number()) {
        return;
    }
    const Json request_id = *id;
    auto command = message.find("command");
    if (command == message.end() || !command->is_string()) {
        answer(request_id, false, "invalid message: command missing");
        return;
    }
    const std::string name = command->get<std::string>();
    // Names without the "plugin:" prefix skip this check and go straight to the dispatcher.
    if (is_shell_command(name) && !m_permissions.allows(main_window_label, name)) {
        answer(request_id, false, not_allowed_text(name));
        return;
    }
    // A message without "args" runs its command with an empty object.
    Json args = Json::object();
    if (auto found = message.find("args"); found != message.end()) {
        args = std::move(*found);
    }

    // The respond callback shares ownership of the app handle and the window and does not refer to
    // the bridge, so a late answer does not depend on the bridge still existing.
    Invoke invoke{
        .command = name,
        .arguments = std::move(args),
        .app = m_app,
        .respond = [app = m_app, window = m_window, request_id](
                       bool ok,
                       Json value) { post_answer(*app, window, request_id, ok, std::move(value)); },
    };
    if (!m_dispatcher.invoke_handler(std::move(invoke))) {
        // A permitted shell command that the dispatcher does not take gets the same text as a
        // forbidden one.
        answer(request_id, false,
               is_shell_command(name) ? not_allowed_text(name) : command_not_found_text(name));
    }
}

void Bridge::emit(std::string_view event, const Json& payload) {
    // This walks the live list, so nothing reached from evaluate may add or remove listeners
    // meanwhile.
    for (const auto& listener : m_listeners->entries) {
        if (listener.event == event) {
            m_window->evaluate(event_script(listener.handler, event, listener.id, payload));
        }
    }
}

void Bridge::page_loaded() {
    // last_id is kept, so an id held over from the old page cannot match a listener of the new
    // one.
    m_listeners->entries.clear();
}

void Bridge::answer(const Json& id, bool ok, Json value) {
    post_answer(*m_app, m_window, id, ok, std::move(value));
}

}  // namespace kelvo::shell
