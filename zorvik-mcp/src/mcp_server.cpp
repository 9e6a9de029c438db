/*
 * Answers the server's own protocol calls: the handshake information, the tool list and a tool
 * call. tool_router joins the project and inventory tables anew on every call; list_tools sorts
 * that result and find_tool searches it. Input schemas come from a process-wide cache keyed by
 * record address, and call_tool decodes the arguments against the tool's record before running the
 * tool on the shared API client.
 */
#include "mcp_server.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <shared_mutex>

namespace zorvik_mcp {
namespace {

using nlohmann::json;

// A client asking for any revision outside this list is answered with kLatestProtocolRevision.
constexpr std::array<const char*, 5> kKnownRevisions = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25",
                                                        "2026-07-28"};

constexpr const char* kInstructions =
    "Zorvik manages the user's local dev services and CLI tool inventory. Projects: call zorvik_list first to get "
    "project ids; updates only need the changed fields. CLI tools: call zorvik_cli_list before installing anything "
    "new to avoid duplicates, and call zorvik_cli_report_install after installing so the user can see who did it. "
    "If every tool reports a connection failure, ask the user to open the Zorvik desktop app first.";

// Every tool result is a content array holding one text item.
json text_result(std::string text, bool is_error) {
  return {{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", is_error}};
}

}  // namespace

std::vector<ToolSpec> tool_router() {
  std::vector<ToolSpec> tools = project_tools();
  for (auto& t : inventory_tools()) tools.push_back(t);
  return tools;
}

const json& tool_input_schema(const ToolSpec& tool) {
  // Tools without a record, such as zorvik_cli_list, all share the empty-object schema.
  if (!tool.record) return empty_object_schema();
  // Schemas are made once per record; readers share the lock, the first maker takes it alone.
  static std::shared_mutex mutex;
  static std::map<const RecordSpec*, json> cache;
  {
    std::shared_lock lock(mutex);
    // References into a std::map stay valid through later inserts, so callers may keep the
    // returned reference.
    if (auto it = cache.find(tool.record); it != cache.end()) return it->second;
  }
  // Built outside the lock: two threads may both build a schema for the same record, emplace keeps
  // the first one and both return that entry.
  json schema = record_schema(*tool.record);
  std::unique_lock lock(mutex);
  return cache.emplace(tool.record, std::move(schema)).first->second;
}

json McpServer::initialize_result(const json& params) const {
  std::string revision = kLatestProtocolRevision;
  if (params.is_object()) {
    auto asked = params.find("protocolVersion");
    // A non-string or unknown value, such as "2023-01-01", keeps the latest revision.
    if (asked != params.end() && asked->is_string() &&
        std::find(kKnownRevisions.begin(), kKnownRevisions.end(), asked->get<std::string>()) != kKnownRevisions.end())
      revision = asked->get<std::string>();
  }
  return {{"protocolVersion", revision},
          {"capabilities", {{"tools", json::object()}}},
          {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}},
          {"instructions", kInstructions}};
}

json McpServer::list_tools() const {
  std::vector<ToolSpec> tools = tool_router();
  std::sort(tools.begin(), tools.end(),
            [](const ToolSpec& a, const ToolSpec& b) { return std::string_view(a.name) < std::string_view(b.name); });
  json list = json::array();
  for (const auto& t : tools)
    list.push_back({{"name", t.name}, {"description", t.description}, {"inputSchema", tool_input_schema(t)}});
  return {{"tools", std::move(list)}};
}

std::optional<ToolSpec> McpServer::find_tool(const std::string& name) const {
  // Linear search over a freshly built table; the first exact byte match wins.
  for (const auto& t : tool_router())
    if (name == t.name) return t;
  return std::nullopt;
}

json McpServer::call_tool(const ToolSpec& tool, const json& arguments) const {
  Params params;
  if (tool.record) {
    std::string error;
    // When decoding fails, the decoder's text becomes an isError result; tools without a record
    // get empty Params and their arguments are not read.
    if (!decode_params(*tool.record, arguments, params, error))
      return text_result("failed to deserialize parameters: " + error, true);
  }
  // Tool output, even an API failure rendered as JSON, is reported with isError false.
  return text_result(tool.run(*api_, params), false);
}

}  // namespace zorvik_mcp
