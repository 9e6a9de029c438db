/*
 * Merges scan entries that share a source and package into one entry per package. Entry indices
 * are grouped by that pair. In each group of two or more, one primary entry is chosen and the
 * other members are folded into it and then dropped. The output keeps the input order.
 */
#include <algorithm>
#include <map>

#include "cli/scan_util.hpp"
#include "zorvik/cli/install_scan.hpp"

namespace zorvik {

std::vector<ScanEntry> group_scan_entries(std::vector<ScanEntry> entries) {
  std::map<std::pair<ToolSource, std::string>, std::vector<size_t>> groups;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].package) groups[{entries[i].source, *entries[i].package}].push_back(i);

  std::vector<bool> merged_away(entries.size(), false);
  for (auto& [id, members] : groups) {
    // A lone member is left as it is, and its bins are not set.
    if (members.size() < 2) continue;
    // The primary is the member named after the package's last segment, or else the lowest index:
    // "@scope/tool" makes a member named "tool" the primary.
    auto default_name = cli_scan::last_segment(*entries[members.front()].package);
    size_t primary = members.front();
    for (size_t m : members)
      if (entries[m].name == default_name) {
        primary = m;
        break;
      }
    ScanEntry& p = entries[primary];
    std::vector<std::string> bins;
    for (size_t m : members) {
      if (m == primary) continue;
      ScanEntry& other = entries[m];
      bins.push_back(other.name);
      // The merged entry keeps the earliest install time of the group. It keeps its own
      // attribution if it has one, or else takes the first attribution found in index order.
      if (other.installed_at_ms && (!p.installed_at_ms || *other.installed_at_ms < *p.installed_at_ms))
        p.installed_at_ms = other.installed_at_ms;
      if (!p.attribution && other.attribution) p.attribution = other.attribution;
      merged_away[m] = true;
    }
    std::sort(bins.begin(), bins.end());
    p.bins = std::move(bins);
  }

  std::vector<ScanEntry> out;
  for (size_t i = 0; i < entries.size(); ++i)
    if (!merged_away[i]) out.push_back(std::move(entries[i]));
  return out;
}

}  // namespace zorvik
