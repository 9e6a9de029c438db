#pragma once
// The project model: a project's definition, the stacks detected in its folder, its restart
// policy, the runtime facts saved for adoption, and the content of projects.json.
//
// These types cross every boundary as one JSON form: the projects file, the desktop app's
// commands, the local API and zorvik-mcp all read a project with project_from_json and
// write it with project_to_json. Writers put the keys in the order of the fields below
// (ordered_json); the local API re-sorts them in byte order when it writes.
//
// Readers never throw: they return the reader's message ("missing field `name`",
// "duplicate field `id`", "invalid type: integer `5`, expected a string", ...).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorvik/result.hpp"

namespace zorvik {

enum class RestartPolicy { always, on_failure, never };
std::string_view to_string(RestartPolicy p);

struct StackInfo {
  std::string name;
  std::optional<std::string> version;
  friend bool operator==(const StackInfo&, const StackInfo&) = default;
};

struct ProjectConfig {
  std::string id;                           // "" when read without one
  std::string name;                         // required
  std::optional<std::string> note;
  std::string path;                         // the project's folder as typed (see project_folder); required
  std::string command;                      // shell command line; required
  std::map<std::string, std::string> env;   // sorted by name (byte order)
  std::optional<std::string> url;
  bool url_auto = false;                    // url was learned and may be replaced
  bool no_ui = false;                       // no web page; no URL is learned
  RestartPolicy restart = RestartPolicy::never;
  std::vector<std::string> tags;
  std::vector<StackInfo> stacks;
  friend bool operator==(const ProjectConfig&, const ProjectConfig&) = default;
};

struct RuntimeHint {
  uint32_t pgid = 0;
  uint64_t started_at_ms = 0;
  friend bool operator==(const RuntimeHint&, const RuntimeHint&) = default;
};

struct PersistedStore {
  uint32_t version = 1;
  std::vector<ProjectConfig> projects;
  std::map<std::string, RuntimeHint> runtime;
};

// Reading. A record is an object, or an array read by position.
Result<ProjectConfig, std::string> project_from_json(const nlohmann::json& j);
Result<StackInfo, std::string> stack_from_json(const nlohmann::json& j);
Result<PersistedStore, std::string> store_from_json(const nlohmann::json& j);
// Parses the text of projects.json; anything but white space after the document fails.
Result<PersistedStore, std::string> parse_store(std::string_view text);
// Parses one project from a JSON text (for boundaries that take a body).
Result<ProjectConfig, std::string> parse_project(std::string_view text);

// Writing, keys in field order; optional and default members left out as the file format says.
nlohmann::ordered_json project_to_json(const ProjectConfig& p);
nlohmann::ordered_json stack_to_json(const StackInfo& s);
nlohmann::ordered_json store_to_json(const PersistedStore& s);
// The text of projects.json: two-space indentation, no final line break.
std::string dump_store(const PersistedStore& s);

}  // namespace zorvik
