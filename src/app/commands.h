#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "support/app_handle.h"
#include "support/problem.h"

namespace kelvo {

using Json = nlohmann::ordered_json;

// One call from the page. `respond` may run on any thread and is called at most once:
// ok with the answer, or not ok with a Problem object or a plain error text.
struct Invoke {
    std::string command;
    // A JSON argument object, or raw bytes when the page sent a binary payload.
    std::variant<Json, std::string> arguments = Json::object();
    std::shared_ptr<AppHandle> app;
    std::function<void(bool ok, Json value)> respond;
};

// The bodies behind the commands; each runs on a thread of its own (in-place ones excepted).
struct CommandBodies {
    using Path = std::filesystem::path;
    std::function<Result<std::optional<std::string>>(const Path& data)> github_account;
    std::function<Result<std::string>(AppHandle&, const Path& data)> github_sign_in;
    std::function<Result<Json>(AppHandle&, const Path& data)> projects;
    std::function<Result<Json>(AppHandle&, const Path& data, const std::string& owner,
                               const std::string& name, bool protect)>
        publish;
    std::function<Result<Json>(AppHandle&, const Path& data, const std::string& owner,
                               const std::string& name, bool protect)>
        publish_direct;
    std::function<Result<std::string>(const Path& data, const std::string& owner,
                                      const std::string& name)>
        repo_head;
    std::function<Result<std::optional<std::string>>(const std::string& owner,
                                                     const std::string& name)>
        project_folder;
    std::function<Result<void>(const std::string& owner, const std::string& name,
                               const std::string& ask)>
        open_in_claude;
    std::function<Result<std::string>()> delete_self;
    std::function<bool()> claude_installed;
};

class Dispatcher {
public:
    explicit Dispatcher(CommandBodies bodies);

    // Called by the shell on the main thread. false: no such command, the invoke is left
    // unanswered and the shell answers "Command {} not found".
    bool invoke_handler(Invoke invoke);

private:
    std::shared_ptr<const CommandBodies> m_bodies;
    std::shared_ptr<std::atomic<unsigned long>> m_task_ids;
};

// "Command {} not found"
std::string command_not_found_text(std::string_view command);

}  // namespace kelvo
