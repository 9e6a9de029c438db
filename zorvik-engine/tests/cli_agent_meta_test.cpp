/*
 * Checks the agent metadata helpers: parsing repository addresses into a host and path, mapping
 * tool names and packages to known agents, and reading each agent slot's files under a home folder
 * for MCP server names and sign-in state. Tests write files into a temporary home and compare
 * read_agent_states, read_mcp_servers and agents_with_local_data against expected values,
 * including oversized, malformed, duplicated and unreadable input.
 */
#include "zorvik/cli/agent_meta.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"
#include "zorvik/cli/agent_files.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;
using R = std::optional<RepoAddress>;

TEST(ParseRepoAddress, Table) {
  const RepoAddress gh{GitHost::git_hub, "owner/name"};
  struct Case {
    const char* text;
    R expected;
  } cases[] = {
      {"git@github.com:owner/name.git", gh},
      {"https://github.com/owner/name", gh},
      {"https://github.com/owner/name/", gh},
      {"https://github.com/owner/name.git", gh},
      {"  http://www.github.com/owner/name.git.git//  ", gh},
      {"https://github.com/owner/name/tree/main/src", gh},
      {"https://github.com/owner/name/releases/tag/v1.0", gh},
      {"https://raw.githubusercontent.com/owner/name/main/install.sh", gh},
      {"https://raw.githubusercontent.com/owner/na.me/x", std::nullopt},
      {"https://example.com/owner/name/install.sh", std::nullopt},
      {"https://localhost/owner/name", std::nullopt},
      {"https://github.com/owner", std::nullopt},
      {"https://github.com/", std::nullopt},
      {"https://git.example.org/group/sub/name", RepoAddress{GitHost::git, "https://git.example.org/group/sub/name"}},
      {"https://cnb.cool/group/sub/name", RepoAddress{GitHost::cnb, "group/sub/name"}},
      {"https://api.cnb.cool/group/name", RepoAddress{GitHost::cnb, "group/name"}},
      {"git@gitlab.com:g/p", RepoAddress{GitHost::git, "https://gitlab.com/g/p"}},
      {"git@github.com/owner/name", std::nullopt},  // no colon
      {"ssh://github.com/owner/name", std::nullopt},
      {"git+https://github.com/owner/name", std::nullopt},
      {"github.com/owner/name", gh},
      {"not a repo", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(parse_repo_address(c.text), c.expected) << c.text;
}

// A given package decides: codex with "some-wrapper" is not known. The text check matches a
// repository path but not a capitalised name. agent_npm_package maps names and aliases only, so a
// package name passed in gives nullopt. amp has a repository URL only when its package is given.
TEST(KnownAgents, Lookups) {
  using P = std::optional<std::string>;
  EXPECT_TRUE(is_known_agent("claude", std::nullopt));
  EXPECT_FALSE(is_known_agent("gemini", std::nullopt));
  EXPECT_TRUE(is_known_agent("gemini", P("@google/gemini-cli")));
  EXPECT_FALSE(is_known_agent("codex", P("some-wrapper")));  // the package decides
  EXPECT_TRUE(is_known_agent("amp", P("@sourcegraph/amp")));
  EXPECT_TRUE(is_known_agent_text("github.com/block/goose"));
  EXPECT_FALSE(is_known_agent_text("Claude"));

  EXPECT_EQ(agent_npm_package("codex"), "@openai/codex");
  EXPECT_EQ(agent_npm_package("claude"), "@anthropic-ai/claude-code");
  EXPECT_EQ(agent_npm_package("claude-code"), "@anthropic-ai/claude-code");
  EXPECT_EQ(agent_npm_package("gemini-cli"), "@google/gemini-cli");
  EXPECT_EQ(agent_npm_package("@sourcegraph/amp"), std::nullopt);
  EXPECT_EQ(agent_npm_package("cursor-cli"), std::nullopt);
  EXPECT_EQ(agent_npm_package("vim"), std::nullopt);

  EXPECT_EQ(agent_repository_url("amp", P("@sourcegraph/amp")), "https://github.com/sourcegraph/amp");
  EXPECT_EQ(agent_repository_url("amp", std::nullopt), std::nullopt);
  EXPECT_EQ(agent_repository_url("kimi", std::nullopt), "https://github.com/MoonshotAI/kimi-code");
  EXPECT_EQ(agent_repository_url("claude", std::nullopt), std::nullopt);
}

class AgentFiles : public ::testing::Test {
 protected:
  fs::path home() const { return home_ / "home"; }
  void put(const std::string& rel, const std::string& text) { write_file(home() / rel, text); }
  TempHome home_;
};

TEST_F(AgentFiles, NothingThereIsUnknown) {
  for (auto slot : {AgentSlot::claude, AgentSlot::codex, AgentSlot::gemini}) {
    // With no files, both the server list and the login state are unknown, and no slot reports
    // local data.
    EXPECT_EQ(read_agent_states(slot, home()), (AgentState{slot, std::nullopt, std::nullopt}));
    EXPECT_FALSE(agent_has_local_data(home(), slot));
  }
}

TEST_F(AgentFiles, ClaudeAndGemini) {
  // Server names come back sorted (b, a gives a, b). Gemini settings without mcpServers give an
  // empty list and an unknown login.
  put(".claude/.credentials.json", "");  // any content, even empty, means signed in
  put(".claude.json", R"({"mcpServers": {"b": {}, "a": {}}})");
  put(".gemini/settings.json", R"({"theme": "x"})");
  EXPECT_EQ(read_agent_states(AgentSlot::claude, home()),
            (AgentState{AgentSlot::claude, std::vector<std::string>{"a", "b"}, true}));
  EXPECT_EQ(read_agent_states(AgentSlot::gemini, home()),
            (AgentState{AgentSlot::gemini, std::vector<std::string>{}, std::nullopt}));
  put(".gemini/settings.json", "not json");
  EXPECT_FALSE(read_agent_states(AgentSlot::gemini, home()).mcp_servers);
  // One key that is not valid UTF-8 makes the whole file unreadable, giving nullopt rather than a
  // shorter list.
  put(".gemini/settings.json", "{\"mcpServers\": {\"\xff\": {}}}");  // not UTF-8: unreadable
  EXPECT_FALSE(read_agent_states(AgentSlot::gemini, home()).mcp_servers);
}

// Settings files grow with use: a .claude.json past 16 MiB, a config.toml past 1 MiB, still
// give their servers.
TEST_F(AgentFiles, LargeSettingsFilesKeepTheirServers) {
  struct Case {
    AgentSlot slot;
    const char* file;
    std::string text;
    std::vector<std::string> servers;
  } cases[] = {
      {AgentSlot::claude, ".claude.json",
       R"({"projects": {"/p": {"history": []}},)" + std::string((16 << 20) + 1, ' ') +
           R"("mcpServers": {"beta": {"args": ["a"]}, "alpha": {}}})",
       {"alpha", "beta"}},
      {AgentSlot::codex, ".codex/config.toml",
       "[mcp_servers.alpha]\n# " + std::string((1 << 20) + 1, 'x') + "\n[mcp_servers.beta]\n", {"alpha", "beta"}},
  };
  for (const auto& c : cases) {
    put(c.file, c.text);
    EXPECT_EQ(read_agent_states(c.slot, home()).mcp_servers, c.servers) << c.file;
  }
}

// Duplicate server names collapse and any value type counts. For a repeated top-level mcpServers
// the last one wins, and its nested mcpServers is ignored. Only a top-level object is read, so an
// array root gives an empty list. Trailing text or a truncated document gives nullopt.
TEST_F(AgentFiles, McpServerShapes) {
  struct Case {
    const char* text;
    std::optional<std::vector<std::string>> servers;
  } cases[] = {
      {R"({"mcpServers": {"b": 1, "a": [], "b": null}})", std::vector<std::string>{"a", "b"}},
      {R"({"mcpServers": {"a": {}}, "mcpServers": []})", std::vector<std::string>{}},
      {R"({"mcpServers": {"old": {}}, "x": 1, "mcpServers": {"b": {"mcpServers": {}}, "a": {}}})",
       std::vector<std::string>{"a", "b"}},
      {R"({"x": {"mcpServers": {"a": {}}}})", std::vector<std::string>{}},
      {R"([{"mcpServers": {"a": {}}}])", std::vector<std::string>{}},
      {R"({"mcpServers": {}})", std::vector<std::string>{}},
      {R"({"mcpServers": {"a": {}}} x)", std::nullopt},
      {R"({"mcpServers": {"a": {})", std::nullopt},
  };
  for (const auto& c : cases) {
    put(".claude.json", c.text);
    EXPECT_EQ(read_mcp_servers(home() / ".claude.json"), c.servers) << c.text;
  }
}

TEST_F(AgentFiles, CodexAuthShapes) {
  struct Case {
    const char* auth;
    std::optional<bool> login;
  } cases[] = {{"{}", false}, {R"({"k": 1})", true}, {"[1]", false}, {"null", false}, {"{oops", std::nullopt}};
  for (auto& c : cases) {
    put(".codex/auth.json", c.auth);
    EXPECT_EQ(read_agent_states(AgentSlot::codex, home()).login_state, c.login) << c.auth;
  }
}

TEST_F(AgentFiles, CodexTomlServers) {
  // Names come from [mcp_servers.X] headers in file order, with duplicates and quotes kept. Spaces
  // inside brackets, trailing comments and CRLF are accepted. Subtables such as github.env,
  // commented headers, an empty name and other tables are skipped.
  put(".codex/config.toml",
      "model = \"x\"\n[mcp_servers.github]\ncommand = \"gh\"\n[mcp_servers.github.env]\nTOKEN = \"t\"\r\n"
      "  [ mcp_servers.fs ] # local\n# [mcp_servers.commented]\n[mcp_servers.\"quoted\"]\n[mcp_servers.github]\n"
      "[mcp_servers.]\n[other]\n");
  EXPECT_EQ(read_agent_states(AgentSlot::codex, home()).mcp_servers,
            (std::vector<std::string>{"github", "fs", "\"quoted\"", "github"}));
  put(".codex/config.toml", "model = 1\n");
  EXPECT_EQ(read_agent_states(AgentSlot::codex, home()).mcp_servers, std::vector<std::string>{});
}

TEST_F(AgentFiles, UnreadableFilesGiveAbsent) {
  // A folder in place of the file cannot be read for servers, but it still counts as local data.
  fs::create_directories(home() / ".claude.json");  // a folder cannot be read as a file
  EXPECT_FALSE(read_agent_states(AgentSlot::claude, home()).mcp_servers);
  EXPECT_TRUE(agent_has_local_data(home(), AgentSlot::claude));  // it still exists
}

// Catalog tools map to slots by name or package, and claude and claude-code share a slot. A slot
// is reported only if its files exist and no scanned tool still provides that agent. The claude
// entry found by package in scanned removes claude, and an empty home path gives nothing.
TEST_F(AgentFiles, AgentsWhoseProgramVanished) {
  auto tool = [](std::string name, std::optional<std::string> package = {}) {
    return CliTool{.key = name, .name = name, .package = std::move(package)};
  };
  ToolMap catalog{{"a", tool("claude")}, {"b", tool("codex", "@openai/codex")}, {"c", tool("claude-code")},
                  {"d", tool("vim")}};
  put(".claude.json", "{}");
  put(".codex/auth.json", "{}");
  EXPECT_EQ(agents_with_local_data(catalog, {}, home()), (std::vector<AgentSlot>{AgentSlot::claude, AgentSlot::codex}));
  ToolMap scanned{{"npm:@anthropic-ai/claude-code:claude", tool("claude", "@anthropic-ai/claude-code")}};
  EXPECT_EQ(agents_with_local_data(catalog, scanned, home()), (std::vector<AgentSlot>{AgentSlot::codex}));
  fs::remove(home() / ".codex/auth.json");
  EXPECT_TRUE(agents_with_local_data(catalog, scanned, home()).empty());
  EXPECT_TRUE(agents_with_local_data(catalog, {}, "").empty());
  // read_agent_states_task keeps the order of the slots it is given.
  EXPECT_EQ(read_agent_states_task({AgentSlot::gemini, AgentSlot::claude}, home()).at(1).slot, AgentSlot::claude);
}

}  // namespace
}  // namespace zorvik
