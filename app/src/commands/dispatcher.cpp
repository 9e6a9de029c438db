/*
 * Routes an invoke command by name to its row in the command table and turns every outcome into an
 * InvokeReply: a value is a success, a CommandError becomes its JSON object and a Rejection its
 * bare text. Inline rows run in the caller and answer before invoke_dispatch returns; task rows
 * are co-spawned on a strand of their own and answer when the coroutine ends. The argument helpers
 * read one member of the args object and give a Rejection for a missing key or a wrong type, and
 * engine_for reaches the engine through the registered app state.
 */
#include "commands/dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "zorvik/json_read.hpp"

namespace zorvik_app {

InvokeReply to_invoke_reply(const CommandReply& reply) {
  if (const auto* v = std::get_if<nlohmann::ordered_json>(&reply)) return {true, *v};
  if (const auto* e = std::get_if<CommandError>(&reply)) return {false, command_error_json(*e)};
  return {false, std::get<Rejection>(reply).text};
}

std::string unknown_command_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

Rejection missing_key(std::string_view cmd, std::string_view key) {
  return {"command " + std::string(cmd) + " missing required key " + std::string(key)};
}

Rejection invalid_arg(std::string_view cmd, std::string_view key, std::string_view why) {
  return {"invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(why)};
}

namespace {
// Args that are not an object behave as if every key were missing.
const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}
}  // namespace

zorvik::Result<std::string, Rejection> arg_string(const nlohmann::json& args, std::string_view cmd,
                                                  std::string_view key) {
  const auto* v = member(args, key);
  if (!v) return zorvik::fail(missing_key(cmd, key));
  if (!v->is_string()) return zorvik::fail(invalid_arg(cmd, key, zorvik::json_read::invalid_type(*v, "a string")));
  return v->get<std::string>();
}

zorvik::Result<uint32_t, Rejection> arg_u32(const nlohmann::json& args, std::string_view cmd, std::string_view key) {
  const auto* v = member(args, key);
  if (!v) return zorvik::fail(missing_key(cmd, key));
  // Accepts 0 to UINT32_MAX whether the number is stored signed or unsigned: 5 passes, -1 and
  // 4294967296 fail with the integer message, and 5.0 fails as a wrong type.
  bool in_range = (v->is_number_unsigned() && v->get<uint64_t>() <= UINT32_MAX) ||
                  (v->is_number_integer() && v->get<int64_t>() >= 0 && v->get<int64_t>() <= UINT32_MAX);
  if (in_range) return static_cast<uint32_t>(v->get<uint64_t>());
  if (v->is_number_integer() || v->is_number_unsigned()) {
    return zorvik::fail(invalid_arg(cmd, key, "invalid value: integer `" + v->dump() + "`, expected u32"));
  }
  return zorvik::fail(invalid_arg(cmd, key, zorvik::json_read::invalid_type(*v, "u32")));
}

zorvik::Result<nlohmann::json, Rejection> arg_value(const nlohmann::json& args, std::string_view cmd,
                                                    std::string_view key) {
  const auto* v = member(args, key);
  if (!v) return zorvik::fail(missing_key(cmd, key));
  return *v;
}

zorvik::Result<std::shared_ptr<AppState>, Rejection> app_state(App& app, std::string_view cmd) {
  auto state = app.states.get();
  // Until a state is registered, every command that needs the engine is rejected with this text.
  if (!state) return zorvik::fail(Rejection{"state not registered yet for command " + std::string(cmd)});
  return state;
}

zorvik::Result<std::shared_ptr<zorvik::Engine>, Rejection> engine_for(App& app, std::string_view cmd) {
  auto state = app_state(app, cmd);
  if (!state) return zorvik::fail(state.error());
  return engine_handle(**state);
}

bool invoke_dispatch(App& app, std::string_view command, nlohmann::json args, Responder respond) {
  const CommandRow* row = nullptr;
  for (const auto& r : command_table()) {
    if (r.name == command) {
      row = &r;
      break;
    }
  }
  // false means no row matched and nothing was answered; true means respond has been or will be
  // called.
  if (!row) return false;
  if (row->run_inline) {
    // Inline commands run inside the shell's message callback: an exception must become the
    // page's answer, never end the program.
    CommandReply reply = Rejection{"command ended without an answer"};
    try {
      reply = row->run_inline(app, args);
    } catch (const std::exception& e) {
      // The inline body's exception text becomes the detail of an "internal" error.
      reply = command_error("internal", e.what());
    }
    respond(to_invoke_reply(reply));
    return true;
  }
  // The task owns the invoke: it answers whatever happens to it.
  auto task = [](App& app, const CommandRow* row, nlohmann::json args,
                 Responder respond) -> boost::asio::awaitable<void> {
    // This default stays the answer only if the body ends without assigning one; exceptions from
    // the awaited body become task_aborted with their text.
    CommandReply reply = Rejection{"task ended without an answer"};
    try {
      reply = co_await row->run_task(app, std::move(args));
    } catch (const std::exception& e) {
      reply = command_error("task_aborted", e.what());
    }
    respond(to_invoke_reply(reply));
  };
  // A strand of its own, as every task has (zorvik::spawn_logged).
  boost::asio::co_spawn(boost::asio::make_strand(app.runtime.executor()),
                        task(app, row, std::move(args), std::move(respond)), boost::asio::detached);
  return true;
}

}  // namespace zorvik_app
