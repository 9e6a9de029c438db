// Each tool's requests (method, target, headers, body) and rendered reply, through the real
// program against a stand-in local API that answers like the desktop program.
#include <gtest/gtest.h>

#include "api_client.hpp"
#include "mcp_child.hpp"
#include "stand_in_api.hpp"
#include "test_env.hpp"

namespace zorvik_mcp {
namespace {

using nlohmann::json;
using testing::failure_text;
using testing::McpChild;
using testing::RecordedRequest;
using testing::StandInApi;
using testing::StandInReply;
using zorvik::testing::TempHome;

// Keys are already in byte order, so a dump of the parsed value equals this text, and it serves
// both as the list and view reply and as the expected PUT body.
constexpr const char* kWebConfig =
    R"({"command":"npm run dev","env":{"A":"1","B":"2"},"id":"web","name":"Web","note":"n","path":"/p","restart":"never","tags":["t"],"url":"http://localhost:5173/","url_auto":true})";

// Answers like the desktop program for the projects "web" (with url), "bare" (no url),
// "nullurl" (url null), "busy" (refuses to start); anything else is not found.
StandInReply desktop(const RecordedRequest& r) {
  // Wraps a config in the config-plus-state object that a single-project GET returns.
  auto view = [](const std::string& config) {
    return StandInReply::ok(R"({"config":)" + config + R"(,"state":{"seq":3,"status":"stopped"}})");
  };
  const std::string& t = r.target;
  if (t == "/api/projects" && r.method == "GET") return StandInReply::ok("[" + std::string(kWebConfig) + "]");
  if (t == "/api/projects" && r.method == "POST") return StandInReply::ok(R"({"id":"0123456789abcdef"})");
  if (t == "/api/projects/web" && r.method == "GET") return view(kWebConfig);
  if (t == "/api/projects/bare" && r.method == "GET") return view(R"({"id":"bare","name":"Bare"})");
  if (t == "/api/projects/nullurl" && r.method == "GET") return view(R"({"id":"nullurl","url":null})");
  // Any PUT under /api/projects/ succeeds, whatever the id.
  if (r.method == "PUT" && t.rfind("/api/projects/", 0) == 0) return StandInReply::ok(R"({"updated":true})");
  // Checked before the web prefix below, so starting "busy" gets 409 with the API's own message.
  if (t == "/api/projects/busy/start")
    return StandInReply::json(R"({"ok":false,"error":{"code":"conflict","message":"service is already running"}})", 409);
  // start, stop and restart of web all get the same status, which is why those cases all expect
  // kStatus.
  if (t.rfind("/api/projects/web/", 0) == 0 && r.method == "POST")
    return StandInReply::ok(R"({"pid":42,"seq":7,"started_at_ms":1700000000000,"status":"starting"})");
  if (t.rfind("/api/projects/web/logs?", 0) == 0)
    return StandInReply::ok(R"([{"seq":1,"stream":"out","text":"ready é","ts_ms":5}])");
  if (t == "/api/cli") return StandInReply::ok(R"({"project_tools":[],"running_actions":{},"scanning":false,"seq":4,"tools":[]})");
  if (t == "/api/cli/installations")
    return StandInReply::ok(R"({"attribution":{"agent":"MCP","kind":"agent"},"recorded":true,"source_hint":null})");
  // The message ends with the text after the last '/', so "/api/projects/a%20b/start" reports
  // "start" and ".../logs?n=200" reports "logs?n=200".
  return StandInReply::json(R"({"ok":false,"error":{"code":"not_found","message":"project not found: )" +
                                t.substr(t.find_last_of('/') + 1) + "\"}}",
                            404);
}

struct Sent {
  std::string method;
  std::string target;
  // nothing: no body and no content-type
  std::optional<json> body;  // nothing: no body and no content-type
};

// One tool call: its arguments, the requests it must send in order, and the exact text it must
// return.
struct Case {
  std::string tool;
  json arguments;
  std::vector<Sent> sent;
  std::string text;
};

class ToolRequestsTest : public ::testing::Test {
 protected:
  // Starts the program with HOME, the server's port and the token "secret" in its environment, and
  // runs the handshake before the first tool call.
  void run(const std::vector<Case>& cases) {
    McpChild child({{"HOME", (home / "home").string()},
                    {"ZORVIK_API_PORT", std::to_string(api.port())},
                    {"ZORVIK_API_TOKEN", "secret"}});
    child.initialize();
    size_t seen = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.tool + " " + c.arguments.dump());
      EXPECT_EQ(child.call_text(c.tool, c.arguments), c.text);
      auto reqs = api.requests();
      // ASSERT returns from run on a count mismatch, which ends the remaining cases instead of
      // indexing past the recorded requests.
      ASSERT_EQ(reqs.size() - seen, c.sent.size());
      for (size_t i = 0; i < c.sent.size(); ++i) {
        const RecordedRequest& r = reqs[seen + i];
        EXPECT_EQ(r.method, c.sent[i].method);
        EXPECT_EQ(r.target, c.sent[i].target);
        // Checked first because header returns null when the name is absent.
        ASSERT_TRUE(r.header("x-zorvik-token"));
        EXPECT_EQ(*r.header("x-zorvik-token"), "secret");
        EXPECT_EQ(*r.header("x-zorvik-client"), "mcp");
        if (c.sent[i].body) {
          EXPECT_EQ(r.body, c.sent[i].body->dump());  // compact, keys in byte order
          ASSERT_TRUE(r.header("content-type"));
          EXPECT_EQ(*r.header("content-type"), "application/json");
        } else {
          EXPECT_EQ(r.body, "");
          EXPECT_EQ(r.header("content-type"), nullptr);
        }
      }
      // The next case then compares only the requests that it caused.
      seen = reqs.size();
    }
    // After the last case the child must exit with status 0 and leave stderr empty.
    EXPECT_EQ(child.wait_exit(), 0);
    EXPECT_EQ(child.stderr_text(), "");
  }

  TempHome home;
  // Declared after home, so each test gets a fresh server that is destroyed before the temporary
  // home.
  StandInApi api{desktop};
};

