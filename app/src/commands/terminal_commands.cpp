/*
 * Bodies of the terminal commands. The default terminal id lives in the shared AppState under its
 * mutex and is written to the data folder before the state changes. Listing and opening look for a
 * terminal's launcher on the PATH. terminal_open starts the launcher detached in the folder, then
 * races its exit against kLauncherWatch. A launcher still running is reaped later by its own task;
 * one that ended is reaped at once and judged by its exit code.
 */
#include "commands/terminal_commands.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/path_args.hpp"
#include "data_folder.hpp"
#include "platform/launch.hpp"
#include "terminal_apps.hpp"
#include "zorvik/process.hpp"
#include "zorvik/runtime.hpp"

namespace zorvik_app::commands {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Tries the launcher names in table order and returns the first one found on the PATH, skipping
// empty names.
std::optional<fs::path> find_launcher(const TerminalApp& app) {
  for (auto name : app.launchers) {
    if (name.empty()) continue;
    if (auto found = platform::find_program(name)) return found;
  }
  return std::nullopt;
}

// Waits until the child's exit descriptor turns readable; true when it did.
asio::awaitable<bool> exited(asio::posix::stream_descriptor& exit_fd) {
  // Any wait error, including the cancellation that follows when the watch timer wins the race,
  // yields false.
  auto [ec] = co_await exit_fd.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

// Reaps a launcher that outlived the watch whenever it ends.
asio::awaitable<void> reap_later(pid_t pid, asio::posix::stream_descriptor exit_fd) {
  co_await exited(exit_fd);
  (void)zorvik::reap_child(pid);
}

}  // namespace

CommandReply terminal_list(App& app, const json&) {
  auto state = app_state(app, "terminal_list");
  if (!state) return state.error();
  std::string current;
  {
    std::lock_guard lock((*state)->mutex);
    current = (*state)->terminal;
  }
  ordered_json apps = ordered_json::array();
  for (const auto& t : kTerminalApps) {
    // The system's default terminal is always offered; the others when a launcher exists.
    if (t.id != "Terminal" && !find_launcher(t)) continue;
    ordered_json entry;
    entry["id"] = t.id;
    entry["name"] = t.name;
    apps.push_back(std::move(entry));
  }
  ordered_json reply;
  reply["current"] = current;
  reply["apps"] = std::move(apps);
  return reply;
}

CommandReply terminal_set_default(App& app, const json& args) {
  auto state = app_state(app, "terminal_set_default");
  if (!state) return state.error();
  auto id = arg_string(args, "terminal_set_default", "terminalId");
  if (!id) return id.error();
  // The id is checked against the known terminals, and the file is written before the in-memory
  // value changes, so a failed write leaves the old default in place.
  if (!is_known_terminal(*id)) return command_error("unknown_terminal", *id);
  auto data = resolve_data_folder();
  if (!data) return command_error("internal", data.error().detail);
  if (auto written = write_terminal_file(*data, *id); !written) {
    return command_error("internal", written.error().detail);
  }
  std::lock_guard lock((*state)->mutex);
  (*state)->terminal = *id;
  return ordered_json(nullptr);
}

asio::awaitable<CommandReply> terminal_open(App& app, json args) {
  auto state = app_state(app, "terminal_open");
  if (!state) co_return state.error();
  auto dir = arg_string(args, "terminal_open", "dir");
  if (!dir) co_return dir.error();
  std::string id;
  {
    std::lock_guard lock((*state)->mutex);
    id = parse_terminal_id((*state)->terminal);
  }
  auto found = existing_path(*dir, PathKind::kFolder);
  if (!found) co_return found.error();
  const fs::path& folder = *found;
  const TerminalApp& terminal = *find_terminal(id);
  auto launcher = find_launcher(terminal);
  if (!launcher) {
    co_return command_error("open_terminal_failed", "no program of " + std::string(terminal.name) + " on the PATH");
  }
  // The launcher goes by name: the child finds it on the same PATH that find_launcher searched.
  auto launched = zorvik::spawn_detached({.program = launcher->filename().string(), .cwd = folder});
  if (!launched) co_return command_error("open_terminal_failed", launched.error().detail);

  auto ex = co_await asio::this_coro::executor;
  // From here the stream_descriptor owns exit_fd; it moves into the reaper if the launcher
  // outlives the watch.
  asio::posix::stream_descriptor exit_fd(ex, launched->exit_fd);
  asio::steady_timer watch(ex, kLauncherWatch);
  // In the result of the race, index 0 means the exit descriptor turned readable first, and index
  // 1 means the watch timer fired first.
  auto ended = co_await zorvik::on_own_strand(exited(exit_fd) || watch.async_wait(asio::use_awaitable));
  if (ended.index() == 1) {
    // Still running: a terminal window is up. Reap it when it closes.
    zorvik::spawn_logged(ex, reap_later(launched->pid, std::move(exit_fd)), "terminal reaper");
    co_return ordered_json(nullptr);
  }
  // A launcher that ended within the watch is reaped here. A code reap_child cannot give becomes
  // -1 and is reported like any non-zero exit; for example, exit status 1 answers "<launcher> exit
  // code 1".
  int code = zorvik::reap_child(launched->pid).value_or(-1);
  if (code == 0) co_return ordered_json(nullptr);
  co_return command_error("open_terminal_failed", launcher->filename().string() + " exit code " + std::to_string(code));
}

}  // namespace zorvik_app::commands
