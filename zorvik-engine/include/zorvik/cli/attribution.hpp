#pragma once
// merge_attribution: the one rule that decides whether a new install clue replaces a
// tool's attribution.
//
// A clue becomes a candidate attribution: an agent report (kind agent, the agent, the
// report's time), a shell-history line (kind inferred, evidence "据安装记录推断（{cmd}）",
// its time when known) or an npm debug-log install (kind inferred, evidence
// "npm 安装记录（无交互历史）", its time when known). Ranks: manual, manual_ai and agent are
// never replaced; inferred only by an agent report; unknown by any clue. The result is
// the kept attribution or the candidate, whole. Pure; never fails. The caller stores the
// result under the tools lock and saves and announces the change itself.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zorvik/cli/records.hpp"

namespace zorvik {

struct AgentReport {
  std::string agent;
  uint64_t at_ms = 0;
};
struct ShellHistory {
  std::string command_line;
  std::optional<uint64_t> at_ms;
};
struct NpmLog {
  std::optional<uint64_t> at_ms;
};
using AttributionEvidence = std::variant<AgentReport, ShellHistory, NpmLog>;

Attribution merge_attribution(Attribution current, AttributionEvidence clue);

}  // namespace zorvik
