/*
 * Tests reply handling in two layers: outcome_of_body and render_reply on raw body texts, then
 * ApiClient against a StandInApi that records every request and answers through a handler set per
 * test. Expected texts are exact, so key order, indentation and escaping are fixed by these
 * tables.
 */
#include "api_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "stand_in_api.hpp"

namespace zorvik_mcp {
namespace {

using nlohmann::json;
using testing::RecordedRequest;
using testing::StandInApi;
using testing::StandInReply;

// The rendered failure: compact, keys sorted so "error" precedes "ok", and the message escaped by
// json::dump.
std::string rendered_failure(const std::string& m) {
  return "{\"error\":{\"message\":" + json(m).dump() + "},\"ok\":false}";
}

TEST(OutcomeOfBody, ReducesEveryReplyShape) {
  struct Case {
    std::string body;
    bool ok;
    std::string rendered;
  };
  // Only a boolean true ok succeeds; its data renders indented by two with sorted keys, or as null
  // when absent. Otherwise an error object's message is used, even an empty one, else "unknown
  // error". Empty, non-JSON, trailing text or invalid UTF-8 give kParseFailureText; a repeated key
  // keeps its last value.
  const Case cases[] = {
      {R"({"data":{"b":1,"a":[]},"ok":true})", true, "{\n  \"a\": [],\n  \"b\": 1\n}"},
      {R"({"ok":true})", true, "null"},
      {" \r\n\t{\"data\":[],\"ok\":true}\n ", true, "[]"},
      {R"({"ok":"true","data":1})", false, rendered_failure("unknown error")},
      {R"({"ok":1,"data":1})", false, rendered_failure("unknown error")},
      {R"({"ok":false,"error":"plain"})", false, rendered_failure("unknown error")},
      {R"({"ok":false,"error":{"code":"x","message":""}})", false, rendered_failure("")},
      {R"({"ok":false,"error":{"code":"not_found","message":"project not found: abc"}})", false,
       rendered_failure("project not found: abc")},
      {R"({"error":{"message":"no ok member"}})", false, rendered_failure("no ok member")},
      {R"([1,2])", false, rendered_failure("unknown error")},
      {"", false, rendered_failure(kParseFailureText)},
      {"Failed to deserialize query string", false, rendered_failure(kParseFailureText)},
      {R"({"ok":true} x)", false, rendered_failure(kParseFailureText)},
      {"{\"ok\":true,\"data\":\"\xff\"}", false, rendered_failure(kParseFailureText)},
      {R"({"ok":true,"data":{"k":1,"k":2}})", true, "{\n  \"k\": 2\n}"},
  };
  for (const auto& c : cases) {
    Outcome o = outcome_of_body(c.body);
    EXPECT_EQ(o.ok, c.ok) << c.body;
    EXPECT_EQ(render_reply(o), c.rendered) << c.body;
  }
}

TEST(RenderReply, WritesNumbersAndStringsAsTheWireRuleSays) {
  struct Case {
    std::string data;
    std::string rendered;
  };
  // 1e2 stays a floating value and renders 100.0; integers up to the 64-bit limits render exactly,
  // and 2^64 falls back to a double. Control characters are escaped, while /, é and DEL pass
  // through raw.
  const Case cases[] = {
      {"12.5", "12.5"},
      {"1e2", "100.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {R"("a\u0001\b\t\n\f\r\"\\/é\u007f")", "\"a\\u0001\\b\\t\\n\\f\\r\\\"\\\\/é\x7f\""},
      {R"({"z":{},"y":[{"b":null,"a":true}]})",
       "{\n  \"y\": [\n    {\n      \"a\": true,\n      \"b\": null\n    }\n  ],\n  \"z\": {}\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_reply(outcome_of_body("{\"ok\":true,\"data\":" + c.data + "}")), c.rendered) << c.data;
  }
}

class ApiClientTest : public ::testing::Test {
 protected:
  StandInApi server;
  ApiClient client{server.port(), "tok"};
};

TEST_F(ApiClientTest, SendsTokenClientAndJsonBodyInThatOrder) {
  server.set_handler([](const RecordedRequest&) { return StandInReply::ok(R"({"id":"x"})"); });
  Outcome o = client.post_json("/api/projects", json{{"name", "n"}, {"id", ""}, {"env", json::object()}});
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.value, json({{"id", "x"}}));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/projects");
  // The body is compact with sorted keys, and content-length is its byte count.
  const std::string body = R"({"env":{},"id":"","name":"n"})";
  EXPECT_EQ(reqs[0].body, body);
  using H = std::vector<std::pair<std::string, std::string>>;
  // Header names and their order are checked exactly, token first.
  EXPECT_EQ(reqs[0].headers, (H{{"x-zorvik-token", "tok"},
                                {"x-zorvik-client", "mcp"},
                                {"content-type", "application/json"},
                                {"host", "127.0.0.1:" + std::to_string(server.port())},
                                {"content-length", std::to_string(body.size())}}));
}

TEST_F(ApiClientTest, RequestWithoutBodyHasNoContentHeaders) {
  client.post("/api/projects/web/start");
  client.request("GET", "/api/projects/web/logs", {{"n", "200"}}, std::nullopt);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.header("content-type"), nullptr);
    EXPECT_EQ(r.header("content-length"), nullptr);
    EXPECT_TRUE(r.body.empty());
  }
  EXPECT_EQ(reqs[0].method, "POST");
  // Query parameters are appended to the target as ?n=200.
  EXPECT_EQ(reqs[1].target, "/api/projects/web/logs?n=200");
}

