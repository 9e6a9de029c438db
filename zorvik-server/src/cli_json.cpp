/*
 * Builds the JSON forms of the CLI catalog snapshot that the local API sends. Optional row fields
 * are left out when absent, except status, which is written as null. Objects are nlohmann::json,
 * so their keys come out sorted by bytes. A version source is a bare word, or for a git repository
 * an object keyed by that word and holding host and repo.
 */
#include "zorvik/api/cli_json.hpp"

namespace zorvik::api {
namespace {

template <class T>
void put(nlohmann::json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

}  // namespace

nlohmann::json version_source_json(const VersionSource& source) {
  if (source.kind != VersionSource::Kind::git_repo) return std::string(to_word(source.kind));
  nlohmann::json repo = {{"host", std::string(to_word(source.host))}, {"repo", source.repo}};
  return {{std::string(to_word(source.kind)), std::move(repo)}};
}

nlohmann::json attribution_json(const Attribution& attribution) { return nlohmann::json(to_json(attribution)); }

nlohmann::json tool_row_json(const ToolRow& row) {
  nlohmann::json j = nlohmann::json::object();
  put(j, "check_cmd", row.check_cmd);
  j["checkable"] = row.checkable;
  if (row.kind) j["kind"] = std::string(to_word(*row.kind));
  put(j, "note", row.note);
  j["pinned"] = row.pinned;
  put(j, "repo_url", row.repo_url);
  put(j, "source_ident", row.source_ident);
  j["status"] = row.status ? nlohmann::json(std::string(to_word(*row.status))) : nlohmann::json(nullptr);
  j["tool"] = nlohmann::json(to_json(row.tool));  // re-sorted by key
  put(j, "update_cmd", row.update_cmd);
  if (row.version_source) j["version_source"] = version_source_json(*row.version_source);
  return j;
}

nlohmann::json project_tools_json(const std::vector<ProjectTools>& lists) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& p : lists) {
    nlohmann::json tools = nlohmann::json::array();
    // Each tool of a project is a two-element array [key, name] rather than an object.
    for (const auto& [key, name] : p.tools) tools.push_back(nlohmann::json::array({key, name}));
    out.push_back({{"project_id", p.project_id}, {"project_name", p.project_name}, {"tools", std::move(tools)}});
  }
  return out;
}

nlohmann::json cli_snapshot_json(const CliSnapshot& snapshot) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : snapshot.tools) rows.push_back(tool_row_json(row));
  nlohmann::json running = nlohmann::json::object();
  // running_actions maps each tool key to the word for the kind of action running on it.
  for (const auto& [key, kind] : snapshot.running_actions) running[key] = std::string(to_word(kind));
  return {{"project_tools", project_tools_json(snapshot.project_tools)},
          {"running_actions", std::move(running)},
          {"scanning", snapshot.scanning},
          {"seq", snapshot.seq},
          {"tools", std::move(rows)}};
}

}  // namespace zorvik::api
