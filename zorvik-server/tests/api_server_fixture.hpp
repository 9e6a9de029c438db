#pragma once
// A real local API server on 127.0.0.1 (a free port) over a real engine in a temporary home.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api_test_client.hpp"
#include "../../zorvik-engine/tests/test_env.hpp"
#include "zorvik/api/router.hpp"
#include "zorvik/api/server.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/runtime.hpp"

namespace zorvik::testing {

inline const std::string kToken(64, 'a');

class ApiServer : public ::testing::Test {
 protected:
  explicit ApiServer(api::ServerOptions options = {}) {
    engine_ = Engine::create(home_ / "data/projects.json", home_ / "data/logs");
    router_ = api::build_router(engine_, kToken, runtime_.blocking_pool());
    auto listener = api::listen_local_api(runtime_.executor(), 0);
    if (!listener) throw std::runtime_error(listener.error());
    port_ = listener->local_endpoint().port();
    runtime_.spawn(api::serve_listener(router_, std::move(*listener), options), "local API");
  }

  // One request with the token (plus `headers`).
  HttpReply call(const std::string& method, const std::string& target, const std::string& body = {},
                 HeaderList headers = {{"Content-Type", "application/json"}}) {
    headers.emplace_back("x-zorvik-token", kToken);
    return send_raw(port_, raw_request(method, target, headers, body));
  }
  // One request exactly as given (no token added).
  HttpReply call_raw(const std::string& method, const std::string& target, const HeaderList& headers,
                     const std::string& body = {}) {
    return send_raw(port_, raw_request(method, target, headers, body));
  }

  // Adds a project straight through the engine.
  void add(const std::string& id, const std::string& name = "Web") {
    ProjectConfig c;
    c.id = id;
    c.name = name;
    c.path = (home_ / "work").string();
    c.command = "true";
    ASSERT_TRUE(engine_->add_project(c).ok());
  }

  TempHome home_;
  std::shared_ptr<Engine> engine_;
  Runtime runtime_{2, 2};
  std::shared_ptr<const api::Router> router_;
  uint16_t port_ = 0;
};

// What the guard answers a request without the token, and a request from another site.
inline const std::string kUnauthorized =
    R"({"ok":false,"error":{"code":"unauthorized","message":"missing or invalid x-zorvik-token header"}})";

inline std::string refused(const std::string& value) {
  return R"({"ok":false,"error":{"code":"cross_site_origin","message":"unexpected origin: )" + value + "\"}}";
}

}  // namespace zorvik::testing
