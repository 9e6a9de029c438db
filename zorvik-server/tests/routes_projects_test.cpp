/*
 * Drives the project routes end to end through the API server fixture, checking exact JSON
 * envelopes and the engine's state after each call. Cases cover create, read, update and delete;
 * the engine's validation and conflict answers; and refusal of a change whose projects.json cannot
 * be saved. They also cover generated ids, percent-decoded path ids, rejected request bodies with
 * their messages, accepted JSON media types and the status count. not_found builds the 404
 * envelope that several tests share.
 */
#include "zorvik/api/routes.hpp"

#include "api_server_fixture.hpp"
#include "zorvik/data_file.hpp"

namespace zorvik::testing {
namespace {

using ProjectRoutes = ApiServer;

// The id is pasted in unescaped, so this only fits ids without quotes or backslashes, like those
// used here.
std::string not_found(const std::string& id) {
  return R"({"ok":false,"error":{"code":"not_found","message":"project not found: )" + id + "\"}}";
}

TEST_F(ProjectRoutes, CreateReadUpdateDeleteRoundTrip) {
  EXPECT_EQ(call("GET", "/api/projects").body, R"({"data":[],"ok":true})");

  auto created = call("POST", "/api/projects",
                      R"({"id":"web","name":"Web","note":"","path":"/srv/web","command":"npm run dev",
                          "env":{"b":"2","a":"1"},"tags":["x"],"stacks":[{"name":"node"}],"color":"red",
                          "url":null,"restart":"on_failure"})");
  EXPECT_EQ(created.status, 200u);
  EXPECT_EQ(created.body, R"({"data":{"id":"web"},"ok":true})");

  // The view sorts env keys (b, a in the body become a, b) and leaves out color, url and stacks;
  // note appears because the body gave it.
  const std::string web_view =
      R"({"config":{"command":"npm run dev","env":{"a":"1","b":"2"},"id":"web","name":"Web","note":"",)"
      R"("path":"/srv/web","restart":"on_failure","tags":["x"]},"state":{"seq":0,"status":"stopped"}})";
  EXPECT_EQ(call("GET", "/api/projects/web").body, R"({"data":)" + web_view + R"(,"ok":true})");

  ASSERT_EQ(call("POST", "/api/projects", R"({"id":"api","name":"Api","path":"/p","command":"c"})").status, 200u);
  auto list = call("GET", "/api/projects");
  // The list follows the order the projects were added, web before api, not id order; api has no
  // note, and its restart defaulted to never.
  EXPECT_EQ(list.body, R"({"data":[)" + web_view +
                           R"(,{"config":{"command":"c","env":{},"id":"api","name":"Api","path":"/p","restart":"never"},)"
                           R"("state":{"seq":0,"status":"stopped"}}],"ok":true})");

  // The body's id is dropped: the path names the project; a left-out restart becomes never.
  auto updated = call("PUT", "/api/projects/web", R"({"id":"api","name":"Web 2","path":"/srv/web","command":"c2"})");
  EXPECT_EQ(updated.body, R"({"data":{"updated":true},"ok":true})");
  auto web = engine_->service("web");
  ASSERT_TRUE(web.ok());
  EXPECT_EQ((*web)->config().name, "Web 2");
  EXPECT_EQ((*web)->config().restart, RestartPolicy::never);
  // The body's id of api did not touch the existing api project.
  EXPECT_EQ((*engine_->service("api"))->config().name, "Api");

  EXPECT_EQ(call("DELETE", "/api/projects/web").body, R"({"data":{"removed":true},"ok":true})");
  // A second delete finds nothing, and the id no longer answers GET.
  auto again = call("DELETE", "/api/projects/web");
  EXPECT_EQ(again.status, 404u);
  EXPECT_EQ(again.body, not_found("web"));
  EXPECT_EQ(call("GET", "/api/projects/web").body, not_found("web"));
  EXPECT_EQ(engine_->project_ids(), std::vector<std::string>{"api"});
}

