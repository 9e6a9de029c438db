#pragma once
// Actor: who caused an audit event. Written as "gui", "api", "mcp" or "system".
#include <string_view>

namespace zorvik {

enum class Actor { gui, api, mcp, system };

constexpr std::string_view to_string(Actor a) {
  switch (a) {
    case Actor::gui: return "gui";
    case Actor::api: return "api";
    case Actor::mcp: return "mcp";
    case Actor::system: return "system";
  }
  return "system";
}

}  // namespace zorvik
