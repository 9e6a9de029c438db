// The real server seen by clients that are not our own code (libcurl, Python's websockets),
// with real services run through a fake login shell.
#include "outside_clients.hpp"

#include <cerrno>
#include <thread>

#include <nlohmann/json.hpp>

#include "api_server_fixture.hpp"
#include "zorvik/supervisor.hpp"

namespace zorvik::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// curl() appends this to every call, while curl_request calls leave it out.
const std::string kTokenHeader = "x-zorvik-token: " + kToken;
const std::string kJson = "Content-Type: application/json";
class OutsideClients : public ApiServer {
 protected:
  OutsideClients() {
    // The login shell: drops "-l" and runs the command with /bin/sh.
    fs::path shell = home_ / "bin/fake-login-shell";
    // A first argument of -l is dropped and the rest is handed to /bin/sh, so a login-shell call
    // runs the command without reading any profile files.
    write_file(shell, "#!/bin/sh\n[ \"$1\" = \"-l\" ] && shift\nexec /bin/sh \"$@\"\n");
    fs::permissions(shell, fs::perms::owner_all);
    ::setenv("SHELL", shell.c_str(), 1);
    fs::create_directories(home_ / "work");
  }
  // Services are stopped before the fixture goes away, so no test's processes outlive it.
  ~OutsideClients() override { block_on_stop_all(*engine_); }

  CurlReply curl(const std::string& method, const std::string& target, std::vector<std::string> headers = {},
                 const std::optional<std::string>& body = {}) {
    headers.push_back(kTokenHeader);
    return curl_request(port_, method, target, headers, body);
  }

  // A project whose service says where it listens and then idles.
  void add_service(const std::string& id) {
    // The command prints a URL the engine can pick up, then replaces the shell with sleep, so the
    // group keeps one long-lived process.
    ProjectConfig c{.id = id, .name = id, .path = (home_ / "work").string(),
                    .command = "echo ready on http://localhost:4321/; exec sleep 60"};
    ASSERT_TRUE(engine_->add_project(c).ok());
  }

