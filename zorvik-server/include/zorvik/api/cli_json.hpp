#pragma once
// The JSON form of the tool inventory on the local API (GET /api/cli): the CliSnapshot with
// every object's keys in byte order. Rows always carry "checkable", "pinned", "status"
// (null without one) and "tool"; their other members are left out when absent. The tool
// and attribution objects are the catalog records' own form (records.hpp). Pure.

#include <nlohmann/json.hpp>

#include "zorvik/cli/snapshot.hpp"

namespace zorvik::api {

nlohmann::json cli_snapshot_json(const CliSnapshot& snapshot);
nlohmann::json tool_row_json(const ToolRow& row);
// "NpmRegistry", ... or {"GitRepo":{"host":…,"repo":…}}.
nlohmann::json version_source_json(const VersionSource& source);
nlohmann::json project_tools_json(const std::vector<ProjectTools>& lists);
nlohmann::json attribution_json(const Attribution& attribution);

}  // namespace zorvik::api