// What desktop answers for every POST under /api/projects/web/.
const json kStatus = json::parse(R"({"pid":42,"seq":7,"started_at_ms":1700000000000,"status":"starting"})");

// Unknown arguments such as "anything" and "extra" are ignored. Results are the API's data dumped
// with 2-space indentation, and API errors come back through failure_text with the server's
// message.
TEST_F(ToolRequestsTest, ReadAndServiceTools) {
  const json web = json::parse(R"({"config":)" + std::string(kWebConfig) + R"(,"state":{"seq":3,"status":"stopped"}})");
  run({
      {"zorvik_list", {{"anything", 1}}, {{"GET", "/api/projects"}}, json::array({json::parse(kWebConfig)}).dump(2)},
      {"zorvik_status", {{"id", "web"}, {"extra", true}}, {{"GET", "/api/projects/web"}}, web.dump(2)},
      {"zorvik_status", {{"id", "gone"}}, {{"GET", "/api/projects/gone"}}, failure_text("project not found: gone")},
      {"zorvik_start", {{"id", "web"}}, {{"POST", "/api/projects/web/start"}}, kStatus.dump(2)},
      {"zorvik_stop", {{"id", "web"}}, {{"POST", "/api/projects/web/stop"}}, kStatus.dump(2)},
      {"zorvik_restart", {{"id", "web"}}, {{"POST", "/api/projects/web/restart"}}, kStatus.dump(2)},
      {"zorvik_start", {{"id", "busy"}}, {{"POST", "/api/projects/busy/start"}}, failure_text("service is already running")},
      {"zorvik_start", {{"id", "a b"}}, {{"POST", "/api/projects/a%20b/start"}}, failure_text("project not found: start")},
      {"zorvik_cli_list", {}, {{"GET", "/api/cli"}},
       "{\n  \"project_tools\": [],\n  \"running_actions\": {},\n  \"scanning\": false,\n  \"seq\": 4,\n  \"tools\": []\n}"},
  });
}

