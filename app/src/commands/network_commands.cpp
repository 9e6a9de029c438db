/*
 * Task bodies of the Network pane's commands. Each reads its argument with arg_value, parses it
 * with the zorvik network helpers and answers with their JSON form. Storing settings runs on the
 * blocking pool, and its events reach every page through the shell's emit.
 */
#include "commands/network_commands.hpp"

#include "bridge/forwarders.hpp"
#include "zorvik/network_settings.hpp"
#include "zorvik/runtime.hpp"

namespace zorvik_app::commands {

boost::asio::awaitable<CommandReply> get_network_settings(App&, nlohmann::json) {
  auto view = co_await zorvik::get_network_settings();
  co_return zorvik::network_settings_view_json(view);
}

boost::asio::awaitable<CommandReply> set_network_settings(App& app, nlohmann::json args) {
  auto value = arg_value(args, "set_network_settings", "config");
  if (!value) co_return value.error();
  auto config = zorvik::network_config_from_json(*value);
  // A config that does not parse answers as an invalid_arg rejection carrying the parser's
  // message, not as a CommandError.
  if (!config) co_return invalid_arg("set_network_settings", "config", config.error());
  Shell& shell = app.shell;
  // The lambda captures config and shell by reference; both stay alive because this coroutine
  // stays suspended until run_blocking hands back its result.
  auto stored = co_await zorvik::run_blocking(app.runtime.blocking_pool(), [&] {
    return zorvik::set_network_settings(*config, [&shell](std::string_view event, const nlohmann::ordered_json& payload) {
      shell.emit(std::string(event), payload_text(payload));
    });
  });
  if (!stored) co_return command_error_from(stored.error());
  co_return nullptr;
}

boost::asio::awaitable<CommandReply> test_proxy(App& app, nlohmann::json args) {
  auto value = arg_value(args, "test_proxy", "mode");
  if (!value) co_return value.error();
  auto mode = zorvik::proxy_mode_from_json(*value);
  if (!mode) co_return invalid_arg("test_proxy", "mode", mode.error());
  auto result = co_await zorvik::test_proxy(std::move(*mode), app.runtime.blocking_pool());
  co_return zorvik::proxy_test_result_json(result);
}

}  // namespace zorvik_app::commands
