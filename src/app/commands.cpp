#include "app/commands.h"

#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/command_arguments.h"

namespace kelvo {
namespace {

struct Reply {
    bool ok;
    Json value;
};

Reply argument_error(std::string text) {
    return Reply{false, Json(std::move(text))};
}

Reply answer(const Problem& problem) {
    return Reply{false, problem_to_json(problem)};
}

template <typename T>
Reply answer(const Result<T>& result) {
    if (!result) {
        return answer(result.error());
    }
    if constexpr (std::is_void_v<T>) {
        return Reply{true, nullptr};
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return Reply{true, *result ? Json(**result) : Json(nullptr)};
    } else {
        return Reply{true, Json(*result)};
    }
}

// Runs the wrapper on a thread of its own, so the caller (the main loop) never waits. A body
// that throws answers "crashed" instead of taking the application down.
template <typename Wrapper>
void start_task(Invoke invoke, unsigned long id, Wrapper wrapper) {
    std::thread([invoke = std::move(invoke), id, wrapper = std::move(wrapper)]() mutable {
        Reply reply{false, nullptr};
        try {
            reply = wrapper(invoke);
        } catch (const std::exception& error) {
            reply = answer(make_problem(
                "crashed", fmt::format("task {} panicked with message {}", id,
                                       Json(error.what()).dump(-1, ' ', false,
                                                               Json::error_handler_t::replace))));
        } catch (...) {
            reply = answer(make_problem("crashed", fmt::format("task {} panicked", id)));
        }
        if (invoke.respond) {
            invoke.respond(reply.ok, std::move(reply.value));
        }
    }).detach();
}

// Resolves the data folder for the bodies that need one; "no-app-folder" ends the command.
Result<std::filesystem::path> data_folder(const Invoke& invoke) {
    if (!invoke.app) {
        return fail("no-app-folder", "unknown path");
    }
    return invoke.app->app_folder();
}

Problem missing_body(std::string_view command) {
    return make_problem("unavailable", fmt::format("{} is not available in this build", command));
}

}  // namespace

std::string command_not_found_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

Dispatcher::Dispatcher(CommandBodies bodies)
    : m_bodies(std::make_shared<const CommandBodies>(std::move(bodies))),
      m_task_ids(std::make_shared<std::atomic<unsigned long>>(0)) {}

bool Dispatcher::invoke_handler(Invoke invoke) {
    const std::string name = invoke.command;
    if (name.size() < 4 || name.size() > 16) {
        return false;
    }
    auto bodies = m_bodies;
    auto respond_now = [&invoke](Reply reply) {
        if (invoke.respond) {
            invoke.respond(reply.ok, std::move(reply.value));
        }
    };

    if (name == "quit") {
        if (invoke.app) {
            invoke.app->exit(0);
        }
        respond_now(Reply{true, nullptr});
        return true;
    }
    if (name == "keep_on_top") {
        auto on = Arguments(invoke.command, invoke.arguments).boolean("on");
        if (!on) {
            respond_now(argument_error(on.error()));
            return true;
        }
        if (invoke.app) {
            (void)invoke.app->set_always_on_top(*on);
        }
        respond_now(Reply{true, nullptr});
        return true;
    }
    if (name == "claude_installed") {
        bool installed = bodies->claude_installed && bodies->claude_installed();
        respond_now(Reply{true, installed});
        return true;
    }

    const unsigned long id = ++*m_task_ids;

    if (name == "github_account") {
        start_task(std::move(invoke), id, [bodies](const Invoke& call) -> Reply {
            auto data = data_folder(call);
            if (!data) {
                return answer(data.error());
            }
            if (!bodies->github_account) {
                return answer(missing_body(call.command));
            }
            return answer(bodies->github_account(*data));
        });
        return true;
    }
    if (name == "github_sign_in" || name == "projects") {
        const bool sign_in = name == "github_sign_in";
        start_task(std::move(invoke), id, [bodies, sign_in](const Invoke& call) -> Reply {
            auto data = data_folder(call);
            if (!data) {
                return answer(data.error());
            }
            if (sign_in) {
                if (!bodies->github_sign_in) {
                    return answer(missing_body(call.command));
                }
                return answer(bodies->github_sign_in(*call.app, *data));
            }
            if (!bodies->projects) {
                return answer(missing_body(call.command));
            }
            return answer(bodies->projects(*call.app, *data));
        });
        return true;
    }
    if (name == "publish" || name == "publish_direct") {
        const bool direct = name == "publish_direct";
        start_task(std::move(invoke), id, [bodies, direct](const Invoke& call) -> Reply {
            Arguments args(call.command, call.arguments);
            auto repo = args.repository();
            if (!repo) {
                return argument_error(repo.error());
            }
            const auto& [owner, name] = *repo;
            auto protect = args.boolean("protect");
            if (!protect) {
                return argument_error(protect.error());
            }
            auto data = data_folder(call);
            if (!data) {
                return answer(data.error());
            }
            const auto& body = direct ? bodies->publish_direct : bodies->publish;
            if (!body) {
                return answer(missing_body(call.command));
            }
            return answer(body(*call.app, *data, owner, name, *protect));
        });
        return true;
    }
    if (name == "repo_head" || name == "project_folder") {
        const bool head = name == "repo_head";
        start_task(std::move(invoke), id, [bodies, head](const Invoke& call) -> Reply {
            Arguments args(call.command, call.arguments);
            auto repo = args.repository();
            if (!repo) {
                return argument_error(repo.error());
            }
            const auto& [owner, name] = *repo;
            if (!head) {
                if (!bodies->project_folder) {
                    return answer(missing_body(call.command));
                }
                return answer(bodies->project_folder(owner, name));
            }
            auto data = data_folder(call);
            if (!data) {
                return answer(data.error());
            }
            if (!bodies->repo_head) {
                return answer(missing_body(call.command));
            }
            return answer(bodies->repo_head(*data, owner, name));
        });
        return true;
    }
    if (name == "open_in_claude") {
        start_task(std::move(invoke), id, [bodies](const Invoke& call) -> Reply {
            Arguments args(call.command, call.arguments);
            auto repo = args.repository();
            if (!repo) {
                return argument_error(repo.error());
            }
            const auto& [owner, name] = *repo;
            auto ask = args.string("ask");
            if (!ask) {
                return argument_error(ask.error());
            }
            if (!bodies->open_in_claude) {
                return answer(missing_body(call.command));
            }
            return answer(bodies->open_in_claude(owner, name, *ask));
        });
        return true;
    }
    if (name == "delete_self") {
        start_task(std::move(invoke), id, [bodies](const Invoke& call) -> Reply {
            if (!bodies->delete_self) {
                return answer(missing_body(call.command));
            }
            return answer(bodies->delete_self());
        });
        return true;
    }
    return false;
}

}  // namespace kelvo
