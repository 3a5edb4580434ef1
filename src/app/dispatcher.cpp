#include "app/dispatcher.h"

#include <exception>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "command/arguments.h"
#include "support/files.h"

namespace kelvo {
namespace {

struct Reply {
    bool ok;
    Json value;
};

Reply answer(Result<Json> result) {
    if (!result) {
        return Reply{false, problem_to_json(result.error())};
    }
    return Reply{true, std::move(*result)};
}

// The shell's own commands go by the part after the bar in their argument errors: "open_url" of
// "plugin:opener|open_url".
std::string_view own_name(std::string_view command) {
    const auto bar = command.find('|');
    return bar == std::string_view::npos ? command : command.substr(bar + 1);
}

// The declared arguments in their order; the first failure is the plain text the page gets.
Result<std::map<std::string, Json, std::less<>>> decode(const CommandSpec& spec,
                                                        const Invoke& invoke) {
    const Arguments reader(own_name(spec.name), invoke.arguments);
    std::map<std::string, Json, std::less<>> values;
    for (const Argument& argument : spec.arguments) {
        switch (argument.kind) {
            case ArgumentKind::string:
                values.emplace(argument.key, KELVO_TRY(reader.string(argument.key)));
                break;
            case ArgumentKind::boolean:
                values.emplace(argument.key, KELVO_TRY(reader.boolean(argument.key)));
                break;
            case ArgumentKind::unsigned_integer:
                values.emplace(argument.key, KELVO_TRY(reader.unsigned_integer(argument.key)));
                break;
        }
    }
    return values;
}

// Arguments, then the data folder where the command needs one, then the body.
Reply run_unguarded(const CommandSpec& spec, const Invoke& invoke) {
    auto values = decode(spec, invoke);
    if (!values) {
        return Reply{false, Json(values.error().detail.value_or(""))};
    }
    std::filesystem::path data;
    if (spec.data_folder == DataFolder::needed) {
        auto folder = invoke.app->app_folder();
        if (!folder) {
            return answer(std::unexpected(std::move(folder).error()));
        }
        data = std::move(*folder);
        // Its work folders name the user's repositories and "github" holds the sign-in: the
        // folder is the user's alone. A body that cannot use it says why itself.
        (void)make_private_folder(data);
    }
    const CommandCall call(spec.name, *invoke.app, std::move(data), std::move(*values));
    auto result = spec.body(call);
    if (!result && spec.failures == Failures::text) {
        return Reply{false, Json(result.error().detail.value_or(result.error().code))};
    }
    return answer(std::move(result));
}

Reply crashed(std::string detail) {
    return answer(std::unexpected(make_problem("crashed", detail)));
}

// The one guard of every command, in place or a task: `runner` names it in the "crashed" detail.
Reply run_command(const CommandSpec& spec, const Invoke& invoke, std::string_view runner) {
    try {
        return run_unguarded(spec, invoke);
    } catch (const std::exception& error) {
        // A message of a system error may carry a path that is not UTF-8.
        return crashed(
            fmt::format("{} panicked with message {}", runner,
                        Json(error.what()).dump(-1, ' ', false, Json::error_handler_t::replace)));
    } catch (...) {
        return crashed(fmt::format("{} panicked", runner));
    }
}

void respond(const Invoke& invoke, Reply reply) {
    if (invoke.respond) {
        invoke.respond(reply.ok, std::move(reply.value));
    }
}

}  // namespace

std::string command_not_found_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

Dispatcher::Dispatcher(CommandTable table, std::shared_ptr<TaskRunner> tasks)
    : m_table(std::make_shared<const CommandTable>(std::move(table))), m_tasks(std::move(tasks)) {}

bool Dispatcher::invoke_handler(Invoke invoke) {
    const CommandSpec* spec = m_table->find(invoke.command);
    if (spec == nullptr) {
        return false;
    }
    if (spec->run_as == RunAs::in_place) {
        respond(invoke, run_command(*spec, invoke, fmt::format("command {}", spec->name)));
        return true;
    }

    // The task holds the table, so a body outlives neither its spec nor its name.
    auto started =
        m_tasks->start([table = m_table, spec, invoke](std::uint64_t id, std::stop_token) {
            respond(invoke, run_command(*spec, invoke, fmt::format("task {}", id)));
        });
    if (!started.running) {
        respond(invoke,
                crashed(started.failure ? *started.failure
                                        : fmt::format("task {} was cancelled", started.id)));
    }
    return true;
}

}  // namespace kelvo
