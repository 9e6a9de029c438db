// The MCP program's inventory tools end to end: the real zorvik-mcp child speaking to a real
// local API server over a real engine.
#include "api_server_fixture.hpp"
#include "mcp_child.hpp"
#include "zorvik/api/cli_json.hpp"
#include "zorvik/cli/snapshot.hpp"

namespace zorvik::testing {
namespace {

using McpInventory = ApiServer;

// A real zorvik-mcp child reaches the fixture's API server with the fixture's port and token.
TEST_F(McpInventory, ListsToolsAndReportsInstalls) {
  CliTool gh;
  gh.key = "brew:gh:gh";
  gh.name = "gh";
  gh.path = "/opt/homebrew/bin/gh";
  gh.source = ToolSource::homebrew;
  gh.package = "gh";
  gh.version = "2.97.0";
  // The tool is inserted before the child starts, so the first list already holds it.
  engine_->cli().tools.with([&](ToolMap& m) { tools_insert(m, gh.key, gh); });

  zorvik_mcp::testing::McpChild child({{"HOME", (home_ / "home").string()},
                                       {"ZORVIK_API_PORT", std::to_string(port_)},
                                       {"ZORVIK_API_TOKEN", kToken}});
  child.initialize();
  auto listed = nlohmann::json::parse(child.call_text("zorvik_cli_list"));
  // The list tool's text must equal the JSON the API builds from a snapshot of the engine.
  EXPECT_EQ(listed, api::cli_snapshot_json(cli_snapshot(engine_->cli())));

  auto reported = nlohmann::json::parse(
      child.call_text("zorvik_cli_report_install", nlohmann::json{{"name", "rg"}, {"package", "ripgrep"}, {"version", "14.1.1"}}));
  EXPECT_EQ(reported["recorded"], true);
  EXPECT_EQ(reported["attribution"]["agent"], "MCP");
  EXPECT_EQ(reported["attribution"]["kind"], "agent");
  // A reported install shows up in the engine as a placeholder keyed pending:name:package.
  auto placeholder = engine_->cli().tools.with([](ToolMap& m) { return m.count("pending:rg:ripgrep"); });
  EXPECT_EQ(placeholder, 1u);

  auto again = nlohmann::json::parse(child.call_text("zorvik_cli_list"));
  EXPECT_EQ(again["tools"].size(), 2u);
  // After the one report, the list holds two tools and its seq has risen to 1.
  EXPECT_EQ(again["seq"], 1);
  // The child must exit with status 0 once its calls are done.
  EXPECT_EQ(child.wait_exit(), 0);
}

}  // namespace
}  // namespace zorvik::testing
