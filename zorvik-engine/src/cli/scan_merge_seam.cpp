// The merge of a scan into the catalog belongs to the scan, which is not in the engine yet.
// Until it is, a scan result simply takes the place of the scanned tools: "demo:" entries
// stay when asked to, install-report placeholders ("pending:") stay, everything else is
// the scan's. Then the cache is saved and the change announced, as the real merge does.
#include "zorvik/cli/state.hpp"

namespace zorvik {

void CliState::apply_scan(ToolMap scan, std::vector<AgentSlot>, bool keep_demo) {
  tools.with([&](ToolMap& map) {
    for (auto& [key, tool] : map) {
      bool keep = key.starts_with("pending:") || (keep_demo && key.starts_with("demo:"));
      if (keep && !scan.contains(key)) scan.emplace(key, std::move(tool));
    }
    map = std::move(scan);
  });
  save_cache();
  publish_change();
}

}  // namespace zorvik
