// The protocol surface of the real zorvik-mcp program, run as a child process against a
// stand-in local API on 127.0.0.1.
#include <gtest/gtest.h>

#include "api_client.hpp"
#include "mcp_child.hpp"
#include "stand_in_api.hpp"
#include "test_env.hpp"

namespace zorvik_mcp {
namespace {

using nlohmann::json;
using testing::Env;
using testing::failure_text;
using testing::McpChild;
using testing::RecordedRequest;
using testing::StandInApi;
using testing::StandInReply;
using zorvik::testing::TempHome;

class McpProgramTest : public ::testing::Test {
 protected:
  Env env(std::optional<std::string> token = "tok") {
    Env e = {{"HOME", (home / "home").string()},
             {"XDG_DATA_HOME", (home / "home/.local/share").string()},
             {"ZORVIK_API_PORT", std::to_string(api.port())}};
    if (token) e["ZORVIK_API_TOKEN"] = *token;
    return e;
  }

  TempHome home;
  StandInApi api;
};

TEST_F(McpProgramTest, InitializeAnswersEachKnownRevisionAndTheLatestOtherwise) {
  // Each listed revision is echoed; one the program does not know is answered with the newest in
  // this table.
  const std::pair<std::string, std::string> cases[] = {
      {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
      {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2026-07-28"}, {"1999-01-01", "2026-07-28"},
  };
  for (const auto& [asked, answered] : cases) {
    McpChild child(env());
    json reply = child.initialize(asked);
    EXPECT_EQ(reply["id"], 0);
    const json& r = reply["result"];
    EXPECT_EQ(r["protocolVersion"], answered) << asked;
    EXPECT_EQ(r["capabilities"], json::parse(R"({"tools":{}})"));
    EXPECT_EQ(r["serverInfo"], json::parse(R"({"name":"zorvik","version":"0.9.5"})"));
    // Exactly four result members: protocolVersion, capabilities, serverInfo and instructions, the
    // last fixed at 422 bytes with a fixed opening.
    EXPECT_EQ(r.size(), 4u);
    const std::string instructions = r["instructions"];
    EXPECT_EQ(instructions.size(), 422u);
    EXPECT_EQ(instructions.rfind("Zorvik manages the user's local dev services", 0), 0u);
    // wait_exit closes standard input, so the end of input alone ends the program with status 0.
    EXPECT_EQ(child.wait_exit(), 0);
    EXPECT_EQ(child.stderr_text(), "");
  }
}

TEST_F(McpProgramTest, ToolsListBytes) {
  McpChild child(env());
  child.initialize();
  child.send_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  auto line = child.read_line();
  ASSERT_TRUE(line);
  std::string golden = zorvik::testing::read_file(std::string(ZORVIK_MCP_GOLDEN) + "/tools_list.jsonl");
  // The tools/list line is compared byte for byte, newline included, with the golden file.
  EXPECT_EQ(*line + "\n", golden);
  json tools = json::parse(*line)["result"]["tools"];
  EXPECT_EQ(tools.size(), 11u);
  // The tool at index 3 takes no parameters: its schema has empty properties.
  EXPECT_EQ(tools[3]["inputSchema"], json::parse(R"({"properties":{},"type":"object"})"));
  EXPECT_EQ(child.wait_exit(), 0);
}

TEST_F(McpProgramTest, ProtocolErrorsNotificationsAndOtherRequestKinds) {
  McpChild child(env());
  child.initialize();
  // Notifications and replies get no answer: the next line is the answer to the ping.
  child.send_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":9}})");
  child.send_line(R"({"jsonrpc":"2.0","method":"notifications/whatever"})");
  child.send_line(R"({"jsonrpc":"2.0","id":"c1","result":{}})");
  child.send_line(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  // The first line written after the two notifications and the reply is the ping's answer, which
  // shows none of those three was answered.
  EXPECT_EQ(*child.read_line(), R"({"id":"p","jsonrpc":"2.0","result":{}})");

  // Tool names match exactly, so ZORVIK_LIST is not found (-32602); unknown methods get -32601
  // with the method as message; the two listing kinds get empty lists; unparseable input gets
  // -32700 with a null id.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zorvik_delete"}})",
       R"({"error":{"code":-32602,"message":"tool not found"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"ZORVIK_LIST","arguments":{}}})",
       R"({"error":{"code":-32602,"message":"tool not found"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"no/such/method"})",
       R"({"error":{"code":-32601,"message":"no/such/method"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"resources/read","params":{"uri":"x"}})",
       R"({"error":{"code":-32601,"message":"resources/read"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"prompts/list"})", R"({"id":6,"jsonrpc":"2.0","result":{"prompts":[]}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"resources/templates/list"})",
       R"({"id":7,"jsonrpc":"2.0","result":{"resourceTemplates":[]}})"},
      {"{not json", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
  };
  for (const auto& [request, answer] : cases) {
    child.send_line(request);
    EXPECT_EQ(child.read_line(), answer) << request;
  }
  // None of these reached the local API.
  EXPECT_TRUE(api.requests().empty());
  EXPECT_EQ(child.wait_exit(), 0);
  EXPECT_EQ(child.stderr_text(), "");
}

// A document nested 100,000 deep (a 200 KB line) is a parse error, never a stack overflow:
// as a request, inside a notification, and in a reply of the local API.
TEST_F(McpProgramTest, DeepNestingIsAParseError) {
  const size_t depth = 100000;
  // 100,000 brackets each way give a line of 200,000 bytes.
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  api.set_handler([&](const RecordedRequest&) { return StandInReply::ok(deep); });
  McpChild child(env());
  child.initialize();
  const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  const std::string lines[] = {
      deep,
      R"({"jsonrpc":"2.0","method":"notifications/x","params":)" + deep + "}",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zorvik_list","arguments":{"a":)" + deep + "}}}",
      R"({"jsonrpc":"2.0","id":1,"method":"ping","x":")" + std::string(depth, '[') + R"("})",  // inside a string: fine
  };
  for (const auto& line : lines) child.send_line(line);
  // The first three lines are parse errors, the notification included, though a valid notification
  // gets no answer; the fourth holds the brackets in a string and is an ordinary ping.
  EXPECT_EQ(child.read_line(), parse_error);
  EXPECT_EQ(child.read_line(), parse_error);
  EXPECT_EQ(child.read_line(), parse_error);
  EXPECT_EQ(child.read_line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(child.call_text("zorvik_list"), failure_text(kParseFailureText));
  EXPECT_EQ(child.wait_exit(), 0);
  EXPECT_EQ(child.stderr_text(), "");
}

TEST_F(McpProgramTest, ArgumentsThatDoNotDecodeAreToolErrors) {
  McpChild child(env());
  child.initialize();
  const std::string prefix = "failed to deserialize parameters: ";
  struct Case {
    std::string tool;
    json arguments;
    std::string text;  // exact, or a prefix when it ends with ": "
  };
  // Absent arguments read like an empty object (missing field `id`); a wrong id type, a negative,
  // fractional, 2^32 or string count, a non-string env value or tag, and an array in place of an
  // object all fail decoding.
  const Case cases[] = {
      {"zorvik_status", nullptr, prefix + "missing field `id`"},
      {"zorvik_status", json::object(), prefix + "missing field `id`"},
      {"zorvik_status", {{"id", nullptr}}, prefix},
      {"zorvik_status", {{"id", 5}}, prefix},
      {"zorvik_logs", {{"id", "web"}, {"n", -1}}, prefix},
      {"zorvik_logs", {{"id", "web"}, {"n", 2.5}}, prefix},
      {"zorvik_logs", {{"id", "web"}, {"n", 4294967296ULL}}, prefix},
      {"zorvik_logs", {{"id", "web"}, {"n", "200"}}, prefix},
      {"zorvik_create", {{"name", "n"}, {"path", "/p"}}, prefix + "missing field `command`"},
      {"zorvik_create", {{"name", "n"}, {"path", "/p"}, {"command", "c"}, {"env", {{"A", 1}}}}, prefix},
      {"zorvik_create", {{"name", "n"}, {"path", "/p"}, {"command", "c"}, {"tags", {"a", 2}}}, prefix},
      {"zorvik_cli_report_install", {{"version", "1"}}, prefix + "missing field `name`"},
      {"zorvik_update", json::array({"web"}), prefix},
  };
  for (const auto& c : cases) {
    // A null case sends no arguments member at all.
    std::string text = c.arguments.is_null() ? child.call_text(c.tool, std::nullopt, true)
                                             : child.call_text(c.tool, c.arguments, true);
    if (c.text == prefix)
      EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    else
      EXPECT_EQ(text, c.text);
  }
  // Arguments that fail decoding never reach the local API.
  EXPECT_TRUE(api.requests().empty());
  EXPECT_EQ(child.wait_exit(), 0);
}

TEST_F(McpProgramTest, HandshakeFailuresEndWithStatusOne) {
  {
    McpChild child(env());
    // With no input at all the handshake fails: status 1 and a message beginning "Error: " on
    // standard error.
    EXPECT_EQ(child.wait_exit(), 1);
    EXPECT_EQ(child.stderr_text().rfind("Error: ", 0), 0u);
  }
  {
    McpChild child(env());
    // A first message other than initialize fails the same way.
    child.send_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    EXPECT_EQ(child.wait_exit(), 1);
    EXPECT_EQ(child.stderr_text().rfind("Error: ", 0), 0u);
  }
}

TEST_F(McpProgramTest, ClosedOutputEndsTheServiceNormally) {
  McpChild child(env());
  child.initialize();
  child.close_output();
  child.send_line(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  // Standard input stays open: the failed write alone must end the program.
  EXPECT_EQ(child.wait_exit(/*close_stdin=*/false), 0);
  EXPECT_EQ(child.stderr_text(), "");
}

// A hanging call takes the full time-out; meanwhile other requests are answered at once.
TEST_F(McpProgramTest, SlowCallTimesOutWithoutHoldingOtherAnswers) {
  api.set_handler([](const RecordedRequest&) {
    StandInReply reply;
    reply.hang = true;
    return reply;
  });
  McpChild child(env());
  child.initialize();
  child.send_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zorvik_start","arguments":{"id":"web"}}})");
  child.send_line(R"({"jsonrpc":"2.0","id":2,"method":"nope"})");
  // The hanging zorvik_start call sits on a worker, so ids 2 and 3 are answered before it; its
  // answer arrives last.
  EXPECT_EQ(child.read_line(), R"({"error":{"code":-32601,"message":"nope"},"id":2,"jsonrpc":"2.0"})");
  child.send_line(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(child.read_line(), R"({"id":3,"jsonrpc":"2.0","result":{}})");
  json reply = child.read_message();
  EXPECT_EQ(reply["id"], 1);
  EXPECT_EQ(reply["result"]["content"][0]["text"], failure_text(kTimedOutText));
  // A time-out of the local API is an ordinary result with isError false, its failure folded into
  // the text.
  EXPECT_EQ(reply["result"]["isError"], false);
  EXPECT_EQ(child.wait_exit(), 0);
}

TEST_F(McpProgramTest, EveryToolAnswersTheUnreachableTextWhenNothingListens) {
  std::uint16_t closed_port;
  {
    StandInApi gone;
    closed_port = gone.port();
  }
  // Both a port where nothing listens and port 0 give the unreachable text for every tool.
  for (std::string port : {std::to_string(closed_port), std::string("0")}) {
    Env e = env();
    e["ZORVIK_API_PORT"] = port;
    McpChild child(e);
    child.initialize();
    const std::pair<std::string, json> calls[] = {
        {"zorvik_list", json::object()},
        {"zorvik_status", {{"id", "web"}}},
        {"zorvik_start", {{"id", "web"}}},
        {"zorvik_stop", {{"id", "web"}}},
        {"zorvik_restart", {{"id", "web"}}},
        {"zorvik_logs", {{"id", "web"}}},
        {"zorvik_url", {{"id", "web"}}},
        {"zorvik_create", {{"name", "n"}, {"path", "/p"}, {"command", "c"}}},
        {"zorvik_update", {{"id", "web"}}},
        {"zorvik_cli_list", json::object()},
        {"zorvik_cli_report_install", {{"name", "gh"}}},
    };
    // Each call carries valid arguments, so the failure comes from connecting, not from decoding.
    for (const auto& [tool, args] : calls) EXPECT_EQ(child.call_text(tool, args), failure_text(kUnreachableText)) << tool;
    EXPECT_EQ(child.wait_exit(), 0);
  }
}

TEST_F(McpProgramTest, TokenComesFromTheEnvironmentOrTheDataFolders) {
  const auto data = home / "home/.local/share";
  zorvik::testing::write_file(data / "dev.zorvik.app/agent-token", "  \n");
  zorvik::testing::write_file(data / "com.zorvik.app/agent-token", "\n\nlegacy-token\n\n");
  auto token_seen = [&](const Env& e) {
    McpChild child(e);
    child.initialize();
    child.call_text("zorvik_list");
    child.wait_exit();
    auto reqs = api.requests();
    return reqs.empty() ? std::string("(nothing sent)") : *reqs.back().header("x-zorvik-token");
  };
  // Without the variable, the current folder's file holds only white space and is skipped, so the
  // trimmed legacy token is used.
  EXPECT_EQ(token_seen(env(std::nullopt)), "legacy-token");
  // A set but empty variable wins over the files and is sent empty.
  EXPECT_EQ(token_seen(env("")), "");
  zorvik::testing::write_file(data / "dev.zorvik.app/agent-token", "current-token\n");
  // Once the current file has content, it comes first.
  EXPECT_EQ(token_seen(env(std::nullopt)), "current-token");
  Env plus_port = env("t");
  plus_port["ZORVIK_API_PORT"] = "+0" + std::to_string(api.port());
  EXPECT_EQ(token_seen(plus_port), "t");

  // A token with a line feed cannot be sent: the call fails as unreachable, nothing is sent.
  size_t before = api.requests().size();
  McpChild child(env("tok\n"));
  child.initialize();
  EXPECT_EQ(child.call_text("zorvik_list"), failure_text(kUnreachableText));
  EXPECT_EQ(api.requests().size(), before);
  EXPECT_EQ(child.wait_exit(), 0);
}

}  // namespace
}  // namespace zorvik_mcp
