#include "commands/project_commands.hpp"

namespace zorvik_app::commands {

CommandReply list_projects(App& app, const nlohmann::json&) {
  auto state = app_state(app, "list_projects");
  if (!state) return state.error();
  auto engine = engine_handle(**state);
  auto out = nlohmann::ordered_json::array();
  for (const auto& view : engine->list_projects()) out.push_back(zorvik::project_view_to_json(view));
  return out;
}

}  // namespace zorvik_app::commands
