#pragma once
// The MCP tools of zorvik-mcp as rows of a table: name, description, parameter record (none
// for the two tools without parameters) and the operation. An operation blocks its thread
// while it calls the local API, never throws, and folds every failure into its text.

#include <string>
#include <vector>

#include "api_client.hpp"
#include "params.hpp"

namespace zorvik_mcp {

struct ToolSpec {
  const char* name;
  const char* description;
  const RecordSpec* record;  // nullptr: the tool takes no parameters and reads no argument
  std::string (*run)(ApiClient& api, const Params& params);
};

// The nine project tools: list, status, start, stop, restart, logs, url, create, update.
std::vector<ToolSpec> project_tools();

// The two tool-inventory tools: cli_list, cli_report_install.
std::vector<ToolSpec> inventory_tools();

}  // namespace zorvik_mcp
