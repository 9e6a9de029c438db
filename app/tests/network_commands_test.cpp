/*
 * Drives set_network_settings, get_network_settings and test_proxy through the app fixture. A
 * refused configuration must leave no network.json and emit no event. An accepted one is
 * normalized, written to the data folder, announced once to the pages as network-changed, and read
 * back in the same normalized form.
 */
#include "commands/network_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app_fixture.hpp"
#include "http_test_server.hpp"

namespace zorvik_app {
namespace {
using nlohmann::json;
using testing::AppFixture;

using testing::text;

class NetworkCommands : public AppFixture {};

TEST_F(NetworkCommands, RefusalsStoreNothing) {
  struct Case {
    json args;
    std::string reply;
  };
  // The refusals are a missing config key, a proxy URL with an unsupported scheme, and bypass
  // entries containing a space or a comma; for the space case the detail is the entry trimmed.
  const Case cases[] = {
      {json::object(), "err \"command set_network_settings missing required key config\""},
      {{{"config", {{"mode", "custom"}, {"url", "ftp://proxy.example:21"}, {"bypass", json::array()},
                    {"pass_to_services", false}}}},
       R"(err {"code":"proxy_invalid_scheme","detail":""})"},
      {{{"config", {{"mode", "direct"}, {"bypass", {"ok.example", " has space.example "}}, {"pass_to_services", true}}}},
       R"(err {"code":"proxy_bad_no_proxy_entry","detail":"has space.example"})"},
      {{{"config", {{"mode", "direct"}, {"bypass", {"a,b"}}, {"pass_to_services", true}}}},
       R"(err {"code":"proxy_bad_no_proxy_entry","detail":"a,b"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(call("set_network_settings", c.args)), c.reply) << c.args.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(*zorvik::data_dir() / "network.json"));
  EXPECT_TRUE(shell.events().empty());
  // The argument reader's own text for a value that is not a configuration at all.
  auto bad = call("set_network_settings", {{"config", json::array({"direct"})}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.is_string()) << bad.value.dump();
}

TEST_F(NetworkCommands, StoredSettingsReachTheFileThePagesAndTheNextRead) {
  // Bypass entries are trimmed, empties and later duplicates are dropped and order is kept, so
  // these four become corp.example and *.local.
  json config = {{"mode", "custom"},
                 {"url", "http://127.0.0.1:3128"},
                 {"bypass", {" corp.example ", "", "corp.example", "*.local"}},
                 {"pass_to_services", true}};
  EXPECT_EQ(text(call("set_network_settings", {{"config", config}})), "ok null");

  auto file = *zorvik::data_dir() / "network.json";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The settings file is written with owner read/write permission only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "network-changed");
  auto payload = json::parse(events[0].payload);
  // The event payload already carries the normalized bypass list, not the list as sent.
  EXPECT_EQ(payload["bypass"], json({"corp.example", "*.local"})) << events[0].payload;

  auto read = call("get_network_settings");
  ASSERT_TRUE(read.ok) << read.value.dump();
  EXPECT_EQ(read.value["config"]["mode"], "custom");
  EXPECT_EQ(read.value["config"]["url"], "http://127.0.0.1:3128");
  EXPECT_EQ(read.value["config"]["bypass"], json({"corp.example", "*.local"}));
  EXPECT_EQ(read.value["config"]["pass_to_services"], true);
  std::vector<std::string> keys;
  for (const auto& [key, _] : read.value.items()) keys.push_back(key);
  // The reply keeps its members in this declared order rather than alphabetical order.
  EXPECT_EQ(keys, (std::vector<std::string>{"config", "effective_source", "effective_address", "auto_shell",
                                            "auto_system"}));
}

TEST_F(NetworkCommands, ProxyTestThroughAClosedProxyReportsTheFailure) {
  // A loopback port with nothing listening: the test never leaves this machine.
  auto closed = zorvik::testing::HttpTestServer::closed_port();
  auto reply = call("test_proxy", {{"mode", {{"mode", "custom"}, {"url", "http://127.0.0.1:" + std::to_string(closed)}}}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  // A refused connection still makes the command succeed; the result says ok false with elapsed_ms
  // 0 and a text detail. Only malformed arguments make the command itself fail.
  EXPECT_EQ(reply.value["ok"], false);
  EXPECT_EQ(reply.value["elapsed_ms"], 0);
  EXPECT_TRUE(reply.value["detail"].is_string());

  EXPECT_EQ(text(call("test_proxy", json::object())), "err \"command test_proxy missing required key mode\"");
  auto bad = call("test_proxy", {{"mode", {{"mode", "sideways"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.is_string()) << bad.value.dump();
}

}  // namespace
}  // namespace zorvik_app
