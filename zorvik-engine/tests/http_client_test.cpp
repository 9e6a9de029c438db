/*
 * Exercises HttpClient against local HttpTestServer instances. The tests cover reading status and
 * body under an optional size limit, ignoring proxy variables in the environment, and following
 * redirects only to http URLs. They also cover the builder's validation of proxy URLs and the
 * lookup of reason phrases.
 */
#include "zorvik/http_client.hpp"

#include <gtest/gtest.h>

#include "http_test_server.hpp"
#include "net_env.hpp"

namespace zorvik {
namespace {
using testing::HttpTestServer;

TEST(HttpClient, ReadsStatusAndBodyUpToTheLimit) {
  HttpTestServer server(200, "OK", std::string(1000, 'b'));
  auto client = HttpClientBuilder().build();
  ASSERT_TRUE(client.ok());
  auto whole = client->get(server.url("/doc.json"));
  ASSERT_TRUE(whole.ok()) << whole.error().detail;
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, std::string(1000, 'b'));
  EXPECT_FALSE(whole->body_cut);

  HttpRequestOptions cut;
  // With a 100-byte limit on the 1000-byte body the request still succeeds: the body is cut to
  // exactly 100 bytes and body_cut reports it.
  cut.body_limit = 100;
  auto part = client->get(server.url(), cut);
  ASSERT_TRUE(part.ok()) << part.error().detail;
  EXPECT_TRUE(part->body_cut);
  EXPECT_EQ(part->body.size(), 100u);
}

// Without a proxy of ours the client goes direct, whatever the environment says.
TEST(HttpClient, NeverTakesTheProxyFromTheEnvironment) {
  // NetEnv clears the proxy variables and restores them when it goes out of scope, so the setenv
  // calls below do not leak into other tests.
  testing::NetEnv env;
  HttpTestServer server(204, "No Content", "");
  // Nothing listens on closed_port. A client that used these variables would fail to connect, so
  // the 204 shows that it went direct.
  const std::string closed = "http://127.0.0.1:" + std::to_string(HttpTestServer::closed_port());
  ::setenv("http_proxy", closed.c_str(), 1);
  ::setenv("ALL_PROXY", closed.c_str(), 1);
  auto r = HttpClientBuilder().build()->get(server.url());
  ASSERT_TRUE(r.ok()) << r.error().detail;
  EXPECT_EQ(r->status, 204);
}

TEST(HttpClient, FollowsRedirectsOnlyToHttp) {
  HttpTestServer target(200, "OK", "{}");
  HttpTestServer to_http(302, "Found", "", "Location: " + target.url("/final") + "\r\n");
  HttpTestServer to_file(302, "Found", "", "Location: file:///etc/passwd\r\n");
  auto client = *HttpClientBuilder().build();
  auto followed = client.get(to_http.url());
  ASSERT_TRUE(followed.ok()) << followed.error().detail;
  EXPECT_EQ(followed->status, 200);
  // Exactly one request line reaches the target, so the redirect was followed once, with a GET for
  // /final.
  EXPECT_EQ(target.request_lines(), std::vector<std::string>{"GET /final HTTP/1.1"});
  auto refused = client.get(to_file.url());
  ASSERT_FALSE(refused.ok());
  // A redirect to a file URL fails with error code "http", and a file URL requested directly fails
  // too.
  EXPECT_EQ(refused.error().code, "http");
  EXPECT_FALSE(client.get("file:///etc/passwd").ok());
}

TEST(HttpClient, RejectsUnusableProxyUrls) {
  HttpClientBuilder b;
  // A refused URL leaves the builder without a proxy. The list covers an empty URL, a bare scheme,
  // the ftp and socks schemes, and text with no scheme.
  for (const char* bad : {"", "http://", "ftp://h:1", "not a url", "socks://h:1"}) EXPECT_FALSE(b.proxy_http({bad, ""})) << bad;
  EXPECT_FALSE(b.has_proxy());
  for (const char* good : {"http://h:1", "https://u:p@h:1", "socks5h://h:1"}) EXPECT_TRUE(b.proxy_all({good, ""})) << good;
  EXPECT_TRUE(b.has_proxy());
  // no_proxy() leaves the builder with no proxy, even after proxy_all succeeded.
  EXPECT_FALSE(b.no_proxy().has_proxy());
}

TEST(HttpClient, ReasonPhrases) {
  EXPECT_EQ(http_reason_phrase(404), std::optional<std::string_view>("Not Found"));
  EXPECT_EQ(http_reason_phrase(418), std::optional<std::string_view>("I'm a teapot"));
  EXPECT_EQ(http_reason_phrase(599), std::nullopt);
}

}  // namespace
}  // namespace zorvik
