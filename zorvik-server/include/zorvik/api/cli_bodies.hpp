#pragma once
// The request bodies of the tool routes, read from an already parsed JSON value
// (request_body.hpp's read_json_body). A record comes as an object (by name; unknown
// members ignored, a repeated member refused) or as an array (by position). Errors are the
// reader's texts ("missing field `name`", "duplicate field `keys`", "invalid type: …").
// Pure.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorvik/result.hpp"

namespace zorvik::api {

// POST /api/cli/check-updates: "keys", absent or null for every tool.
struct CliCheckBody {
  std::optional<std::vector<std::string>> keys;
};
Result<CliCheckBody, std::string> cli_check_body_from_json(const nlohmann::json& j);

// POST /api/cli/installations, members in this order; null counts as absent for all but
// "name".
struct CliInstallReport {
  std::string name;
  std::optional<std::string> package;
  std::optional<std::string> version;
  std::optional<std::string> source;
  std::optional<std::string> agent;
};
Result<CliInstallReport, std::string> cli_install_report_from_json(const nlohmann::json& j);

}  // namespace zorvik::api
