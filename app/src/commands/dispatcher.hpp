#pragma once
// The invoke handler: the one door through which the pages call native code.
//
// dispatch() matches the command name exactly against the command table (commands.cpp),
// then runs an inline command on the calling thread (the main thread) before it returns, or
// spawns a task command on the run time and returns at once. Every known command answers
// exactly once through `respond`, from whichever thread finished it. No toolkit types: the
// dispatcher is tested without a window through a recording Shell.

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app.hpp"
#include "commands/command_error.hpp"
#include "zorvik/result.hpp"

namespace zorvik_app {

// A refusal by the bridge itself (unknown command, unreadable argument): a plain text.
struct Rejection {
  std::string text;
  friend bool operator==(const Rejection&, const Rejection&) = default;
};

// What a command answers: its JSON value, its CommandError, or a rejection.
using CommandReply = std::variant<nlohmann::ordered_json, CommandError, Rejection>;

// The reply as the page receives it: ok with the value, or not ok with the CommandError
// object or the rejection text.
struct InvokeReply {
  bool ok = false;
  nlohmann::ordered_json value;
};
InvokeReply to_invoke_reply(const CommandReply& reply);

using Responder = std::function<void(InvokeReply)>;

// One row of the command table.
struct CommandRow {
  std::string_view name;
  // Exactly one of these is set: inline commands answer at once, task commands run on the
  // run time.
  CommandReply (*run_inline)(App& app, const nlohmann::json& args) = nullptr;
  boost::asio::awaitable<CommandReply> (*run_task)(App& app, nlohmann::json args) = nullptr;
};

// The command table (commands.cpp).
std::span<const CommandRow> command_table();

// True when `command` is known (and will be answered), false otherwise: the shell then
// rejects with "Command {} not found".
bool invoke_dispatch(App& app, std::string_view command, nlohmann::json args, Responder respond);

// "Command {} not found"
std::string unknown_command_text(std::string_view command);

// Argument readers: the member `key` of `args` as T, or the rejection
// "command {cmd} missing required key {key}" / "invalid args `{key}` for command `{cmd}`: {why}".
Rejection missing_key(std::string_view cmd, std::string_view key);
Rejection invalid_arg(std::string_view cmd, std::string_view key, std::string_view why);
zorvik::Result<std::string, Rejection> arg_string(const nlohmann::json& args, std::string_view cmd,
                                                  std::string_view key);
// A path argument with a NUL byte names no file: the system would read it only up to the
// NUL, which is another path than the one given.
inline bool names_no_file(std::string_view path) { return path.empty() || path.find('\0') != std::string_view::npos; }
zorvik::Result<uint32_t, Rejection> arg_u32(const nlohmann::json& args, std::string_view cmd, std::string_view key);
// The member as it is (any JSON value); missing when absent.
zorvik::Result<nlohmann::json, Rejection> arg_value(const nlohmann::json& args, std::string_view cmd,
                                                    std::string_view key);

// The registered AppState, or the rejection given to a command that needs it before start-up
// registered it.
zorvik::Result<std::shared_ptr<AppState>, Rejection> app_state(App& app, std::string_view cmd);
// The engine of the registered AppState (a new handle), or the same rejection.
zorvik::Result<std::shared_ptr<zorvik::Engine>, Rejection> engine_for(App& app, std::string_view cmd);

}  // namespace zorvik_app