TEST_F(ProjectRoutes, EngineRulesAnswerWithTheirEnvelopes) {
  add("taken");
  const std::string id64(64, 'a');
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    unsigned status;
    std::string answer;
  };
  auto invalid = [](const std::string& m) {
    return R"({"ok":false,"error":{"code":"invalid_input","message":"failed to start: )" + m + "\"}}";
  };
  const std::string id_rule = "project id may only contain letters, digits, underscore or hyphen (max 64 chars): ";
  // A 64-character id passes and 65 characters fail. The dotted id fails on the id rule though its
  // name is blank too, so the id is checked first. A PUT to an unknown id with an empty name
  // answers 400, not 404, so the body is checked before the lookup. The upper-case GET misses, as
  // ids are case-sensitive.
  const std::vector<Case> cases = {
      {"POST", "/api/projects", R"({"id":")" + id64 + R"(","name":"n","path":"/p","command":"c"})", 200,
       R"({"data":{"id":")" + id64 + R"("},"ok":true})"},
      {"POST", "/api/projects", R"({"id":")" + id64 + R"(b","name":"n","path":"/p","command":"c"})", 400,
       invalid(id_rule + id64 + "b")},
      {"POST", "/api/projects", R"({"id":"a.b","name":" ","path":"/p","command":"c"})", 400, invalid(id_rule + "a.b")},
      {"POST", "/api/projects", R"({"id":"ok","name":" \t ","path":"/p","command":"c"})", 400,
       invalid("project name must not be empty")},
      {"POST", "/api/projects", R"({"id":"taken","name":"n","path":"/p","command":"c"})", 409,
       R"({"ok":false,"error":{"code":"id_exists","message":"project id already exists: taken"}})"},
      {"PUT", "/api/projects/ghost", R"({"name":"n","path":"/p","command":"c"})", 404, not_found("ghost")},
      {"PUT", "/api/projects/ghost", R"({"name":"","path":"/p","command":"c"})", 400,
       invalid("project name must not be empty")},
      {"GET", "/api/projects/TAKEN", "", 404, not_found("TAKEN")},
      {"DELETE", "/api/projects/ghost", "", 404, not_found("ghost")},
  };
  for (auto& c : cases) {
    auto reply = call(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.body;
    EXPECT_EQ(reply.body, c.answer) << c.method << " " << c.body;
  }
  // The refused create of taken left the project made by add unchanged.
  EXPECT_EQ((*engine_->service("taken"))->config().name, "Web");
}

// While projects.json cannot be saved (what is in its place was never read, and every name
// to keep it aside is taken), a change of the list is answered with the error and not made;
// once a name is free, it goes through.
TEST_F(ProjectRoutes, ChangeThatCannotBeSavedIsRefused) {
  namespace fs = std::filesystem;
  add("web");
  const fs::path store = home_ / "data/projects.json", bak = home_ / "data/projects.json.bak";
  // kept(0) is projects.json.bak and kept(n) appends .n, giving the names the server may use to
  // set the unread store aside.
  auto kept = [&](int n) { return n == 0 ? bak : fs::path(bak) += "." + std::to_string(n); };
  const std::string listed = call("GET", "/api/projects").body;
  fs::remove(store);
  fs::create_directory(store);  // a folder is never read as the file
  // Every aside name holds a distinct copy, so the test can confirm afterwards that none was
  // overwritten.
  for (int n = 0; n < kAsideNames; ++n) write_file(kept(n), "copy " + std::to_string(n));
  const std::string refused =
      R"({"ok":false,"error":{"code":"internal","message":"IO error: the change is not made, as projects.json )"
      R"(cannot be saved: every name to keep )" + store.string() + " aside is taken (" + bak.string() +
      R"( and projects.json.bak.1 to projects.json.bak.99): move those kept copies elsewhere, then try again"}})";
  struct Case {
    const char* method;
    const char* target;
    const char* body;
  } cases[] = {
      {"POST", "/api/projects", R"({"id":"new","name":"n","path":"/p","command":"c"})"},
      {"PUT", "/api/projects/web", R"({"name":"Web 2","path":"/p","command":"c"})"},
      {"DELETE", "/api/projects/web", ""},
  };
  // Create, update and delete each get the same 500 envelope, while the listing stays as it was
  // and the directory stays in the store's place.
  for (const auto& c : cases) {
    auto reply = call(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, 500u) << c.method;
    EXPECT_EQ(reply.body, refused) << c.method;
    EXPECT_EQ(call("GET", "/api/projects").body, listed) << c.method;
    EXPECT_TRUE(fs::is_directory(store)) << c.method;
  }
  for (int n = 0; n < kAsideNames; ++n) EXPECT_EQ(read_file(kept(n)), "copy " + std::to_string(n));

  // Freeing bak.7 lets the next change through: the directory is moved to that name and a new
  // store is written, pretty-printed with the new name.
  fs::remove(kept(7));
  EXPECT_EQ(call("PUT", "/api/projects/web", cases[1].body).status, 200u);
  EXPECT_TRUE(fs::is_directory(kept(7)));
  EXPECT_NE(read_file(store).find(R"("name": "Web 2")"), std::string::npos);
}

TEST_F(ProjectRoutes, CreateWithoutIdMakesOne) {
  auto reply = call("POST", "/api/projects", R"({"name":"n","path":"/p","command":"c","stacks":[{"name":"x"}]})");
  ASSERT_EQ(reply.status, 200u);
  // A generated id is 16 lowercase hex characters and becomes the only project.
  auto id = nlohmann::json::parse(reply.body)["data"]["id"].get<std::string>();
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(engine_->project_ids(), std::vector<std::string>{id});
  EXPECT_TRUE((*engine_->service(id))->config().stacks.empty());  // detected, not taken from the body
}

