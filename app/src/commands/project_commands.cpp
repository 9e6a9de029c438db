/*
 * Bodies of the project and service commands. Each reads its arguments first, then gets an engine
 * handle through engine_for, calls the engine and turns the outcome into JSON or a CommandError.
 * Start, stop and restart share service_op through an Engine member pointer. Add and update read
 * their config through config_arg, and the engine's file work runs on the blocking pool.
 */
#include "commands/project_commands.hpp"

#include <fstream>

#include "platform/file_mode.hpp"
#include "zorvik/json_read.hpp"

namespace zorvik_app::commands {

using nlohmann::ordered_json;

namespace {

using ServiceOp = boost::asio::awaitable<zorvik::EngineResult<zorvik::ServiceStatus>> (zorvik::Engine::*)(
    std::string, zorvik::Actor);

// This is the shared body of start, stop and restart. `op` is the matching Engine member, called
// on the fetched engine with the id and the gui actor. An engine failure becomes a CommandError,
// and success becomes the service status as JSON.
boost::asio::awaitable<CommandReply> service_op(App& app, const nlohmann::json& args, std::string_view cmd,
                                                ServiceOp op) {
  auto id = arg_string(args, cmd, "id");
  if (!id) co_return id.error();
  auto engine = engine_for(app, cmd);
  if (!engine) co_return engine.error();
  auto status = co_await ((**engine).*op)(*id, zorvik::Actor::gui);
  if (!status) co_return command_error_from_engine(status.error());
  co_return zorvik::status_to_json(*status);
}

}  // namespace

CommandReply list_projects(App& app, const nlohmann::json&) {
  auto engine = engine_for(app, "list_projects");
  if (!engine) return engine.error();
  auto out = ordered_json::array();
  for (const auto& view : (*engine)->list_projects()) out.push_back(zorvik::project_view_to_json(view));
  return out;
}

boost::asio::awaitable<CommandReply> start_service(App& app, nlohmann::json args) {
  co_return co_await service_op(app, args, "start_service", &zorvik::Engine::start);
}

boost::asio::awaitable<CommandReply> stop_service(App& app, nlohmann::json args) {
  co_return co_await service_op(app, args, "stop_service", &zorvik::Engine::stop);
}

boost::asio::awaitable<CommandReply> restart_service(App& app, nlohmann::json args) {
  co_return co_await service_op(app, args, "restart_service", &zorvik::Engine::restart);
}

// The reply is {"ok_count": n, "failed": [[name, message], ...]}. A failed restart does not stop
// the loop: with three running services and one failing, ok_count is 2 and failed holds one entry.
boost::asio::awaitable<CommandReply> restart_running_services(App& app, nlohmann::json) {
  auto engine = engine_for(app, "restart_running_services");
  if (!engine) co_return engine.error();
  // Running services only (not starting ones), in project order, one after the other.
  std::vector<std::pair<std::string, std::string>> running;
  // Ids and names are copied before any restart is awaited, so the loop works on the services that
  // were running at this moment.
  for (const auto& view : (*engine)->list_projects()) {
    if (view.state.status == zorvik::ServiceState::running) running.emplace_back(view.config.id, view.config.name);
  }
  uint64_t ok_count = 0;
  auto failed = ordered_json::array();
  for (const auto& [id, name] : running) {
    auto status = co_await (*engine)->restart(id, zorvik::Actor::gui);
    if (status) {
      ++ok_count;
    } else {
      failed.push_back(ordered_json::array({name, status.error().message()}));
    }
  }
  ordered_json out;
  out["ok_count"] = ok_count;
  out["failed"] = std::move(failed);
  co_return out;
}

// Both arguments are read before the engine is fetched, so a bad id or count is rejected even when
// the state is not yet registered.
CommandReply tail_logs(App& app, const nlohmann::json& args) {
  auto id = arg_string(args, "tail_logs", "id");
  if (!id) return id.error();
  auto n = arg_u32(args, "tail_logs", "n");
  if (!n) return n.error();
  auto engine = engine_for(app, "tail_logs");
  if (!engine) return engine.error();
  auto lines = (*engine)->tail_logs(*id, *n);
  if (!lines) return command_error_from_engine(lines.error());
  auto out = ordered_json::array();
  for (const auto& line : *lines) out.push_back(zorvik::log_line_to_json(line));
  return out;
}

// Clears the in-memory log buffer first. If the service has a log file, it then closes the shared
// descriptor and truncates the file. Note that the key here is projectId, not id.
CommandReply clear_project_logs(App& app, const nlohmann::json& args) {
  auto id = arg_string(args, "clear_project_logs", "projectId");
  if (!id) return id.error();
  auto engine = engine_for(app, "clear_project_logs");
  if (!engine) return engine.error();
  auto handle = (*engine)->service(*id);
  if (!handle) return command_error_from_engine(handle.error());
  (*handle)->logs.clear();
  if (const auto& file = (*handle)->log_file) {
    // Same lock order as the engine's log writer: write lock, then file lock. The writer
    // opens the file again (create, append) with the next line.
    std::lock_guard write(file->write_lock);
    {
      std::lock_guard lock(file->file_lock);
      // fd is set to -1 under file_lock, so the writer sees it as closed and reopens the file
      // before writing its next line.
      if (file->fd >= 0) platform::close_file(file->fd);
      file->fd = -1;
    }
    // The truncating stream is opened and closed at once, which empties the file. write_lock is
    // still held, so no line can land between the close and the truncation.
    std::ofstream truncate(file->path, std::ios::binary | std::ios::trunc);
  }
  return nullptr;
}

CommandReply live_detail(App& app, const nlohmann::json& args) {
  auto id = arg_string(args, "live_detail", "id");
  if (!id) return id.error();
  auto engine = engine_for(app, "live_detail");
  if (!engine) return engine.error();
  auto detail = (*engine)->live_detail(*id);
  if (!detail) return command_error_from_engine(detail.error());
  return zorvik::live_detail_to_json(*detail);
}

zorvik::Result<zorvik::ProjectConfig, std::string> read_project_config(const nlohmann::json& value) {
  if (!value.is_object()) return zorvik::fail(zorvik::json_read::invalid_type(value, "struct ProjectConfig"));
  // `restart` may also come as the object form {"never": null}: one policy name, null value.
  auto restart = value.find("restart");
  // The single-key object form is rewritten on a copy, leaving the caller's value untouched:
  // {"restart": {"on_failure": null}} becomes {"restart": "on_failure"}. Any other shape, or an
  // unknown policy name, goes to project_from_json as it came.
  if (restart != value.end() && restart->is_object() && restart->size() == 1 && restart->begin().value().is_null()) {
    const std::string& policy = restart->begin().key();
    if (policy == "always" || policy == "on_failure" || policy == "never") {
      nlohmann::json copy = value;
      copy["restart"] = policy;
      return zorvik::project_from_json(copy);
    }
  }
  return zorvik::project_from_json(value);
}

namespace {
// Reads the config for add and update. A missing key stays a missing_key rejection, and a parse
// failure becomes invalid_arg with the reader's message.
zorvik::Result<zorvik::ProjectConfig, Rejection> config_arg(const nlohmann::json& args, std::string_view cmd) {
  auto value = arg_value(args, cmd, "config");
  if (!value) return zorvik::fail(value.error());
  auto config = read_project_config(*value);
  if (!config) return zorvik::fail(invalid_arg(cmd, "config", config.error()));
  return std::move(*config);
}
}  // namespace

// The engine's add_project runs on the blocking pool, and the answer is the new project's id. The
// captured config and engine live in this frame, which stays suspended until the work returns.
boost::asio::awaitable<CommandReply> add_project(App& app, nlohmann::json args) {
  auto config = config_arg(args, "add_project");
  if (!config) co_return config.error();
  auto engine = engine_for(app, "add_project");
  if (!engine) co_return engine.error();
  // Detection and the save are file work: they run on the blocking pool.
  auto id = co_await zorvik::run_blocking(app.runtime.blocking_pool(),
                                          [&] { return (*engine)->add_project(std::move(*config)); });
  if (!id) co_return command_error_from_engine(id.error());
  co_return ordered_json(*id);
}

boost::asio::awaitable<CommandReply> update_project(App& app, nlohmann::json args) {
  auto config = config_arg(args, "update_project");
  if (!config) co_return config.error();
  auto engine = engine_for(app, "update_project");
  if (!engine) co_return engine.error();
  auto done = co_await zorvik::run_blocking(app.runtime.blocking_pool(),
                                            [&] { return (*engine)->update_project(std::move(*config)); });
  if (!done) co_return command_error_from_engine(done.error());
  co_return nullptr;
}

boost::asio::awaitable<CommandReply> remove_project(App& app, nlohmann::json args) {
  auto id = arg_string(args, "remove_project", "id");
  if (!id) co_return id.error();
  auto engine = engine_for(app, "remove_project");
  if (!engine) co_return engine.error();
  auto done = co_await (*engine)->remove_project(*id);
  if (!done) co_return command_error_from_engine(done.error());
  co_return nullptr;
}

}  // namespace zorvik_app::commands
