#include "setup.hpp"

#include <cstdio>

#include <boost/asio/strand.hpp>

#include "api_port.hpp"
#include "bridge/forwarders.hpp"
#include "data_folder.hpp"
#include "demo_data.hpp"
#include "mcp_staging.hpp"
#include "menu/app_menu.hpp"
#include "notifications.hpp"
#include "platform/desktop_notify.hpp"
#include "shutdown.hpp"
#include "tray/tray_menu.hpp"
#include "window_appearance.hpp"
#include "zorvik/adopt.hpp"
#include "zorvik/api/api_token.hpp"
#include "zorvik/api/router.hpp"
#include "zorvik/api/server.hpp"
#include "zorvik/monitor.hpp"
#include "zorvik/data_dir.hpp"
#include "zorvik/network_config.hpp"
#include "zorvik/network_settings.hpp"
#include "zorvik/data_file.hpp"

namespace zorvik_app {
namespace fs = std::filesystem;

namespace {

// network.json, when it reads as a NetworkConfig, becomes the process-wide configuration;
// anything else leaves the initial one, without a message.
void apply_network_file(const fs::path& data) {
  auto file = zorvik::read_data_file(data / zorvik::kNetworkFileName, zorvik::kNetworkFileLimit);
  if (file.outcome != zorvik::FileRead::ok) return;
  if (auto config = zorvik::network_config_from_file(file.bytes)) zorvik::set_network_config(std::move(*config));
}

}  // namespace

zorvik::Result<void> setup(App& app) {
  // 1-2. Data of the legacy identity, then the MCP program copy. Neither stops the start.
  migrate_legacy_data_folder();
  stage_mcp_program();

  // 3. Notification identity.
  if (auto identity = platform::init_notifications(app.config.identifier); !identity) {
    std::fprintf(stderr,
                 "notification identity not set; notifications will show the Terminal icon (fix notes in AGENTS.md "
                 "known pitfalls): %s\n",
                 identity.error().detail.c_str());
  }

  // 4. Engine. The data folder holds secrets (the access token): it is kept private.
  auto data = resolve_data_folder();
  if (!data) return data.error();
  (void)zorvik::ensure_private_dir(*data);
  auto engine = zorvik::Engine::create(*data / "projects.json", *data / "logs");

  // 5. Stored settings.
  std::string locale = read_locale_file(*data);
  std::string terminal = read_terminal_file(*data);
  apply_network_file(*data);

  // 6. Engine tasks: the watcher of adopted services, the initial tool scan, the engine monitor.
  app.runtime.spawn(zorvik::watch_adopted(engine), "watch adopted");
  app.runtime.spawn(engine->scan_cli_tools(app.runtime.blocking_pool()), "tool scan");
  app.runtime.spawn(zorvik::run_monitor(engine, app.runtime.blocking_pool()), "engine monitor");

  // 7. Application menu.
  setup_app_menu(app, locale);

  // 8. Main window appearance.
  start_window_appearance(app);

  // 9. Local API.
  auto api_data = resolve_data_folder();
  if (!api_data) return api_data.error();
  uint16_t port = api_port_from_env();
  fs::path token_path = *api_data / "agent-token";
  // The token the server accepts is kept for mcp_info, which reports exactly that one.
  std::optional<std::string> api_token;
  std::string api_disabled_reason;
  if (auto token = zorvik::api::load_or_create_api_token(token_path); !token) {
    std::fprintf(stderr, "local API disabled (token read/write failed: %s); GUI features are unaffected\n",
                 token.error().detail.c_str());
    api_disabled_reason = "token read/write failed: " + token.error().detail;
  } else {
    api_token = *token;
    auto router = zorvik::api::build_router(engine, std::move(*token), app.runtime.blocking_pool());
    app.runtime.spawn(zorvik::api::serve_local_api(router, port), "local API");
  }

  // 10. Event bridge: the receivers first, in this order, then one forwarder per channel,
  // then the notification task with a receiver of its own.
  auto service_rx = engine->service_events().subscribe();
  auto config_rx = engine->config_events().subscribe();
  auto log_rx = engine->log_events().subscribe();
  auto cli_rx = engine->cli().cli_events.subscribe();
  auto projects_rx = engine->projects_changed().subscribe();
  app.runtime.spawn(forward_projects_changed(app.shell, std::move(projects_rx)), "forward projects-changed");
  app.runtime.spawn(forward_service_events(app.shell, std::move(service_rx)), "forward service-event");
  app.runtime.spawn(forward_service_config(app.shell, std::move(config_rx)), "forward service-config");
  app.runtime.spawn(forward_service_logs(app.shell, std::move(log_rx)), "forward service-log");
  app.runtime.spawn(forward_cli_events(app.shell, std::move(cli_rx)), "forward cli-event");
  app.runtime.spawn(forward_cli_action_log(app.shell, engine->cli().action_log_events.subscribe()),
                    "forward cli-action-log");
  app.runtime.spawn(service_notification_task(app, engine, engine->service_events().subscribe(),
                                              platform::desktop_notifier(app.shell)),
                    "service notifications");

  // 11. Demo data: seeded when asked for, else leftovers leave the catalog.
  if (demo_seeding_requested()) {
    seed_demo_data(app.runtime, engine, *api_data);
  } else {
    purge_demo_data(engine->cli());
  }

  // 12. Exit signals.
  spawn_exit_signal_task(engine);

  // 13. Shared state for commands, menus, tray and exit.
  auto state = std::make_shared<AppState>(token_path, locale, terminal, engine, port);
  state->api_token = std::move(api_token);
  state->api_disabled_reason = std::move(api_disabled_reason);
  app.states.set(std::move(state));

  // 14. Tray.
  if (auto tray = setup_tray(app); !tray) return tray;
  spawn_tray_refresh(app, *engine);
  enable_menu_rebuilds(app);

  // 15. Redraws of the main window once the page has settled.
  schedule_redraws(app);
  return {};
}

}  // namespace zorvik_app
