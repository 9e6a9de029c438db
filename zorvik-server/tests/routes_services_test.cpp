/*
 * Checks the start, stop and restart routes for a missing project, a stop with nothing running and
 * a wrong method, and how client_actor classes a request by its X-Zorvik-Client header.
 */
#include "zorvik/api/routes.hpp"

#include "api_server_fixture.hpp"

namespace zorvik::testing {
namespace {

using ServiceRoutes = ApiServer;

TEST_F(ServiceRoutes, UnknownProjectIsNotFoundForEveryAction) {
  for (auto action : {"start", "stop", "restart"}) {
    // The body is ignored; the unknown id alone decides the 404.
    auto reply = call("POST", std::string("/api/projects/ghost/") + action, "ignored body");
    EXPECT_EQ(reply.status, 404u) << action;
    EXPECT_EQ(reply.body, R"({"ok":false,"error":{"code":"not_found","message":"project not found: ghost"}})") << action;
  }
}

TEST_F(ServiceRoutes, StoppingAStoppedServiceIsAConflict) {
  add("web");
  auto reply = call("POST", "/api/projects/web/stop");
  EXPECT_EQ(reply.status, 409u);
  EXPECT_EQ(reply.body, R"({"ok":false,"error":{"code":"conflict","message":"service is not running"}})");
}

TEST_F(ServiceRoutes, ActionsAreOnlyPosts) {
  add("web");
  auto reply = call("GET", "/api/projects/web/start");
  EXPECT_EQ(reply.status, 405u);
  // The 405 names POST as the only allowed method in its allow header.
  EXPECT_EQ(reply.headers["allow"], "POST");
}

TEST(ClientActor, OnlyExactlyMcpIsMcp) {
  struct Case {
    std::optional<std::string> value;
    Actor actor;
  };
  // Only the exact lower-case value mcp gives Actor::mcp; other case, a suffix, an empty value or
  // no header all fall back to api.
  for (auto& c : std::vector<Case>{{"mcp", Actor::mcp}, {"MCP", Actor::api}, {"mcp2", Actor::api},
                                   {"", Actor::api}, {std::nullopt, Actor::api}}) {
    api::ApiRequest request;
    if (c.value) request.headers.emplace_back("X-Zorvik-Client", *c.value);
    EXPECT_EQ(api::client_actor(request), c.actor) << c.value.value_or("(none)");
  }
}

}  // namespace
}  // namespace zorvik::testing