TEST_F(ApiClientTest, StatusIsNotLookedAt) {
  // Only the body decides the outcome: ok false fails even under 200, ok true succeeds even under
  // 500, and a plain-text 400 body is a parse failure.
  server.set_handler([](const RecordedRequest& r) {
    if (r.target == "/a") return StandInReply::json(R"({"ok":false,"error":{"code":"not_found","message":"gone"}})", 404);
    if (r.target == "/b") return StandInReply::json(R"({"ok":false,"error":{"code":"c","message":"refused"}})", 200);
    if (r.target == "/c") return StandInReply::json(R"({"ok":true,"data":1})", 500);
    StandInReply plain{400, "Failed to deserialize query string: x", "text/plain; charset=utf-8"};
    return plain;
  });
  EXPECT_EQ(render_reply(client.get("/a")), rendered_failure("gone"));
  EXPECT_EQ(render_reply(client.get("/b")), rendered_failure("refused"));
  EXPECT_EQ(render_reply(client.get("/c")), "1");
  EXPECT_EQ(render_reply(client.get("/d")), rendered_failure(kParseFailureText));
}

TEST_F(ApiClientTest, ReadsChunkedAndCloseDelimitedBodies) {
  server.set_handler([](const RecordedRequest& r) {
    StandInReply reply;
    // Chunk sizes are hex and the ;x=1 extension is ignored: 5, 0xc = 12 and 3 bytes join into
    // {"ok":true,"data":7}.
    if (r.target == "/chunked")
      reply.raw = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5;x=1\r\n{\"ok\"\r\nc\r\n:true,\"data\"\r\n3\r\n:7}\r\n0\r\n\r\n";
    else if (r.target == "/interim")
      reply.raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\ncontent-length: 20\r\n\r\n{\"ok\":true,\"data\":8}";
    else
      reply.raw = "HTTP/1.0 200 OK\r\n\r\n{\"ok\":true,\"data\":9}";
    return reply;
  });
  // The interim 100 Continue head is skipped, and a reply with neither length nor chunking is read
  // until the server closes.
  EXPECT_EQ(render_reply(client.get("/chunked")), "7");
  EXPECT_EQ(render_reply(client.get("/interim")), "8");
  EXPECT_EQ(render_reply(client.get("/until-close")), "9");
}

TEST_F(ApiClientTest, CutBodyIsAParseFailure) {
  server.set_handler([](const RecordedRequest&) {
    StandInReply reply;
    // The declared length is 100 but only 10 body bytes follow.
    reply.raw = "HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n{\"ok\":true";
    return reply;
  });
  EXPECT_EQ(client.get("/x").error, kParseFailureText);
}

TEST_F(ApiClientTest, ReusesTheConnectionAndRecoversWhenTheServerClosedIt) {
  EXPECT_TRUE(client.get("/one").ok);
  EXPECT_TRUE(client.get("/two").ok);
  // Both requests shared one connection; after close_after the client still gets every later
  // request through.
  EXPECT_EQ(server.connections(), 1);
  server.set_handler([](const RecordedRequest&) {
    StandInReply reply = StandInReply::ok("1");
    reply.close_after = true;
    return reply;
  });
  EXPECT_TRUE(client.get("/three").ok);
  EXPECT_TRUE(client.get("/four").ok);
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(ApiClientTest, ConcurrentCallsEachGetTheirOwnReply) {
  // Each reply echoes its own target, so a reply handed to the wrong thread would show.
  server.set_handler([](const RecordedRequest& r) { return StandInReply::ok(json(r.target).dump()); });
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { got[i] = client.get("/p" + std::to_string(i)).value.get<std::string>(); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], "/p" + std::to_string(i));
}

TEST(ApiClientFailures, UnreachableTimedOutAndRefusedToken) {
  std::uint16_t closed_port;
  {
    StandInApi gone;
    closed_port = gone.port();
  }
  EXPECT_EQ(ApiClient(closed_port, "t").get("/api/projects").error, kUnreachableText);
  // Port 0 is also reported unreachable.
  EXPECT_EQ(ApiClient(0, "t").get("/api/projects").error, kUnreachableText);

  StandInApi hanging([](const RecordedRequest&) {
    StandInReply reply;
    reply.hang = true;
    return reply;
  });
  // A server that never answers runs into the 300 ms time-out.
  EXPECT_EQ(ApiClient(hanging.port(), "t", std::chrono::milliseconds(300)).get("/x").error, kTimedOutText);

  // A head that arrives in time but a body that does not is a parse failure, not a time-out.
  StandInApi slow_body([](const RecordedRequest&) {
    StandInReply reply;
    reply.raw = "HTTP/1.1 200 OK\r\ncontent-length: 50\r\n\r\n{";
    reply.hang = true;
    return reply;
  });
  EXPECT_EQ(ApiClient(slow_body.port(), "t", std::chrono::milliseconds(300)).get("/x").error, kParseFailureText);

  StandInApi server;
  // Tokens holding a line feed, carriage return, NUL or DEL are refused before connecting: the
  // error is kUnreachableText and nothing is recorded.
  for (const std::string& bad : std::vector<std::string>{"tok\n", "a\rb", std::string("x\0y", 3), "del\x7f"})
    EXPECT_EQ(ApiClient(server.port(), bad).get("/api/projects").error, kUnreachableText);
  EXPECT_TRUE(server.requests().empty());
  // Tab and bytes above 0x7F are fine in a header value; an empty token is sent empty.
  EXPECT_TRUE(ApiClient(server.port(), "a\tb\xc3\xa9").get("/x").ok);
  EXPECT_TRUE(ApiClient(server.port(), "").get("/y").ok);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(*reqs[0].header("x-zorvik-token"), "a\tb\xc3\xa9");
  EXPECT_EQ(*reqs[1].header("x-zorvik-token"), "");
}

}  // namespace
}  // namespace zorvik_mcp
