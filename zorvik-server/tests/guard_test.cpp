/*
 * Runs the guard against a real server, built by the ApiServer fixture, with requests written byte
 * for byte. It checks which Origin, Referer and token combinations reach GET /api/status and what
 * refused requests get back. Unknown paths and methods without a token get 401, so the guard
 * answers before routing. Oversized headers get 431 with a closing connection, and refused request
 * bodies are not read into memory. A direct check of is_allowed_origin ends the file.
 */
#include "zorvik/api/guard.hpp"

#include <fstream>
#include <thread>

#include "api_server_fixture.hpp"

namespace zorvik::testing {
namespace {

// The whole body a fresh engine with no projects answers; every case that gets through must
// produce exactly this.
const std::string kStatusOk = R"({"data":{"engine":"zorvik-engine v0.9.5 ready","projects":0},"ok":true})";
using Guard = ApiServer;

TEST_F(Guard, RefusesOrLetsThroughByOriginRefererAndToken) {
  struct Case {
    const char* name;
    HeaderList headers;
    unsigned status;
    std::string body;
  };
  const std::string t = kToken;
  std::string upper = t;
  // Differs from the token only in its first character; the comparison is case sensitive, so this
  // one is refused.
  upper[0] = 'A';
  // Origins match exactly on scheme, host and port, with a path or query allowed after them. A
  // longer port, a fragment, https on the dev port, capitals, "null" and an empty value are all
  // refused, and the refusal echoes the value. A Referer is judged the same way and refuses even
  // beside an allowed Origin. Only the first Origin header counts.
  const std::vector<Case> cases = {
      {"no token", {}, 401, kUnauthorized},
      {"right token", {{"x-zorvik-token", t}}, 200, kStatusOk},
      {"header name in capitals", {{"X-Zorvik-Token", t}}, 200, kStatusOk},
      {"wrong token", {{"x-zorvik-token", std::string(64, 'b')}}, 401, kUnauthorized},
      {"token in other case", {{"x-zorvik-token", upper}}, 401, kUnauthorized},
      {"one character more", {{"x-zorvik-token", t + "a"}}, 401, kUnauthorized},
      {"one character less", {{"x-zorvik-token", t.substr(1)}}, 401, kUnauthorized},
      {"empty token", {{"x-zorvik-token", ""}}, 401, kUnauthorized},
      {"token with a byte outside ASCII", {{"x-zorvik-token", t.substr(1) + "\xe9"}}, 401, kUnauthorized},
      {"dev server origin", {{"Origin", "http://localhost:1420"}, {"x-zorvik-token", t}}, 200, kStatusOk},
      {"dev server origin and path", {{"Origin", "http://localhost:1420/"}, {"x-zorvik-token", t}}, 200, kStatusOk},
      {"dev server origin and query", {{"Origin", "http://localhost:1420?x=1"}, {"x-zorvik-token", t}}, 200, kStatusOk},
      {"dev server by address", {{"Origin", "http://127.0.0.1:1420"}, {"x-zorvik-token", t}}, 200, kStatusOk},
      {"shell origin", {{"Origin", "zorvik://localhost"}, {"x-zorvik-token", t}}, 200, kStatusOk},
      {"shell http origin", {{"Origin", "http://zorvik.localhost"}, {"x-zorvik-token", t}}, 200, kStatusOk},
      {"shell https origin", {{"Origin", "https://zorvik.localhost/main"}, {"x-zorvik-token", t}}, 200, kStatusOk},
      {"port 14200", {{"Origin", "http://localhost:14200"}, {"x-zorvik-token", t}}, 403, refused("http://localhost:14200")},
      {"fragment", {{"Origin", "http://localhost:1420#x"}, {"x-zorvik-token", t}}, 403, refused("http://localhost:1420#x")},
      {"https dev server", {{"Origin", "https://localhost:1420"}, {"x-zorvik-token", t}}, 403, refused("https://localhost:1420")},
      {"capitals", {{"Origin", "HTTP://LOCALHOST:1420"}, {"x-zorvik-token", t}}, 403, refused("HTTP://LOCALHOST:1420")},
      {"null origin", {{"Origin", "null"}, {"x-zorvik-token", t}}, 403, refused("null")},
      {"empty origin", {{"Origin", ""}, {"x-zorvik-token", t}}, 403, refused("")},
      {"foreign origin without token", {{"Origin", "https://evil.example"}}, 403, refused("https://evil.example")},
      {"origin that is not plain text",
       {{"Origin", "http://localhost:1420/\xff"}, {"x-zorvik-token", t}}, 403, refused("http://localhost:1420/\xef\xbf\xbd")},
      {"dev server referer", {{"Referer", "http://127.0.0.1:1420/settings"}, {"x-zorvik-token", t}}, 200, kStatusOk},
      {"foreign referer", {{"Referer", "https://example.com/page"}, {"x-zorvik-token", t}}, 403,
       refused("https://example.com/page")},
      {"allowed origin, foreign referer",
       {{"Origin", "http://localhost:1420"}, {"Referer", "https://example.com/"}, {"x-zorvik-token", t}}, 403,
       refused("https://example.com/")},
      {"only the first origin counts",
       {{"Origin", "http://localhost:1420"}, {"Origin", "https://evil.example"}, {"x-zorvik-token", t}}, 200, kStatusOk},
  };
  for (auto& c : cases) {
    auto reply = call_raw("GET", "/api/status", c.headers);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
    EXPECT_EQ(reply.content_type, "application/json") << c.name;
    // No reply, allowed or refused, carries Access-Control-Allow-Origin.
    EXPECT_EQ(reply.headers.count("access-control-allow-origin"), 0u) << c.name;
  }
}

TEST_F(Guard, StandsInFrontOfUnknownPathsAndMethods) {
  struct Case {
    const char* method;
    const char* target;
    bool token;
    unsigned status;
    std::string body;
  };
  // Without a token every path and method gets 401. With it, a path that matches no route exactly
  // (a trailing slash, an empty segment) gets an empty 404, and a known path with a wrong method
  // gets an empty 405.
  const std::vector<Case> cases = {
      {"GET", "/nowhere", false, 401, kUnauthorized},
      {"GET", "/nowhere", true, 404, ""},
      {"GET", "/api/status/", true, 404, ""},
      {"GET", "/api/projects//start", true, 404, ""},
      {"DELETE", "/api/status", false, 401, kUnauthorized},
      {"DELETE", "/api/status", true, 405, ""},
      {"OPTIONS", "/api/projects", true, 405, ""},
  };
  for (auto& c : cases) {
    HeaderList headers;
    if (c.token) headers.emplace_back("x-zorvik-token", kToken);
    auto reply = call_raw(c.method, c.target, headers);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
  }
  // Allow lists the path's methods in the order shown, comma-separated without spaces.
  EXPECT_EQ(call("DELETE", "/api/status").headers["allow"], "GET");
  EXPECT_EQ(call("PATCH", "/api/projects/x").headers["allow"], "GET,PUT,DELETE");
}

// Headers beyond the server's limit are answered with their own status, token or not,
// instead of a connection closed without a word.
TEST_F(Guard, OversizedHeadersAreAnsweredNotDropped) {
  struct Case {
    const char* name;
    HeaderList headers;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"one long header with the token", {{"x-zorvik-token", kToken}, {"x-big", std::string(20 * 1024, 'a')}}, 431},
      {"one long header without the token", {{"x-big", std::string(20 * 1024, 'a')}}, 431},
      {"many short headers", HeaderList(4000, {"x-a", "b"}), 431},
      {"large but within the limit", {{"x-zorvik-token", kToken}, {"x-big", std::string(8 * 1024, 'a')}}, 200},
  };
  for (auto& c : cases) {
    auto reply = send_raw(port_, raw_request("GET", "/api/status", c.headers, ""));
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (c.status == 431) {
      EXPECT_EQ(reply.headers["connection"], "close") << c.name;
    }
  }
  EXPECT_EQ(call("GET", "/api/status").status, 200u);
}

// One line of /proc/self/status ("VmRSS", "VmHWM") in bytes.
uint64_t memory_status(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  ADD_FAILURE() << field << " not found";
  return 0;
}

// The guard is judged on the headers: a refused request is answered without its body, and
// a hundred refused bodies of the largest size leave the program's memory as it was.
TEST_F(Guard, RefusedBodiesAreNeverBuffered) {
  // The head promises a body of the largest allowed size but sends none. A 401 status line
  // arriving anyway shows the guard answers from the headers alone.
  const std::string head = raw_request("POST", "/api/projects",
                                       {{"Content-Type", "application/json"},
                                        {"Content-Length", std::to_string(api::kMaxBodyBytes)}},
                                       "");
  {
    RawConnection headers_only(port_);
    ASSERT_TRUE(headers_only.send_all(head));
    EXPECT_EQ(headers_only.status_line(), "HTTP/1.1 401 Unauthorized");
  }

  const std::string body(api::kMaxBodyBytes, 'x');
  const std::string request = head + body;
  // The server runs in this same process, so its memory shows in this process's own counters.
  const uint64_t rss_before = memory_status("VmRSS");
  {
    std::ofstream reset("/proc/self/clear_refs");  // "5": the peak starts again from now
    reset << "5";
  }
  constexpr int kClients = 100;
  std::vector<std::string> answers(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      RawConnection c(port_);
      c.send_all(request);  // may stop early: the server closes after its answer
      answers[i] = c.status_line();
    });
  for (auto& t : clients) t.join();
  const uint64_t peak = memory_status("VmHWM");
  for (const auto& a : answers) EXPECT_EQ(a, "HTTP/1.1 401 Unauthorized");
  // Buffering the bodies takes 200 MiB; the connections and client threads take a few.
  const uint64_t growth = peak > rss_before ? peak - rss_before : 0;
  EXPECT_LT(growth, 48u * 1024 * 1024) << "peak " << peak << ", before " << rss_before;
}

TEST(IsAllowedOrigin, NeedsAnExactEntryOrASeparatorAfterIt) {
  EXPECT_TRUE(api::is_allowed_origin("http://localhost:1420"));
  EXPECT_TRUE(api::is_allowed_origin("http://127.0.0.1:1420/?a"));
  // Text after the port that is not a separator, such as ".evil", is refused, as is an entry cut
  // short ("localhos") and the empty string.
  EXPECT_FALSE(api::is_allowed_origin("http://localhost:1420.evil"));
  EXPECT_FALSE(api::is_allowed_origin("zorvik://localhos"));
  EXPECT_FALSE(api::is_allowed_origin(""));
}

}  // namespace
}  // namespace zorvik::testing
