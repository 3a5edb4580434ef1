#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/app_handle.h"
#include "support/problem.h"

namespace kelvo {

using Json = nlohmann::ordered_json;

// In place: on the main thread, answered before the dispatcher returns. Task: on a thread of its
// own, answered when the body ends.
enum class RunAs { in_place, task };

// Whether the body needs the application data folder, resolved before it runs.
enum class DataFolder { unused, needed };

enum class ArgumentKind { string, boolean, unsigned_integer };

// How a failing body's Problem reaches the page: as the Problem object, or as plain text (its
// detail, else its code), the way the shell's own commands answer.
enum class Failures { problem, text };

struct Argument {
    std::string key;
    ArgumentKind kind = ArgumentKind::string;
};

// One running command as its body sees it: the arguments already decoded and checked.
class CommandCall {
public:
    CommandCall(std::string command, AppHandle& app, std::filesystem::path data,
                std::map<std::string, Json, std::less<>> values)
        : m_command(std::move(command)),
          m_app(app),
          m_data(std::move(data)),
          m_values(std::move(values)) {}

    [[nodiscard]] const std::string& command() const { return m_command; }
    [[nodiscard]] AppHandle& app() const { return m_app; }
    // Empty unless the command declared that it needs the data folder.
    [[nodiscard]] const std::filesystem::path& data() const { return m_data; }

    // Declared arguments only: asking for another one is a programming error.
    [[nodiscard]] const std::string& text(std::string_view key) const;
    [[nodiscard]] bool flag(std::string_view key) const;
    [[nodiscard]] std::uint64_t number(std::string_view key) const;

private:
    [[nodiscard]] const Json& value(std::string_view key) const;

    std::string m_command;
    AppHandle& m_app;
    std::filesystem::path m_data;
    std::map<std::string, Json, std::less<>> m_values;
};

using CommandBody = std::function<Result<Json>(const CommandCall&)>;

struct CommandSpec {
    std::string name;
    // Decoded in this order; the first that is missing or mistyped ends the command.
    std::vector<Argument> arguments{};
    RunAs run_as = RunAs::task;
    DataFolder data_folder = DataFolder::unused;
    Failures failures = Failures::problem;
    CommandBody body{};
};

// Every command the page can invoke, by exact name. Each folder that owns commands registers
// them here; the dispatcher runs them.
class CommandTable {
public:
    // A name registered twice is a programming error and throws std::logic_error.
    void add(CommandSpec spec);
    [[nodiscard]] const CommandSpec* find(std::string_view name) const;
    // For tests that keep the real names and arguments but watch the bodies.
    [[nodiscard]] CommandSpec* find(std::string_view name);
    [[nodiscard]] std::vector<std::string> names() const;

private:
    std::map<std::string, CommandSpec, std::less<>> m_commands;
};

// How bodies' answers become JSON.
[[nodiscard]] Json to_json(const std::optional<std::string>& text);

template <typename T>
[[nodiscard]] Result<Json> answer_json(Result<T> result) {
    if (!result) {
        return std::unexpected(std::move(result).error());
    }
    if constexpr (std::is_void_v<T>) {
        return Json(nullptr);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return to_json(*result);
    } else {
        return Json(std::move(*result));
    }
}

}  // namespace kelvo
