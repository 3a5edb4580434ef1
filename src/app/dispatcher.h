#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "app/task_runner.h"
#include "command/command_table.h"
#include "support/app_handle.h"

namespace kelvo {

// One call from the page. `respond` may run on any thread and is called at most once:
// ok with the answer, or not ok with a Problem object or a plain error text.
struct Invoke {
    std::string command;
    // A JSON argument object, or raw bytes when the page sent a binary payload.
    std::variant<Json, std::string> arguments = Json::object();
    std::shared_ptr<AppHandle> app;
    std::function<void(bool ok, Json value)> respond;
};

// Runs the commands of the table: in place on the caller's thread, or as tasks of the runner.
class Dispatcher {
public:
    Dispatcher(CommandTable table, std::shared_ptr<TaskRunner> tasks);

    // Called by the shell on the main thread. false: no such command, the invoke is left
    // unanswered and the shell answers "Command {} not found".
    bool invoke_handler(Invoke invoke);

private:
    std::shared_ptr<const CommandTable> m_table;
    std::shared_ptr<TaskRunner> m_tasks;
};

// "Command {} not found"
std::string command_not_found_text(std::string_view command);

}  // namespace kelvo
