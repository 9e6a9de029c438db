#pragma once
// Which projects use which installed tools: the npm packages a project has linked into
// node_modules/.bin and the packages its Cargo.toml lists as dependencies, attached to the
// scanned tools (used_by) and turned into per-project tool lists.
//
// build_dependency_index reads the file system and blocks (run it on the blocking pool);
// the other two are pure. Nothing reports an error: whatever cannot be read is skipped.
// Calling order in a scan: build_dependency_index, attach_used_by, build_project_tools.

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorvik/cli/state.hpp"

namespace zorvik {

// One project of the project list.
struct ProjectDir {
  std::string id;
  std::string name;
  std::string path;  // the folder on disk (project_folder)
};

// Dependency name → (project id, project name) pairs, sorted by id then name, unique.
using DependencyIndex = std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>>;

// At most this many readable entries of a project's node_modules/.bin are examined.
inline constexpr size_t kMaxBinLinks = 1000;

DependencyIndex build_dependency_index(const std::vector<ProjectDir>& projects);

// Sets each tool's used_by from the index by its exact package name (sorted by name then
// id); a tool without package or without users gets none, replacing an earlier value.
void attach_used_by(ToolMap& tools, const DependencyIndex& index);

// For each project in order, the (tool key, tool name) pairs of the tools whose package it
// uses, sorted and unique; projects without tools are left out.
std::vector<ProjectTools> build_project_tools(const ToolMap& tools, const std::vector<ProjectDir>& projects,
                                              const DependencyIndex& index);

}  // namespace zorvik
