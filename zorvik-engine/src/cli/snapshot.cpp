/*
 * Turns the catalog's shared state into one sorted list of display rows. cli_snapshot holds the
 * tool and user-entry locks together while build_tool_row lays each tool's user entry over the
 * scanned tool and picks a version source through resolve_version_source. The rows are then
 * ordered for display. The change counter, scan flag, running actions and project tools are copied
 * into the same snapshot.
 */
#include "zorvik/cli/snapshot.hpp"

#include <algorithm>

#include "cli/text_util.hpp"
#include "zorvik/cli/version.hpp"

namespace zorvik {
namespace {

// The text when it is present and not blank.
std::optional<std::string> non_blank(const std::optional<std::string>& s) {
  // Text made only of white space counts as absent; trim knows Unicode white space, so a no-break
  // space alone is blank too.
  if (!s || cli_text::trim(*s).empty()) return std::nullopt;
  return s;
}

// Sort rank of a status: rows without one come last.
int status_rank(const std::optional<ToolStatus>& s) { return s ? static_cast<int>(*s) : 4; }

}  // namespace

// An out-of-range value falls past the switch and gives an empty view.
std::string_view to_word(ToolStatus s) {
  switch (s) {
    case ToolStatus::update_available: return "update_available";
    case ToolStatus::up_to_date: return "up_to_date";
    case ToolStatus::not_checked: return "not_checked";
    case ToolStatus::ignored: return "ignored";
  }
  return {};
}

std::string_view to_word(VersionSource::Kind k) {
  switch (k) {
    case VersionSource::Kind::npm_registry: return "NpmRegistry";
    case VersionSource::Kind::crates_io: return "CratesIo";
    case VersionSource::Kind::brew_api: return "BrewApi";
    case VersionSource::Kind::brew_cask_api: return "BrewCaskApi";
    case VersionSource::Kind::git_repo: return "GitRepo";
  }
  return {};
}

// The first match wins. A repo override that parses comes first; one that fails to parse falls
// through. Next comes a non-blank package, whose source decides alone: pipx, go, standalone and
// unknown return nothing without trying the later steps. Only then are a known agent name and the
// tool's own repository tried.
std::optional<VersionSource> resolve_version_source(const CliTool& tool, const std::optional<std::string>& repo_override) {
  using K = VersionSource::Kind;
  if (repo_override) {
    if (auto a = parse_repo_address(*repo_override)) return VersionSource::git(std::move(*a));
  }
  if (non_blank(tool.package)) {
    switch (tool.source) {
      case ToolSource::homebrew: return VersionSource::of(tool.cask ? K::brew_cask_api : K::brew_api);
      case ToolSource::npm:
      case ToolSource::pnpm:
      case ToolSource::bun:
      case ToolSource::npx: return VersionSource::of(K::npm_registry);
      case ToolSource::cargo: return VersionSource::of(K::crates_io);
      case ToolSource::pipx:
      case ToolSource::go:
      case ToolSource::standalone:
      case ToolSource::unknown: return std::nullopt;
    }
  }
  // Reached only when the package is missing or blank.
  if (agent_npm_package(tool.name)) return VersionSource::of(K::npm_registry);
  if (tool.repository) {
    if (auto a = parse_repo_address(*tool.repository)) return VersionSource::git(std::move(*a));
  }
  return std::nullopt;
}

// Status, version source and source ident are worked out from the scanned `tool`; the entry only
// supplies the override, the ignore flag and the copied fields.
ToolRow build_tool_row(const CliTool& tool, const CliUserEntry* entry) {
  ToolRow row;
  row.tool = tool;
  std::optional<std::string> repo_override;
  if (entry) {
    if (entry->attribution) {
      // A manual attribution replaces whatever the scan found. The entry's `ai` flag chooses
      // manual_ai, which keeps the entry's agent, or plain manual.
      row.tool.attribution = entry->attribution->ai
                                 ? Attribution{AttributionKind::manual_ai, entry->attribution->agent, std::nullopt, std::nullopt}
                                 : Attribution{AttributionKind::manual, std::nullopt, std::nullopt, std::nullopt};
    }
    if (entry->kind == ToolKind::agent) row.tool.agent_confidence = AgentConfidence::manual;
    // Kind agent forces manual confidence and kind tool clears it; any other kind keeps the scan's
    // value.
    if (entry->kind == ToolKind::tool) row.tool.agent_confidence.reset();
    repo_override = non_blank(entry->repo_url);
  }

  row.version_source = resolve_version_source(tool, repo_override);
  row.checkable = row.version_source.has_value();

  // Ignored beats everything. With no known latest, a row with a source is not_checked and one
  // without stays empty. With a latest but no installed version, the status stays empty. For
  // example, 1.2.0 against 1.3.0 compares below zero, so the row is update_available.
  if (entry && entry->ignored) {
    row.status = ToolStatus::ignored;
  } else if (!tool.latest) {
    if (row.version_source) row.status = ToolStatus::not_checked;
  } else if (tool.version) {
    row.status = compare_versions(*tool.version, *tool.latest) < 0 ? ToolStatus::update_available : ToolStatus::up_to_date;
  }

  if (row.version_source) {
    // A package that is present but blank gives no ident; it does not fall back to the agent's npm
    // name.
    if (row.version_source->kind == VersionSource::Kind::git_repo)
      row.source_ident = row.version_source->repo;
    else if (tool.package)
      row.source_ident = non_blank(tool.package);
    else
      row.source_ident = non_blank(agent_npm_package(tool.name));
  }

  // Here an entry's repo_url wins even when blank, unlike the override passed to
  // resolve_version_source.
  row.repo_url = (entry && entry->repo_url) ? entry->repo_url : tool.repository;
  if (entry) {
    row.note = entry->note;
    row.check_cmd = entry->check_cmd;
    row.update_cmd = entry->update_cmd;
    row.kind = entry->kind;
    row.pinned = entry->pinned;
  }
  return row;
}

CliSnapshot cli_snapshot(CliState& state) {
  CliSnapshot snap;
  // Tools are locked before user entries, and both stay held until the snapshot is built.
  auto tools = state.tools.lock();
  auto entries = state.user_entries.lock();
  for (auto& [key, tool] : *tools) snap.tools.push_back(build_tool_row(tool, user_entries_get(*entries, key)));
  // Order: pinned rows first, then status rank, then newest install (a missing time counts as 0,
  // so last), then name. The stable sort keeps map order for rows that tie on all four.
  std::stable_sort(snap.tools.begin(), snap.tools.end(), [](const ToolRow& a, const ToolRow& b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (int ra = status_rank(a.status), rb = status_rank(b.status); ra != rb) return ra < rb;
    uint64_t ia = a.tool.installed_at_ms.value_or(0), ib = b.tool.installed_at_ms.value_or(0);
    if (ia != ib) return ia > ib;
    return a.tool.name < b.tool.name;
  });
  snap.seq = state.seq.load();
  snap.scanning = state.scanning.load();
  snap.running_actions = running_actions_copy(state.running_actions);
  snap.project_tools = state.project_tools.copy();
  return snap;
}

}  // namespace zorvik
