/*
 * Tests the JSON form of NetworkConfig. network_config_json writes mode, a url only for custom,
 * bypass and pass_to_services. read_network_config reads that form back, accepting keys in any
 * order with defaults, and refuses malformed documents with descriptive error text. Two more tests
 * cover proxy_mode_from_json for a bare mode argument and show that the process-wide setting is
 * replaced as a whole.
 */
#include "zorvik/network_config.hpp"

#include <gtest/gtest.h>

#include "zorvik/json_read.hpp"

namespace zorvik {
namespace {

// The default config is auto with an empty bypass and false. The custom url keeps its surrounding
// spaces both ways, so neither writing nor reading trims it.
TEST(NetworkConfigJson, WritesTheFileFormAndReadsItBack) {
  struct Case {
    NetworkConfig config;
    std::string text;
  } cases[] = {
      {NetworkConfig{}, R"({"mode":"auto","bypass":[],"pass_to_services":false})"},
      {NetworkConfig{ProxyMode::direct(), {"a.local"}, true},
       R"({"mode":"direct","bypass":["a.local"],"pass_to_services":true})"},
      {NetworkConfig{ProxyMode::custom(" http://u:p@h:1 "), {}, false},
       R"({"mode":"custom","url":" http://u:p@h:1 ","bypass":[],"pass_to_services":false})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(network_config_json(c.config).dump(), c.text);
    auto back = read_network_config(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error();
    EXPECT_EQ(*back, c.config) << c.text;
  }
}

TEST(NetworkConfigJson, ReadsKeysInAnyOrderWithDefaults) {
  // The unknown key "other" is ignored, and the missing bypass and pass_to_services take their
  // defaults.
  auto r = read_network_config(R"( {"other":1,"url":"socks5://h:1","mode":"custom"}  )");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (NetworkConfig{ProxyMode::custom("socks5://h:1"), {}, false}));
  // A url beside another mode is ignored.
  r = read_network_config(R"({"mode":"direct","url":"http://x"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->mode, ProxyMode::direct());
}

// Each error is matched as a substring. Duplicate keys, an unknown mode, wrong value types,
// trailing text after the object and a top-level array are all refused.
TEST(NetworkConfigJson, RefusesBadDocuments) {
  struct Case {
    std::string text;
    std::string error;  // expected within the error text
  } cases[] = {
      {R"({"bypass":[]})", "missing field `mode`"},
      {R"({"mode":"custom"})", "missing field `url`"},
      {R"({"mode":"auto","mode":"direct"})", "duplicate field `mode`"},
      {R"({"mode":"auto","bypass":[],"bypass":[]})", "duplicate field `bypass`"},
      {R"({"mode":"manual"})", "unknown variant `manual`, expected one of `auto`, `direct`, `custom`"},
      {R"({"mode":"auto","bypass":"a,b"})", "invalid type: string \"a,b\", expected a sequence"},
      {R"({"mode":"auto","bypass":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"mode":"auto","pass_to_services":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"mode":"custom","url":5})", "invalid type: integer `5`, expected a string"},
      {R"({"mode":"auto"} x)", "parse error"},
      {R"([])", "invalid type: sequence"},
  };
  for (const auto& c : cases) {
    auto r = read_network_config(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " -> " << r.error();
  }
}

TEST(NetworkConfigJson, ReadsAProxyModeArgument) {
  auto parse = [](const std::string& text) {
    // proxy_mode_from_json needs an object with "mode" and, for custom, "url". A bare string such
    // as "auto" is refused.
    return proxy_mode_from_json(*json_read::parse_json_document(text));
  };
  EXPECT_EQ(*parse(R"({"mode":"auto"})"), ProxyMode::automatic());
  EXPECT_EQ(*parse(R"({"mode":"custom","url":"http://h:1"})"), ProxyMode::custom("http://h:1"));
  EXPECT_EQ(parse(R"({"mode":"custom"})").error(), "missing field `url`");
  EXPECT_FALSE(parse(R"("auto")").ok());
}

TEST(NetworkConfig, CurrentConfigurationIsReplacedWhole) {
  set_network_config(NetworkConfig{ProxyMode::custom("http://h:1"), {"x"}, true});
  EXPECT_EQ(current_proxy_mode(), ProxyMode::custom("http://h:1"));
  EXPECT_EQ(current_network_config().bypass, std::vector<std::string>{"x"});
  // Setting the default again restores the process-wide state, so later tests see the default
  // config.
  set_network_config(NetworkConfig{});
  EXPECT_EQ(current_network_config(), NetworkConfig{});
}

}  // namespace
}  // namespace zorvik