// An id is one path segment: no text an assistant sends can reach another route.
TEST_F(ToolRequestsTest, IdsCannotLeaveTheirSegment) {
  // The last segment the server saw is what its not-found message names.
  auto not_found = [](const std::string& last) { return failure_text("project not found: " + last); };
  // Each hostile id stays one encoded segment, and the tool's own suffix and query still follow
  // it. A failed update stops after its GET, with no PUT. The final start shows that the same
  // connection and server still work.
  run({
      {"zorvik_start", {{"id", "../cli/scan#"}}, {{"POST", "/api/projects/%2E%2E%2Fcli%2Fscan%23/start"}}, not_found("start")},
      {"zorvik_status", {{"id", "../../api/status"}}, {{"GET", "/api/projects/%2E%2E%2F%2E%2E%2Fapi%2Fstatus"}},
       not_found("%2E%2E%2F%2E%2E%2Fapi%2Fstatus")},
      {"zorvik_status", {{"id", ".."}}, {{"GET", "/api/projects/%2E%2E"}}, not_found("%2E%2E")},
      {"zorvik_stop", {{"id", "..\\cli\\scan"}}, {{"POST", "/api/projects/%2E%2E%5Ccli%5Cscan/stop"}}, not_found("stop")},
      {"zorvik_logs", {{"id", "web/logs?n=9#"}}, {{"GET", "/api/projects/web%2Flogs%3Fn%3D9%23/logs?n=200"}},
       not_found("logs?n=200")},
      {"zorvik_update", {{"id", "../cli"}, {"name", "x"}}, {{"GET", "/api/projects/%2E%2E%2Fcli"}}, not_found("%2E%2E%2Fcli")},
      {"zorvik_start", {{"id", "web"}}, {{"POST", "/api/projects/web/start"}}, kStatus.dump(2)},
  });
}

// n defaults to 200 when missing or null and is capped at 2000, so 5000 and 4294967295 both send
// 2000, while 0 is sent as 0.
TEST_F(ToolRequestsTest, LogsBoundTheLineCount) {
  // The é is kept as UTF-8 in the rendered text rather than escaped.
  const std::string lines = "[\n  {\n    \"seq\": 1,\n    \"stream\": \"out\",\n    \"text\": \"ready é\",\n    \"ts_ms\": 5\n  }\n]";
  run({
      {"zorvik_logs", {{"id", "web"}}, {{"GET", "/api/projects/web/logs?n=200"}}, lines},
      {"zorvik_logs", {{"id", "web"}, {"n", nullptr}}, {{"GET", "/api/projects/web/logs?n=200"}}, lines},
      {"zorvik_logs", {{"id", "web"}, {"n", 50}}, {{"GET", "/api/projects/web/logs?n=50"}}, lines},
      {"zorvik_logs", {{"id", "web"}, {"n", 2000}}, {{"GET", "/api/projects/web/logs?n=2000"}}, lines},
      {"zorvik_logs", {{"id", "web"}, {"n", 5000}}, {{"GET", "/api/projects/web/logs?n=2000"}}, lines},
      {"zorvik_logs", {{"id", "web"}, {"n", 4294967295ULL}}, {{"GET", "/api/projects/web/logs?n=2000"}}, lines},
      {"zorvik_logs", {{"id", "web"}, {"n", 0}}, {{"GET", "/api/projects/web/logs?n=0"}}, lines},
  });
}

// A configured url comes back as bare text. A missing or null url gives the guidance sentence
// instead of an error, and an unknown id gives the usual failure.
TEST_F(ToolRequestsTest, UrlIsPlainTextOrGuidance) {
  const std::string guidance =
      "This project has no access URL configured: fill it in once via Edit Config on the Zorvik detail page";
  run({
      {"zorvik_url", {{"id", "web"}}, {{"GET", "/api/projects/web"}}, "http://localhost:5173/"},
      {"zorvik_url", {{"id", "bare"}}, {{"GET", "/api/projects/bare"}}, guidance},
      {"zorvik_url", {{"id", "nullurl"}}, {{"GET", "/api/projects/nullurl"}}, guidance},
      {"zorvik_url", {{"id", "nope"}}, {{"GET", "/api/projects/nope"}}, failure_text("project not found: nope")},
  });
}

// The body always carries an empty id, the untrimmed name, path, command and env, defaulting to an
// empty object.
TEST_F(ToolRequestsTest, CreateShapesTheDefinition) {
  const std::string created = "{\n  \"id\": \"0123456789abcdef\"\n}";
  auto body = [](json extra) {
    // Key order here does not matter: the body is compared in its compact dump, which sorts keys.
    json b = {{"id", ""}, {"name", " Docs "}, {"path", "/p"}, {"command", "npm run dev"}, {"env", json::object()}};
    b.update(extra);
    return b;
  };
  const json base_args = {{"name", " Docs "}, {"path", "/p"}, {"command", "npm run dev"}};
  auto args = [&](json extra) {
    json a = base_args;
    a.update(extra);
    return a;
  };
  // url, note and tags are trimmed; a url also sets url_auto false, empty tags are dropped, and
  // blank values are left out. env values are sent unchanged. A name that is blank after trimming
  // fails before any request is sent.
  run({
      {"zorvik_create", base_args, {{"POST", "/api/projects", body(json::object())}}, created},
      {"zorvik_create",
       args({{"url", " http://x/ "}, {"note", "\u3000note "}, {"tags", {" a ", "", "b"}}, {"env", {{"K", " v "}}}}),
       {{"POST", "/api/projects",
         body({{"url", "http://x/"}, {"url_auto", false}, {"note", "note"}, {"tags", {"a", "b"}}, {"env", {{"K", " v "}}}})}},
       created},
      {"zorvik_create", args({{"url", "   "}, {"note", " "}, {"tags", {" ", ""}}, {"env", nullptr}}),
       {{"POST", "/api/projects", body(json::object())}}, created},
      {"zorvik_create", args({{"name", " \t "}}), {}, failure_text("project name must not be empty")},
  });
}

