/*
 * Folds one evidence clue into a tool's current attribution by rank: manual, manual_ai and agent
 * kinds are always kept, inferred yields only to an agent report, and unknown yields to any clue.
 */
#include "zorvik/cli/attribution.hpp"

namespace zorvik {
namespace {

struct CandidateOf {
  // An agent report's agent is moved out of the clue, which is why merge_attribution takes the
  // clue by value and visits it through non-const references.
  Attribution operator()(AgentReport& r) const {
    return Attribution{AttributionKind::agent, std::move(r.agent), std::nullopt, r.at_ms};
  }
  Attribution operator()(ShellHistory& h) const {
    return Attribution{AttributionKind::inferred, std::nullopt, "据安装记录推断（" + h.command_line + "）", h.at_ms};
  }
  Attribution operator()(NpmLog& n) const {
    return Attribution{AttributionKind::inferred, std::nullopt, "npm 安装记录（无交互历史）", n.at_ms};
  }
};

}  // namespace

Attribution merge_attribution(Attribution current, AttributionEvidence clue) {
  bool replace = false;
  switch (current.kind) {
    case AttributionKind::manual:
    case AttributionKind::manual_ai:
    case AttributionKind::agent:
      break;
    case AttributionKind::inferred:
      replace = std::holds_alternative<AgentReport>(clue);
      break;
    case AttributionKind::unknown:
      replace = true;
      break;
  }
  if (!replace) return current;
  return std::visit(CandidateOf{}, clue);
}

}  // namespace zorvik
