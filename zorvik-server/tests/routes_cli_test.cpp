/*
 * Exercises the API server's CLI-tool routes end to end: the inventory JSON, starting scans,
 * update checks and installation reports. CliRoutes inherits RegistryFirst before ApiServer, so
 * the registry stub and variables exist before the server reads the environment. Every npm lookup
 * then reaches the stub, which answers version 9.0.0 and records each target. Tests seed the
 * engine's tool map, user entries and action state directly, call routes through call(), and wait
 * on the cli_events broadcast for background checks to finish before looking at the targets the
 * stub saw.
 */
#include "zorvik/api/routes.hpp"

#include <set>
#include <thread>

#include "api_server_fixture.hpp"
#include "registry_env.hpp"
#include "zorvik/cli/state.hpp"

namespace zorvik::testing {
namespace {

// The registry stand-in must be in place before the router reads the environment.
struct RegistryFirst {
  // The body runs after env and stub are built (in declaration order), so the stub's URL is known
  // when the variables are set.
  RegistryFirst() { env.point_at(stub.url()); }
  RegistryEnv env;
  // Every request, whatever its path, gets the same npm-style document with version 9.0.0.
  RegistryStub stub{[](const StubRequest&) { return StubReply{200, R"({"version":"9.0.0"})"}; }};
};

class CliRoutes : public RegistryFirst, public ApiServer {
 protected:
  // Subscribing in the constructor means no event published after construction can be missed.
  CliRoutes() : events(engine_->cli().cli_events.subscribe()) {}

