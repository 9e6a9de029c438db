#pragma once
// McpServer: the three answers of zorvik-mcp that are its own: the server information of the
// initialize handshake, the list of the eleven tools, and the call of one tool. Everything
// else of the protocol is the stdio service's (stdio_service.hpp). Built once at start and
// read-only afterwards: any thread may call it; a tool call blocks its thread while the tool
// talks to the local API (bounded by the API client's time-out).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_client.hpp"
#include "tools.hpp"

namespace zorvik_mcp {

inline constexpr const char* kServerName = "zorvik";
inline constexpr const char* kServerVersion = "0.9.5";
inline constexpr const char* kLatestProtocolRevision = "2026-07-28";

class McpServer {
 public:
  explicit McpServer(std::shared_ptr<ApiClient> api) : api_(std::move(api)) {}

  // The initialize result for the revision the client asks for (`params.protocolVersion`):
  // a known revision is answered as asked, any other with the latest one.
  nlohmann::json initialize_result(const nlohmann::json& params) const;

  // {"tools":[...]}: the eleven tool descriptions sorted by name (byte order).
  nlohmann::json list_tools() const;

  // The tool named `name` (byte for byte), or nothing when there is none.
  std::optional<ToolSpec> find_tool(const std::string& name) const;

  // Runs the tool on `arguments` (absent or null: an empty object) and gives the tool
  // result {content: [one text item], isError}. isError is true only when the arguments do
  // not decode into the tool's record.
  nlohmann::json call_tool(const ToolSpec& tool, const nlohmann::json& arguments) const;

 private:
  std::shared_ptr<ApiClient> api_;
};

// All tools, in table order (project tools, then inventory tools).
std::vector<ToolSpec> tool_router();

// The input schema of a tool, built once per record and then shared.
const nlohmann::json& tool_input_schema(const ToolSpec& tool);

}  // namespace zorvik_mcp
