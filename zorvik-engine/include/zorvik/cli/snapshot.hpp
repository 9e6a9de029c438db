#pragma once
// The catalog as its readers get it: a CliSnapshot, one consistent copy of the whole
// catalog, in which every tool comes as a ToolRow (the tool with the user's overrides laid
// over it, its update status, and where and under which name its latest version can be
// looked up).
//
// cli_snapshot takes the tools and user_entries locks for the whole build (then
// running_actions and project_tools inside them), so every row reflects one state; seq is
// read under those locks and is never newer than the data. Never fails; blocking only on
// the catalog's in-memory locks.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorvik/cli/agent_meta.hpp"
#include "zorvik/cli/state.hpp"

namespace zorvik {

enum class ToolStatus { update_available, up_to_date, not_checked, ignored };
std::string_view to_word(ToolStatus s);

// Where a tool's latest version is looked up; `host` and `repo` only for git_repo.
struct VersionSource {
  enum class Kind { npm_registry, crates_io, brew_api, brew_cask_api, git_repo };
  Kind kind = Kind::npm_registry;
  GitHost host = GitHost::git_hub;
  std::string repo;

  static VersionSource of(Kind k) { return VersionSource{k, GitHost::git_hub, {}}; }
  static VersionSource git(RepoAddress a) { return VersionSource{Kind::git_repo, a.host, std::move(a.repo)}; }
  friend bool operator==(const VersionSource&, const VersionSource&) = default;
  friend auto operator<=>(const VersionSource&, const VersionSource&) = default;
};
// "NpmRegistry", "CratesIo", "BrewApi", "BrewCaskApi", "GitRepo".
std::string_view to_word(VersionSource::Kind k);

struct ToolRow {
  CliTool tool;  // with the user's attribution and kind laid over it
  std::optional<ToolStatus> status;
  bool checkable = false;  // version_source is present
  std::optional<VersionSource> version_source;
  std::optional<std::string> source_ident;  // package, crate, formula, cask or repository
  std::optional<std::string> repo_url;      // the user's address when set, else the tool's
  std::optional<std::string> note;
  bool pinned = false;
  std::optional<std::string> check_cmd;
  std::optional<std::string> update_cmd;
  std::optional<ToolKind> kind;
};

struct CliSnapshot {
  std::vector<ToolRow> tools;  // pinned first, then by status, newest install, name
  uint64_t seq = 0;
  bool scanning = false;
  RunningActions running_actions;
  std::vector<ProjectTools> project_tools;
};

// Where the tool's latest version is looked up: a parsable override first, then by the
// package's source (pipx, go, standalone and unknown packages have none), then a known
// agent's npm package, then the tool's own repository.
std::optional<VersionSource> resolve_version_source(const CliTool& tool, const std::optional<std::string>& repo_override);

ToolRow build_tool_row(const CliTool& tool, const CliUserEntry* entry);

CliSnapshot cli_snapshot(CliState& state);

}  // namespace zorvik