TEST_F(ProjectRoutes, PathIdIsPercentDecoded) {
  add("ab-c");
  // %2D decodes to a hyphen, so ab%2Dc finds ab-c.
  EXPECT_EQ(call("GET", "/api/projects/ab%2Dc").status, 200u);
  // A decoded byte that is not valid UTF-8 gets a plain-text 400 rather than the JSON envelope.
  auto bad = call("GET", "/api/projects/%FF");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(bad.body, "Invalid URL: Invalid UTF-8 in `id`");
  // An encoded slash decodes into the id, giving a/b, instead of splitting the path, and that id
  // is simply not found.
  EXPECT_EQ(call("GET", "/api/projects/a%2Fb").body, not_found("a/b"));
}

TEST_F(ProjectRoutes, UnreadableBodiesGetInvalidBody) {
  struct Case {
    const char* name;
    HeaderList headers;
    std::string body;
    std::string message_start;
  };
  const HeaderList json = {{"Content-Type", "application/json"}};
  const std::string expected_json = "Expected request with `Content-Type: application/json`";
  const std::string parse = "Failed to parse the request body as JSON: ";
  const std::string shape = "Failed to deserialize the JSON body into the target type: ";
  const std::string ok_body = R"({"name":"n","path":"/p","command":"c"})";
  // Each case is sent as a POST and as a PUT to the unknown id x, and both answer invalid_body, so
  // the body is read before any lookup. Only the start of each message is compared; in the byte
  // order mark case, for example, just the position is fixed.
  const std::vector<Case> cases = {
      {"text/plain", {{"Content-Type", "text/plain"}}, ok_body, expected_json},
      {"no content type", {}, ok_body, expected_json},
      {"not a media type", {{"Content-Type", "json"}}, ok_body, expected_json},
      {"lone brace", json, "{", parse},
      {"trailing text", json, ok_body + " x", parse},
      {"empty body", json, "", parse},
      {"too deep", json, std::string(128, '[') + std::string(128, ']'), parse + "recursion limit exceeded"},
      {"byte order mark", json, "\xEF\xBB\xBF" + ok_body, parse + "parse error at line 1, column 1: "},
      {"number out of range", json, "{\"name\":\"n\",\"path\":\"/p\",\n\"command\":\"c\",\"port\":1e400}",
       parse + "number overflow parsing '1e400' at line 2, column 26"},
      {"missing command", json, R"({"name":"n","path":"/p"})", shape + "missing field `command`"},
      {"duplicate key", json, R"({"name":"n","name":"m","path":"/p","command":"c"})", shape + "duplicate field `name`"},
      {"wrong type", json, R"({"name":5,"path":"/p","command":"c"})", shape + "invalid type: integer `5`"},
      {"null flag", json, R"({"name":"n","path":"/p","command":"c","url_auto":null})", shape + "invalid type: null"},
      {"restart word", json, R"({"name":"n","path":"/p","command":"c","restart":"sometimes"})",
       shape + "unknown variant `sometimes`, expected one of `always`, `on_failure`, `never`"},
      {"short array", json, R"(["id","name",null,"/p"])", shape + "invalid length 4"},
      {"not an object", json, "7", shape + "invalid type: integer `7`"},
      {"over 2 MiB", json, std::string(api::kMaxBodyBytes + 1, ' '), "Failed to buffer the request body: length limit exceeded"},
  };
  for (auto& c : cases) {
    for (auto target : {"/api/projects", "/api/projects/x"}) {
      HeaderList headers = c.headers;
      // Each request carries the token, whatever headers the case gives.
      headers.emplace_back("x-zorvik-token", kToken);
      auto reply = call_raw(target == std::string("/api/projects") ? "POST" : "PUT", target, headers, c.body);
      EXPECT_EQ(reply.status, 400u) << c.name;
      auto prefix = R"({"ok":false,"error":{"code":"invalid_body","message":")";
      EXPECT_EQ(reply.body.substr(0, std::string(prefix).size()), prefix) << c.name;
      auto message = nlohmann::json::parse(reply.body)["error"]["message"].get<std::string>();
      EXPECT_EQ(message.substr(0, c.message_start.size()), c.message_start) << c.name << ": " << message;
    }
  }
  // No rejected body created a project.
  EXPECT_TRUE(engine_->project_ids().empty());
}

TEST_F(ProjectRoutes, AcceptsEveryJsonMediaType) {
  // A charset parameter, upper-case letters and a +json suffix are all accepted.
  for (auto type : {"application/json; charset=utf-8", "Application/JSON", "application/vnd.api+json"}) {
    auto reply = call("POST", "/api/projects", R"({"name":"n","path":"/p","command":"c"})", {{"Content-Type", type}});
    EXPECT_EQ(reply.status, 200u) << type;
  }
}

TEST_F(ProjectRoutes, StatusCountsProjects) {
  add("a");
  add("b");
  // The count reflects the two projects added; the engine string is compared verbatim.
  EXPECT_EQ(call("GET", "/api/status").body, R"({"data":{"engine":"zorvik-engine v0.9.5 ready","projects":2},"ok":true})");
}

}  // namespace
}  // namespace zorvik::testing