  // True once no process of the group is left, not even one waiting to be reaped.
  static bool group_ends(int pgid) {
    // 600 tries of 50 ms give the group up to 30 seconds to end.
    for (int i = 0; i < 600; ++i) {
      // Signal 0 sent to the negative pgid only probes the group. ESRCH means no member is left,
      // while an unreaped member still counts as present.
      if (::kill(-pgid, 0) != 0 && errno == ESRCH) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Polls the logs route until a line holds `text`.
  bool logs_show(const std::string& id, const std::string& text) {
    // Same 30-second limit; each try fetches the last 10 log lines.
    for (int i = 0; i < 600; ++i) {
      if (curl("GET", "/api/projects/" + id + "/logs?n=10").body.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(OutsideClients, CurlMeetsTheGuard) {
  // The expected body is compared byte for byte, so key order matters.
  const std::string status_ok = R"({"data":{"engine":"zorvik-engine v0.9.5 ready","projects":0},"ok":true})";
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    long status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"no token", {}, 401, kUnauthorized},
      {"right token", {kTokenHeader}, 200, status_ok},
      {"wrong token", {"x-zorvik-token: " + std::string(64, 'b')}, 401, kUnauthorized},
      {"token one character short", {"x-zorvik-token: " + kToken.substr(1)}, 401, kUnauthorized},
      {"token one character long", {kTokenHeader + "a"}, 401, kUnauthorized},
      {"dev server origin", {"Origin: http://localhost:1420", kTokenHeader}, 200, status_ok},
      {"shell origin", {"Origin: zorvik://localhost", kTokenHeader}, 200, status_ok},
      {"foreign origin", {"Origin: https://evil.example", kTokenHeader}, 403, refused("https://evil.example")},
      {"null origin", {"Origin: null", kTokenHeader}, 403, refused("null")},
      {"dev server referer", {"Referer: http://127.0.0.1:1420/settings", kTokenHeader}, 200, status_ok},
      {"foreign referer", {"Referer: https://example.com/page", kTokenHeader}, 403, refused("https://example.com/page")},
  };
  for (const auto& c : cases) {
    // curl_request is called directly so each case controls every header, including whether the
    // token is sent.
    auto reply = curl_request(port_, "GET", "/api/status", c.headers);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
    // Refusals are JSON too, just like successes.
    EXPECT_EQ(reply.content_type, "application/json") << c.name;
  }
  auto nowhere = curl("GET", "/nowhere");
  EXPECT_EQ(nowhere.status, 404);
  // A route that does not exist gets 404 with an empty body once the guard has passed.
  EXPECT_EQ(nowhere.body, "");
}

TEST_F(OutsideClients, CurlRoundTripsAProjectThroughTheEnvelopes) {
  auto created = curl("POST", "/api/projects", {kJson},
                      R"({"id":"web","name":"Web","path":"/srv/web","command":"npm run dev","env":{"b":"2","a":"1"}})");
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(created.body, R"({"data":{"id":"web"},"ok":true})");

  // Env keys sent as b, a come back sorted as a, b; restart defaults to never and the state starts
  // at stopped with seq 0.
  const std::string view = R"({"config":{"command":"npm run dev","env":{"a":"1","b":"2"},"id":"web","name":"Web",)"
                           R"("path":"/srv/web","restart":"never"},"state":{"seq":0,"status":"stopped"}})";
  EXPECT_EQ(curl("GET", "/api/projects/web").body, R"({"data":)" + view + R"(,"ok":true})");
  EXPECT_EQ(curl("GET", "/api/projects").body, R"({"data":[)" + view + R"(],"ok":true})");

  auto updated = curl("PUT", "/api/projects/web", {kJson}, R"({"name":"Web 2","path":"/srv/web","command":"c"})");
  EXPECT_EQ(updated.body, R"({"data":{"updated":true},"ok":true})");
  // The update must reach the engine's stored config, not just the reply.
  EXPECT_EQ((*engine_->service("web"))->config().name, "Web 2");

  // curl's own default type for a posted body is a form: refused before any engine work.
  auto form = curl("POST", "/api/projects", {}, R"({"id":"api","name":"Api","path":"/p","command":"c"})");
  EXPECT_EQ(form.status, 400);
  EXPECT_EQ(form.body, R"({"ok":false,"error":{"code":"invalid_body","message":"Expected request with `Content-Type: application/json`"}})");

  auto taken = curl("POST", "/api/projects", {kJson}, R"({"id":"web","name":"W","path":"/p","command":"c"})");
  // A second POST with a taken id is refused with 409.
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.body, R"({"ok":false,"error":{"code":"id_exists","message":"project id already exists: web"}})");

  EXPECT_EQ(curl("DELETE", "/api/projects/web").body, R"({"data":{"removed":true},"ok":true})");
  auto gone = curl("GET", "/api/projects/web");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, R"({"ok":false,"error":{"code":"not_found","message":"project not found: web"}})");
  EXPECT_EQ(engine_->project_ids(), std::vector<std::string>{});
}

TEST_F(OutsideClients, RealServiceStartsRestartsAndStopsWithTheClientAsActor) {
  add_service("web");
  // Only the exact header value "mcp" makes the actor mcp.
  auto started = curl("POST", "/api/projects/web/start", {"x-zorvik-client: mcp"});
  ASSERT_EQ(started.status, 200) << started.body;
  auto first = json::parse(started.body);
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["data"]["status"], "running");
  const int first_pid = first["data"]["pid"].get<int>();
  // The pid is also the group id, and a zero result from the group probe shows the group is alive.
  EXPECT_EQ(::kill(-first_pid, 0), 0) << "the service's process group runs";
  EXPECT_TRUE(logs_show("web", "ready on http://localhost:4321/"));

  // No client header, and a header that is not exactly "mcp": both are the plain API.
  auto restarted = curl("POST", "/api/projects/web/restart");
  ASSERT_EQ(restarted.status, 200) << restarted.body;
  auto second = json::parse(restarted.body);
  EXPECT_EQ(second["data"]["status"], "running");
  const int second_pid = second["data"]["pid"].get<int>();
  EXPECT_NE(second_pid, first_pid);
  // The restart must end the whole first group before the new run counts.
  EXPECT_TRUE(group_ends(first_pid)) << "the first run is gone";

  // "MCP" is not exactly "mcp", so this stop is audited as the plain API.
  auto stopped = curl("POST", "/api/projects/web/stop", {"x-zorvik-client: MCP"});
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_EQ(json::parse(stopped.body)["data"]["status"], "stopped");
  EXPECT_TRUE(group_ends(second_pid)) << "the second run is gone";
  auto again = curl("POST", "/api/projects/web/stop");
  // Stopping a stopped service is a 409 conflict.
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, R"({"ok":false,"error":{"code":"conflict","message":"service is not running"}})");