  void add_tool(CliTool t) {
    engine_->cli().tools.with([&](ToolMap& m) { tools_insert(m, t.key, t); });
  }
  static CliTool npm_tool(const std::string& name) {
    CliTool t;
    // Keys take the form npm:<package>:<name>, the form the check-updates bodies use, for example
    // npm:a:a.
    t.key = "npm:" + name + ":" + name;
    t.name = name;
    t.path = "/usr/bin/" + name;
    t.source = ToolSource::npm;
    t.package = name;
    return t;
  }
  std::optional<CliTool> tool(const std::string& key) {
    return engine_->cli().tools.with([&](ToolMap& m) -> std::optional<CliTool> {
      auto* t = tools_get(m, key);
      return t ? std::optional<CliTool>(*t) : std::nullopt;
    });
  }
  // Waits (bounded) for the next cli-event; false when none came.
  bool next_event() {
    // Polls every 10 ms for up to 30 s, so a missing event fails the test instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (events.try_recv().has_value()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Returns the targets recorded after the first from requests, as a set so that the order of
  // concurrent lookups does not matter; from must be a count read earlier from stub.requests().
  std::set<std::string> new_targets(size_t from) {
    auto all = stub.targets();
    return std::set<std::string>(all.begin() + static_cast<long>(from), all.end());
  }

  Broadcast<CliEvent>::Receiver events;
};

TEST_F(CliRoutes, InventoryBytes) {
  // A fresh engine reports empty lists, no scan running and seq 0.
  EXPECT_EQ(call("GET", "/api/cli").body,
            R"({"data":{"project_tools":[],"running_actions":{},"scanning":false,"seq":0,"tools":[]},"ok":true})");

  CliTool gh;
  gh.key = "brew:gh:gh";
  gh.name = "gh";
  gh.path = "/opt/homebrew/bin/gh";
  gh.source = ToolSource::homebrew;
  gh.package = "gh";
  gh.version = "2.97.0";
  gh.latest = "2.98.0";
  gh.installed_at_ms = 5000;
  gh.version_history = std::vector<VersionPoint>{{"2.98.0", "2025-01-02T00:00:00Z"}};
  // An inferred attribution carries evidence and a time but no agent.
  gh.attribution = Attribution{AttributionKind::inferred, std::nullopt, "brew install gh", 4000};
  add_tool(gh);
  CliTool x;
  x.key = "bin:x:/usr/local/bin";
  x.name = "x";
  x.path = "/usr/local/bin/x";
  x.source = ToolSource::standalone;
  // x has no package and no version; a user entry below marks it an agent and adds a note.
  x.cask = false;
  add_tool(x);
  engine_->cli().user_entries.with([](UserEntryMap& m) {
    m["bin:x:/usr/local/bin"].kind = ToolKind::agent;
    m["bin:x:/usr/local/bin"].note = "mine";
  });
  // Marking gh as being updated shows up in running_actions.
  engine_->cli().running_actions.with([](RunningActions& r) { r["brew:gh:gh"] = ActionKind::update; });
  engine_->cli().project_tools.with([](std::vector<ProjectTools>& p) { p = {{"web", "Web", {{"brew:gh:gh", "gh"}}}}; });
  // publish_change raises seq to 1, which the second snapshot shows.
  engine_->cli().publish_change();

  // gh is checkable through BrewApi and its status is update_available because its version trails
  // latest. x has no package source, so it is not checkable and its status is null, while its user
  // entry adds kind, note and a manual agent_confidence.
  EXPECT_EQ(call("GET", "/api/cli").body,
            R"({"data":{"project_tools":[{"project_id":"web","project_name":"Web","tools":[["brew:gh:gh","gh"]]}],)"
            R"("running_actions":{"brew:gh:gh":"update"},"scanning":false,"seq":1,"tools":[)"
            R"({"checkable":true,"pinned":false,"source_ident":"gh","status":"update_available","tool":{)"
            R"("attribution":{"at_ms":4000,"evidence":"brew install gh","kind":"inferred"},"installed_at_ms":5000,)"
            R"("key":"brew:gh:gh","latest":"2.98.0","name":"gh","package":"gh","path":"/opt/homebrew/bin/gh",)"
            R"("source":"homebrew","version":"2.97.0","version_history":[{"iso_time":"2025-01-02T00:00:00Z",)"
            R"("version":"2.98.0"}]},"version_source":"BrewApi"},)"
            R"({"checkable":false,"kind":"agent","note":"mine","pinned":false,"status":null,"tool":{)"
            R"("agent_confidence":"manual","attribution":{"kind":"unknown"},"key":"bin:x:/usr/local/bin","name":"x",)"
            R"("path":"/usr/local/bin/x","source":"standalone","version":null}}]},"ok":true})");
}

TEST_F(CliRoutes, ScanStartsUnlessOneRuns) {
  // The request body is ignored, and with no scan running one starts.
  EXPECT_EQ(call("POST", "/api/cli/scan", "ignored").body, R"({"data":{"started":true},"ok":true})");
  // With scanning already set, a second request is still answered 200 but with started false and
  // reason scanning.
  engine_->cli().scanning = true;
  auto busy = call("POST", "/api/cli/scan");
  EXPECT_EQ(busy.status, 200u);
  EXPECT_EQ(busy.body, R"({"data":{"reason":"scanning","started":false},"ok":true})");
  EXPECT_TRUE(engine_->cli().scanning.load()) << "the running scan is left alone";
}

TEST_F(CliRoutes, CheckUpdatesRefusesBadBodiesInPlainText) {
  add_tool(npm_tool("a"));
  const HeaderList json = {{"Content-Type", "application/json"}};
  struct Case {
    HeaderList headers;
    std::string body;
    unsigned status;
    std::string prefix;
  } cases[] = {
      {{{"Content-Type", "text/plain"}}, R"({"keys":[]})", 415, "Expected request with `Content-Type: application/json`"},
      {json, "", 400, "Failed to parse the request body as JSON: "},
      {json, "{", 400, "Failed to parse the request body as JSON: "},
      {json, std::string(api::kMaxBodyBytes + 1, ' '), 413, "Failed to buffer the request body: length limit exceeded"},
      {json, R"({"keys":"brew:gh:gh"})", 422, "Failed to deserialize the JSON body into the target type: "},
      {json, R"({"keys":[1]})", 422, "Failed to deserialize the JSON body into the target type: "},
      {json, R"("text")", 422, "Failed to deserialize the JSON body into the target type: "},
      {json, R"({"keys":[],"keys":["a"]})", 422, "Failed to deserialize the JSON body into the target type: duplicate field `keys`"},
  };
  // Each refusal is plain text with a status set by the stage that failed. The stages are 415 for
  // a wrong Content-Type, 413 over kMaxBodyBytes, 400 for unparsable JSON, and 422 when the JSON
  // does not match an object whose keys is a list of strings, duplicate fields included.
  for (const auto& c : cases) {
    auto reply = call("POST", "/api/cli/check-updates", c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 40);
    EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8") << c.body.substr(0, 40);
    EXPECT_EQ(reply.body.rfind(c.prefix, 0), 0u) << reply.body;
  }
  EXPECT_TRUE(stub.requests().empty()) << "nothing is started for a refused request";
}

TEST_F(CliRoutes, CheckUpdatesChecksTheBodysKeys) {
  for (const char* n : {"a", "b", "s"}) add_tool(npm_tool(n));
  const HeaderList json = {{"Content-Type", "application/json"}};
  struct Case {
    const char* what;
    HeaderList headers;
    std::string body;
    std::set<std::string> looked_up;
  } cases[] = {
      {"no Content-Type: no body", {}, R"({"keys":[]})", {"/npm/a", "/npm/b", "/npm/s"}},
      {"empty object", json, "{}", {"/npm/a", "/npm/b", "/npm/s"}},
      {"null keys", json, R"({"keys":null})", {"/npm/a", "/npm/b", "/npm/s"}},
      {"listed keys", json, R"({"keys":["npm:b:b","gone"],"extra":1})", {"/npm/b"}},
      {"charset", {{"Content-Type", "application/json; charset=utf-8"}}, R"({"keys":["npm:a:a"]})", {"/npm/a"}},
  };
  // Without a Content-Type the body is not read. An empty object or null keys checks every tool,
  // while a keys list narrows the check to the listed keys, skipping unknown ones such as gone and
  // ignoring extra fields.
  for (const auto& c : cases) {
    engine_->cli().tools.with([](ToolMap& m) {
      // Clearing checked_at_ms each round keeps the six-hour skip from hiding tools checked by an
      // earlier case.
      for (auto& [k, t] : m) t.checked_at_ms.reset();
    });
    size_t before = stub.requests().size();
    auto reply = call("POST", "/api/cli/check-updates", c.body, c.headers);
    EXPECT_EQ(reply.body, R"({"data":{"started":true},"ok":true})") << c.what;
    // The event marks the end of the background check, after which the stub's targets are
    // complete.
    ASSERT_TRUE(next_event()) << c.what;
    EXPECT_EQ(new_targets(before), c.looked_up) << c.what;
  }
  // The stub's 9.0.0 has been stored as a's latest.
  EXPECT_EQ(tool("npm:a:a")->latest, "9.0.0");

  // An empty list checks nothing: the check that follows it is the only one to reach the stub.
  engine_->cli().tools.with([](ToolMap& m) {
    for (auto& [k, t] : m) t.checked_at_ms.reset();
  });
  size_t before = stub.requests().size();
  EXPECT_EQ(call("POST", "/api/cli/check-updates", R"({"keys":[]})", json).status, 200u);
  EXPECT_EQ(call("POST", "/api/cli/check-updates", R"({"keys":["npm:s:s"]})", json).status, 200u);
  ASSERT_TRUE(next_event());
  EXPECT_EQ(new_targets(before), std::set<std::string>{"/npm/s"});
  // Within six hours the API's check skips a checked tool.
  before = stub.requests().size();
  EXPECT_EQ(call("POST", "/api/cli/check-updates", R"({"keys":["npm:s:s"]})", json).status, 200u);
  // s was checked a moment ago and is skipped, while a and b were cleared above and not checked
  // since, so only they are looked up.
  EXPECT_EQ(call("POST", "/api/cli/check-updates", R"({"keys":["npm:a:a","npm:b:b"]})", json).status, 200u);
  ASSERT_TRUE(next_event());
  EXPECT_EQ(new_targets(before), (std::set<std::string>{"/npm/a", "/npm/b"}));
}

TEST_F(CliRoutes, InstallReportRejections) {
  // 257 bytes, one past the 256-character limit.
  const std::string long_name(257, 'n');
  std::string wide_name;
  for (int i = 0; i < 256; ++i) wide_name += "\xe5\xb7\xa5";  // 256 characters of 3 bytes each
  struct Case {
    HeaderList headers;
    std::string body;
    std::string code;
    std::string message_prefix;
  } cases[] = {
      {{{"Content-Type", "text/plain"}}, R"({"name":"gh"})", "invalid_body", "Expected request with `Content-Type: application/json`"},
      {{}, R"({"name":"gh"})", "invalid_body", "Expected request with `Content-Type: application/json`"},
      {{{"Content-Type", "application/json"}}, std::string(api::kMaxBodyBytes + 1, ' '), "invalid_body",
       "Failed to buffer the request body: length limit exceeded"},
      {{{"Content-Type", "application/json"}}, "{\"name\":", "invalid_body", "Failed to parse the request body as JSON: "},
      {{{"Content-Type", "application/json"}}, R"({"package":"gh"})", "invalid_body",
       "Failed to deserialize the JSON body into the target type: missing field `name`"},
      {{{"Content-Type", "application/json"}}, R"({"name":null})", "invalid_body",
       "Failed to deserialize the JSON body into the target type: invalid type"},
      {{{"Content-Type", "application/json"}}, R"({"name":"gh","agent":7})", "invalid_body",
       "Failed to deserialize the JSON body into the target type: invalid type"},
      {{{"Content-Type", "application/json"}}, R"({"name":"gh","name":"x"})", "invalid_body",
       "Failed to deserialize the JSON body into the target type: duplicate field `name`"},
      {{{"Content-Type", "application/json"}}, R"({"name":" \t "})", "invalid_input", "name must not be empty"},
      {{{"Content-Type", "application/json"}}, R"({"name":")" + long_name + R"("})", "invalid_input",
       "field too long (max 256 characters)"},
      {{{"Content-Type", "application/json"}}, R"({"name":"gh","agent":")" + long_name + R"("})", "invalid_input",
       "field too long (max 256 characters)"},
  };
  // Failures of the body itself (Content-Type, size, JSON syntax, shape) share the code
  // invalid_body. Rules checked after parsing (a blank name, over 256 characters in name or agent)
  // give invalid_input. Unlike check-updates, a missing Content-Type is refused here, and every
  // failure is a 400 JSON error.
  for (const auto& c : cases) {
    auto reply = call("POST", "/api/cli/installations", c.body, c.headers);
    EXPECT_EQ(reply.status, 400u) << c.body.substr(0, 40);
    auto j = nlohmann::json::parse(reply.body);
    // The raw text is checked as well, because ok coming before error is part of the reply format.
    EXPECT_EQ(reply.body.rfind(R"({"ok":false,"error":{"code":")", 0), 0u) << reply.body;
    EXPECT_EQ(j["error"]["code"], c.code) << c.body.substr(0, 40);
    EXPECT_EQ(j["error"]["message"].get<std::string>().rfind(c.message_prefix, 0), 0u) << reply.body;
  }
  // No rejected report may create a tool or publish an event.
  EXPECT_TRUE(engine_->cli().clone_tools().empty());
  EXPECT_FALSE(events.try_recv().has_value());

  // The limit counts characters: 256 three-byte characters make 768 bytes and still pass.
  auto wide = call("POST", "/api/cli/installations", R"({"name":")" + wide_name + R"("})");
  EXPECT_EQ(wide.status, 200u) << "256 characters pass, whatever their bytes";
}

TEST_F(CliRoutes, InstallReportsFindOrCreateTheirTool) {
  // The first report of an unknown tool creates its placeholder; the second finds it.
  auto first = call("POST", "/api/cli/installations",
                    R"({"name":" rg ","package":"ripgrep","version":"14.1.1","source":"cargo install ripgrep","agent":"Codex"})");
  ASSERT_EQ(first.status, 200u) << first.body;
  // An unknown tool gets the key pending:<trimmed name>:<package>, so the spaces around rg are
  // removed.
  auto pending = tool("pending:rg:ripgrep");
  ASSERT_TRUE(pending);
  // The reply echoes the attribution with the placeholder's install time and returns the reported
  // source text as source_hint.
  EXPECT_EQ(first.body, R"({"data":{"attribution":{"agent":"Codex","at_ms":)" + std::to_string(*pending->installed_at_ms) +
                            R"(,"kind":"agent"},"recorded":true,"source_hint":"cargo install ripgrep"},"ok":true})");
  EXPECT_EQ(pending->name, "rg");
  EXPECT_EQ(pending->source, ToolSource::unknown);
  EXPECT_EQ(pending->version, "14.1.1");
  EXPECT_EQ(pending->path, "");
  EXPECT_TRUE(next_event());
  // The new placeholder is persisted to the cli cache file under the home directory.
  EXPECT_NE(read_file(home_ / "data/cli-cache.json").find("pending:rg:ripgrep"), std::string::npos);

  // The body may also be a positional array in the order name, package, version, source, agent;
  // with package null, the name alone finds the existing rg placeholder.
  auto second = call("POST", "/api/cli/installations", R"(["rg",null,"15.0.0","",null])");
  EXPECT_EQ(nlohmann::json::parse(second.body)["data"]["source_hint"], "");
  EXPECT_EQ(nlohmann::json::parse(second.body)["data"]["attribution"]["agent"], "Codex") << "the first agent report wins";
  EXPECT_EQ(engine_->cli().clone_tools().size(), 1u);
  EXPECT_EQ(tool("pending:rg:ripgrep")->version, "14.1.1") << "a known version stays";

  // A package of blanks is no package; the placeholder key ends with the colon.
  auto blank = call("POST", "/api/cli/installations", R"({"name":"newtool","package":"  ","agent":"  "})");
  // A blank package counts as none and a blank agent falls back to api, while no source gives a
  // null hint.
  EXPECT_EQ(nlohmann::json::parse(blank.body)["data"]["attribution"]["agent"], "api");
  EXPECT_EQ(nlohmann::json::parse(blank.body)["data"]["source_hint"], nullptr);
  EXPECT_TRUE(tool("pending:newtool:"));

  // A version holding a control character is no version.
  auto escaped = call("POST", "/api/cli/installations", R"({"name":"esc","version":"2.0\u001b[31m"})");
  ASSERT_EQ(escaped.status, 200u) << escaped.body;
  ASSERT_TRUE(tool("pending:esc:"));
  // The report is still accepted; only the version is dropped.
  EXPECT_FALSE(tool("pending:esc:")->version);
}

TEST_F(CliRoutes, InstallReportTargetRanking) {
  // Every tool gets the evidence clue, so the reply shows whether the existing attribution was
  // kept.
  auto make = [](std::string key, std::string name, std::optional<std::string> package, AttributionKind kind) {
    CliTool t;
    t.key = std::move(key);
    t.name = std::move(name);
    t.path = "/bin/" + t.name;
    t.package = std::move(package);
    t.attribution.kind = kind;
    t.attribution.evidence = "clue";
    return t;
  };
  add_tool(make("brew:gh:gh", "gh", "gh", AttributionKind::manual));
  add_tool(make("pending:gh:", "gh", std::nullopt, AttributionKind::unknown));
  add_tool(make("cargo:ripgrep:rg", "rg", "ripgrep", AttributionKind::inferred));
  add_tool(make("bin:rg:/x", "rg", std::nullopt, AttributionKind::unknown));
  add_tool(make("npm:fd-find:fdx", "fdx", "fd-find", AttributionKind::unknown));

  // Two tools are named gh; the report lands on brew:gh:gh, and its manual attribution is not
  // replaced by the reported agent.
  auto gh = call("POST", "/api/cli/installations", R"({"name":"gh","agent":"Claude Code"})");
  EXPECT_EQ(nlohmann::json::parse(gh.body)["data"]["attribution"], nlohmann::json({{"evidence", "clue"}, {"kind", "manual"}}))
      << "brew:gh:gh comes first by key and keeps the user's statement";
  // For rg, the cargo tool matching both name and package is chosen over bin:rg:/x, which stays
  // unknown.
  auto rg = call("POST", "/api/cli/installations", R"({"name":"rg","package":"ripgrep","agent":"Codex"})");
  auto rg_attr = nlohmann::json::parse(rg.body)["data"]["attribution"];
  EXPECT_EQ(rg_attr["kind"], "agent");
  EXPECT_FALSE(rg_attr.contains("evidence")) << "an inferred attribution gives way, evidence dropped";
  EXPECT_EQ(tool("cargo:ripgrep:rg")->attribution.agent, "Codex");
  EXPECT_EQ(tool("bin:rg:/x")->attribution.kind, AttributionKind::unknown);
  // fd names no tool, but its package fd-find matches npm:fd-find:fdx; with no agent given, the
  // agent recorded is api.
  call("POST", "/api/cli/installations", R"({"name":"fd","package":"fd-find"})");
  EXPECT_EQ(tool("npm:fd-find:fdx")->attribution.agent, "api") << "a package match across names";
  // None of these reports created a placeholder: each one found an existing tool.
  EXPECT_EQ(engine_->cli().clone_tools().size(), 5u);
}

}  // namespace
}  // namespace zorvik::testing
