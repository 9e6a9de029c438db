/*
 * Turns tray menu ids into actions. Open and quit go straight to the shell. Any other id is split
 * into a prefix and a project id, and each becomes a task on the run time that holds its own
 * engine handle. Each task looks the project up again when it runs, and posts any system facility
 * back to the main thread.
 */
#include "tray/tray_actions.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

#include "tray/tray_menu.hpp"
#include "zorvik/project_folder.hpp"

namespace zorvik_app {

namespace {

// Linear search by id; nullopt when no listed project has it, as when a project was removed after
// its menu was built.
std::optional<zorvik::ProjectView> find_project(const zorvik::Engine& engine, const std::string& id) {
  for (auto& view : engine.list_projects()) {
    if (view.config.id == id) return std::move(view);
  }
  return std::nullopt;
}

}  // namespace

void on_tray_menu_event(App& app, const std::string& id) {
  if (id == kTrayOpen) {
    app.shell.show_window("main", false, true);
    return;
  }
  if (id == kTrayQuit) {
    app.shell.request_exit(0);
    return;
  }
  // Before AppState is registered, the per-project entries do nothing.
  auto state = app.states.get();
  if (!state) return;
  auto engine = engine_handle(*state);
  // Yields the text after the prefix, e.g. "toggle.api" with "toggle." gives "api"; nullopt when
  // id does not start with the prefix.
  auto rest = [&](std::string_view prefix) -> std::optional<std::string> {
    if (id.size() < prefix.size() || id.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return id.substr(prefix.size());
  };
  // Only the first matching prefix runs. An id matching none, such as the header's or the empty
  // entry's, is ignored.
  if (auto project = rest(kTrayToggle)) {
    app.runtime.spawn(tray_toggle_task(std::move(*project), std::move(engine)), "tray toggle");
  } else if (auto project = rest(kTrayReveal)) {
    app.runtime.spawn(tray_reveal_task(app, std::move(*project), std::move(engine)), "tray reveal");
  } else if (auto project = rest(kTrayCopy)) {
    app.runtime.spawn(tray_copy_path_task(app, std::move(*project), std::move(engine)), "tray copy path");
  } else if (auto project = rest(kTrayOpenUrl)) {
    app.runtime.spawn(tray_open_url_task(app, std::move(*project), std::move(engine)), "tray open URL");
  }
}

boost::asio::awaitable<void> tray_toggle_task(std::string project_id, std::shared_ptr<zorvik::Engine> engine) {
  auto service = engine->service(project_id);
  if (!service) co_return;
  // Starting counts as active, so a project that is still starting is stopped rather than started
  // again.
  if (is_active((*service)->current_status().status)) {
    (void)co_await engine->stop(project_id, zorvik::Actor::gui);
  } else {
    (void)co_await engine->start(project_id, zorvik::Actor::gui);
  }
}

boost::asio::awaitable<void> tray_reveal_task(App& app, std::string project_id, std::shared_ptr<zorvik::Engine> engine) {
  auto project = find_project(*engine, project_id);
  if (!project) co_return;
  std::error_code ec;
  // canonical fails when the folder no longer exists, and the task then ends without revealing
  // anything.
  auto real = std::filesystem::canonical(zorvik::project_folder(project->config.path), ec);
  if (ec) co_return;
  // The path string is moved into the lambda because the task's locals may be gone by the time the
  // main thread runs it; app is taken by reference and must outlive the post.
  app.shell.post([&app, path = real.string()] { app.shell.reveal_item(path); });
}

boost::asio::awaitable<void> tray_copy_path_task(App& app, std::string project_id,
                                                 std::shared_ptr<zorvik::Engine> engine) {
  auto project = find_project(*engine, project_id);
  if (!project) co_return;
  app.shell.post([&app, path = project->config.path] { app.shell.write_clipboard(path); });
}

boost::asio::awaitable<void> tray_open_url_task(App& app, std::string project_id,
                                                std::shared_ptr<zorvik::Engine> engine) {
  auto project = find_project(*engine, project_id);
  if (!project) co_return;
  const auto& url = project->config.url;
  // Checked again here because the menu's enabled state may be stale: a starting project does not
  // qualify, and the URL must pass is_web_url.
  if (project->state.status != zorvik::ServiceState::running || !url || !is_web_url(*url)) co_return;
  app.shell.post([&app, url = *url] { app.shell.open_url(url); });
}

}  // namespace zorvik_app