// Each update GETs the current definition and PUTs the whole of it back with the changes applied.
TEST_F(ToolRequestsTest, UpdateMergesIntoTheDefinitionRead) {
  const std::string updated = "{\n  \"updated\": true\n}";
  const json config = json::parse(kWebConfig);
  // update replaces top-level keys whole, so the expected env {"A":"9"} no longer holds B.
  auto with = [&](json changes, std::vector<std::string> removed = {}) {
    json c = config;
    c.update(changes);
    for (const auto& k : removed) c.erase(k);
    return c;
  };
  const Sent get{"GET", "/api/projects/web"};
  // A null name changes nothing. An empty url removes url and sets url_auto false. A url is
  // trimmed but a name is not. A blank name fails with no request. An unknown id stops after the
  // failed GET.
  run({
      {"zorvik_update", {{"id", "web"}}, {get, {"PUT", "/api/projects/web", config}}, updated},
      {"zorvik_update", {{"id", "web"}, {"name", nullptr}}, {get, {"PUT", "/api/projects/web", config}}, updated},
      {"zorvik_update", {{"id", "web"}, {"url", ""}},
       {get, {"PUT", "/api/projects/web", with({{"url_auto", false}}, {"url"})}}, updated},
      {"zorvik_update", {{"id", "web"}, {"url", " http://y/ "}},
       {get, {"PUT", "/api/projects/web", with({{"url", "http://y/"}, {"url_auto", false}})}}, updated},
      {"zorvik_update", {{"id", "web"}, {"env", {{"A", "9"}}}, {"name", " New "}, {"path", "/q"}, {"command", "make"}},
       {get, {"PUT", "/api/projects/web", with({{"env", {{"A", "9"}}}, {"name", " New "}, {"path", "/q"}, {"command", "make"}})}},
       updated},
      {"zorvik_update", {{"id", "web"}, {"name", "  "}}, {}, failure_text("project name must not be empty")},
      {"zorvik_update", {{"id", "gone"}, {"name", "x"}}, {{"GET", "/api/projects/gone"}},
       failure_text("project not found: gone")},
  });
}

// The name, package and source are trimmed, while the agent is sent as given. A missing or null
// agent becomes "MCP", but an empty one is kept. A blank version is left out, and a blank name
// fails with no request sent.
TEST_F(ToolRequestsTest, InstallReportTrimsAndDefaultsTheAgent) {
  const std::string recorded =
      "{\n  \"attribution\": {\n    \"agent\": \"MCP\",\n    \"kind\": \"agent\"\n  },\n  \"recorded\": true,\n  "
      "\"source_hint\": null\n}";
  const std::string path = "/api/cli/installations";
  run({
      {"zorvik_cli_report_install", {{"name", " gh "}}, {{"POST", path, json{{"name", "gh"}, {"agent", "MCP"}}}}, recorded},
      {"zorvik_cli_report_install", {{"name", "gh"}, {"agent", ""}}, {{"POST", path, json{{"name", "gh"}, {"agent", ""}}}},
       recorded},
      {"zorvik_cli_report_install", {{"name", "gh"}, {"agent", nullptr}},
       {{"POST", path, json{{"name", "gh"}, {"agent", "MCP"}}}}, recorded},
      {"zorvik_cli_report_install",
       {{"name", "claude"}, {"agent", " Claude Code "}, {"package", " @anthropic-ai/claude-code "}, {"version", "  "},
        {"source", " wget "}},
       {{"POST", path,
         json{{"name", "claude"}, {"agent", " Claude Code "}, {"package", "@anthropic-ai/claude-code"}, {"source", "wget"}}}},
       recorded},
      {"zorvik_cli_report_install", {{"name", "   "}}, {}, failure_text("name must not be empty")},
  });
}

}  // namespace
}  // namespace zorvik_mcp
