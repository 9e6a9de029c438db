/*
 * Checks the byte-exact JSON the API answers with. It covers how each engine error maps to a
 * status and an error code, how error and success envelopes escape text and order keys, and how
 * service status, log lines and project views are written. Expected bodies are compared as whole
 * strings, so key order and escaping are both part of what is tested.
 */
#include "zorvik/api/envelope.hpp"

#include <gtest/gtest.h>

#include "zorvik/api/json_forms.hpp"

namespace zorvik::api {
namespace {

TEST(EngineErrorResponse, MapsEveryKind) {
  struct Case {
    EngineError error;
    unsigned status;
    std::string body;
  };
  // Several engine errors share one code. The three state conflicts all become "conflict" with
  // 409, a failed spawn becomes "invalid_input" with 400, and IO and config-parse failures both
  // become "internal" with 500.
  const std::vector<Case> cases = {
      {EngineError::not_found("abc"), 404, R"({"ok":false,"error":{"code":"not_found","message":"project not found: abc"}})"},
      {EngineError::id_exists("a"), 409, R"({"ok":false,"error":{"code":"id_exists","message":"project id already exists: a"}})"},
      {EngineError::already_running(), 409, R"({"ok":false,"error":{"code":"conflict","message":"service is already running"}})"},
      {EngineError::not_running(), 409, R"({"ok":false,"error":{"code":"conflict","message":"service is not running"}})"},
      {EngineError::starting(), 409, R"({"ok":false,"error":{"code":"conflict","message":"service is starting, please wait"}})"},
      {EngineError::spawn_failed("x"), 400, R"({"ok":false,"error":{"code":"invalid_input","message":"failed to start: x"}})"},
      {EngineError::io("denied"), 500, R"({"ok":false,"error":{"code":"internal","message":"IO error: denied"}})"},
      {EngineError::config_parse("bad"), 500, R"({"ok":false,"error":{"code":"internal","message":"config parse error: bad"}})"},
  };
  for (auto& c : cases) {
    auto r = engine_error_response(c.error);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.content_type, "application/json");
  }
}

TEST(Envelopes, EscapeOnlyWhatJsonNeeds) {
  auto r = error_response(400, "invalid_input", "a\nb\"c\\d\x01 ü \xff");
  EXPECT_EQ(r.body, "{\"ok\":false,\"error\":{\"code\":\"invalid_input\",\"message\":\"a\\nb\\\"c\\\\d\\u0001 ü \xef\xbf\xbd\"}}");
  EXPECT_EQ(ok_response(nlohmann::json::array()).body, R"({"data":[],"ok":true})");
  // Keys come out sorted at every depth: "a" before "z", and inside "a", "b" before "y", whatever
  // order they were given in.
  EXPECT_EQ(ok_response({{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}).body, R"({"data":{"a":{"b":3,"y":2},"z":1},"ok":true})");
}

TEST(JsonForms, StatusAndLineInByteOrder) {
  ServiceStatus bare;
  bare.seq = 7;
  // A bare status leaves out every unset field, keeping only seq and the default "stopped".
  EXPECT_EQ(dump_json(service_status_json(bare)), R"({"seq":7,"status":"stopped"})");
  ServiceStatus full{ServiceState::error, 42, -3, "boom", FailReason::crash_loop(5), 1700000000000u, 9};
  EXPECT_EQ(dump_json(service_status_json(full)),
            R"({"exit_code":-3,"fail_reason":{"crash_loop":{"attempts":5}},"message":"boom","pid":42,"seq":9,)"
            R"("started_at_ms":1700000000000,"status":"error"})");
  EXPECT_EQ(dump_json(log_line_json(LogLine{1700000000000u, 42, LogStream::err, "error"})),
            R"({"seq":42,"stream":"err","text":"error","ts_ms":1700000000000})");
}

TEST(JsonForms, ProjectViewLeavesDefaultsOut) {
  ProjectView v;
  v.config.id = "p";
  v.config.name = "P";
  v.config.path = "/p";
  v.config.command = "c";
  v.config.url = "http://localhost:3000";
  v.config.url_auto = true;
  v.config.stacks = {StackInfo{"node", std::nullopt}, StackInfo{"rust", "1.7"}};
  // A stack without a version is written with its name only, while env and restart still appear
  // with their default values.
  EXPECT_EQ(dump_json(project_view_json(v)),
            R"({"config":{"command":"c","env":{},"id":"p","name":"P","path":"/p","restart":"never",)"
            R"("stacks":[{"name":"node"},{"name":"rust","version":"1.7"}],"url":"http://localhost:3000","url_auto":true},)"
            R"("state":{"seq":0,"status":"stopped"}})");
}

}  // namespace
}  // namespace zorvik::api