  std::vector<std::pair<std::string, Actor>> audit;
  for (const auto& e : engine_->audit_events()) {
    if (e.project_id != "web") continue;
    audit.emplace_back(e.action, e.actor);
    EXPECT_EQ(e.detail, std::nullopt) << e.action;
  }
  // The audit keeps the order of the actions and their actors, and none of them has a detail.
  EXPECT_EQ(audit, (std::vector<std::pair<std::string, Actor>>{
                       {"start", Actor::mcp}, {"restart", Actor::api}, {"stop", Actor::api}}));
}

TEST_F(OutsideClients, PythonWebSocketClientGetsTheSnapshotThenLiveEvents) {
  add_service("web");
  PythonWsClient ws(port_, kToken);
  // The first message is a snapshot of every project, sent before anything starts.
  EXPECT_EQ(ws.read_line(), R"({"payload":[{"config":{"command":"echo ready on http://localhost:4321/; exec sleep 60",)"
                            R"("env":{},"id":"web","name":"web","path":")" + (home_ / "work").string() +
                                R"(","restart":"never"},"state":{"seq":0,"status":"stopped"}}],"type":"snapshot"})");

  ASSERT_EQ(curl("POST", "/api/projects/web/start").status, 200);
  std::vector<std::string> statuses;
  bool saw_line = false, saw_url = false;
  // Messages may arrive in any order, so the loop runs until it has seen the log line, the URL and
  // at least two statuses.
  while (!(saw_line && saw_url && statuses.size() >= 2)) {
    auto line = ws.read_line();
    // An empty line means read_line timed out and has already failed the test.
    if (line.empty()) break;
    auto message = json::parse(line);
    const auto& payload = message["payload"];
    if (message["type"] == "service-event") {
      EXPECT_EQ(payload["project_id"], "web");
      statuses.push_back(payload["state"]["status"]);
    } else if (message["type"] == "service-log" && payload["line"]["text"] == "ready on http://localhost:4321/") {
      EXPECT_EQ(payload["project_id"], "web");
      EXPECT_EQ(payload["line"]["stream"], "out");
      saw_line = true;
    } else if (message["type"] == "service-config") {
      // The URL taken from the log line is reported without its trailing slash.
      EXPECT_EQ(line, R"({"payload":{"project_id":"web","url":"http://localhost:4321"},"type":"service-config"})");
      saw_url = true;
    }
  }
  // Starting moves the service through exactly "starting" and then "running".
  EXPECT_EQ(statuses, (std::vector<std::string>{"starting", "running"}));
  EXPECT_TRUE(saw_line);
  EXPECT_TRUE(saw_url);
}

TEST_F(OutsideClients, PythonWebSocketClientIsRefusedWithoutTokenOrFromAForeignOrigin) {
  EXPECT_EQ(PythonWsClient(port_, "").read_line(), "rejected 401");
  EXPECT_EQ(PythonWsClient(port_, std::string(64, 'b')).read_line(), "rejected 401");
  EXPECT_EQ(PythonWsClient(port_, kToken, "https://evil.example").read_line(), "rejected 403");
  // An allowed origin is accepted and gets an empty snapshot, because this test adds no project.
  EXPECT_EQ(PythonWsClient(port_, kToken, "http://localhost:1420").read_line(),
            R"({"payload":[],"type":"snapshot"})");
}

}  // namespace
}  // namespace zorvik::testing
