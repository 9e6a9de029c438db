/*
 * Tests the shell-call permission layer: which window may call which plugin command, and the URL
 * scope on open_url. It also checks the size of the grant table and its split between the two
 * windows, and the glob matcher. The generated application config is checked too, with its
 * identity, windows and version parsing.
 */
#include "config/capability.hpp"

#include <gtest/gtest.h>

#include "config/app_config.hpp"

namespace zorvik_app {
namespace {

// One permission probe: the calling window's label, the full plugin command, its arguments and
// whether the call should pass.
struct Call {
  const char* window;
  const char* command;
  nlohmann::json args;
  bool allowed;
};

TEST(Capability, WindowGrantsAndUrlScopes) {
  // set_title is allowed for settings but refused for main, the reverse of set_focus.
  const Call cases[] = {
      // settings may not show dialogs, notify, open URLs, reveal files or take the focus.
      {"settings", "plugin:dialog|open", nlohmann::json::object(), false},
      {"settings", "plugin:dialog|message", nlohmann::json::object(), false},
      {"settings", "plugin:notification|notify", nlohmann::json::object(), false},
      {"settings", "plugin:opener|open_url", {{"url", "https://example.com"}}, false},
      {"settings", "plugin:opener|reveal_item_in_dir", {{"path", "/tmp"}}, false},
      {"settings", "plugin:window|set_focus", nlohmann::json::object(), false},
      {"settings", "plugin:window|set_title", nlohmann::json::object(), true},
      {"main", "plugin:window|set_title", nlohmann::json::object(), false},
      {"main", "plugin:window|set_focus", nlohmann::json::object(), true},
      {"main", "plugin:dialog|open", nlohmann::json::object(), true},
      {"main", "plugin:notification|is_permission_granted", nlohmann::json::object(), true},
      // both windows
      {"main", "plugin:clipboard-manager|write_text", {{"text", "x"}}, true},
      {"settings", "plugin:clipboard-manager|write_text", {{"text", "x"}}, true},
      {"main", "plugin:window|start_dragging", nlohmann::json::object(), true},
      {"settings", "plugin:window|start_dragging", nlohmann::json::object(), true},
      // open_url from main: any http(s) URL, mailto: and tel:, nothing else
      {"main", "plugin:opener|open_url", {{"url", "http://localhost:3000/a/b?c=d"}}, true},
      {"main", "plugin:opener|open_url", {{"url", "https://example.com/"}}, true},
      {"main", "plugin:opener|open_url", {{"url", "mailto:dev@example.com"}}, true},
      {"main", "plugin:opener|open_url", {{"url", "tel:+4912345"}}, true},
      {"main", "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, false},
      {"main", "plugin:opener|open_url", {{"url", "javascript:alert(1)"}}, false},
      {"main", "plugin:opener|open_url", nlohmann::json::object(), false},
      // unknown windows, unknown or malformed commands
      {"other", "plugin:clipboard-manager|write_text", nlohmann::json::object(), false},
      {"main", "plugin:shell|execute", nlohmann::json::object(), false},
      {"main", "plugin:window", nlohmann::json::object(), false},
      {"main", "plugin:window|SET_FOCUS", nlohmann::json::object(), false},
  };
  for (const auto& c : cases) {
    // check_shell_call returns a refusal when the call is denied and nothing when it passes, so an
    // allowed call is one whose result holds no value.
    auto refused = check_shell_call(c.window, c.command, c.args);
    EXPECT_EQ(!refused.has_value(), c.allowed) << c.window << " " << c.command << " " << c.args.dump();
  }
}

TEST(Capability, GrantCounts) {
  auto all = granted_commands();
  EXPECT_EQ(all.size(), 117u);
  // Each command lands in exactly one bucket, by whether any of its grants names main and any
  // names settings; 94 + 22 + 1 is the full 117, so every granted command is granted to at least
  // one of the two windows.
  size_t both = 0, main_only = 0, settings_only = 0;
  for (const auto& name : all) {
    bool m = false, s = false;
    for (const auto& g : grants_for(name)) {
      m = m || g.window == "main";
      s = s || g.window == "settings";
    }
    both += m && s;
    main_only += m && !s;
    settings_only += s && !m;
  }
  EXPECT_EQ(both, 94u);
  EXPECT_EQ(main_only, 22u);
  EXPECT_EQ(settings_only, 1u);
  // open_url: one entry without scope and one with scope 1, both for main.
  auto open_url = grants_for("plugin:opener|open_url");
  ASSERT_EQ(open_url.size(), 2u);
  // Entry order matters: the unscoped grant comes first and the scoped one second.
  EXPECT_FALSE(open_url[0].scope.has_value());
  EXPECT_EQ(open_url[1].scope, 1);
}

TEST(Capability, GlobMatch) {
  // A double star crosses slashes and a single star does not, "?" matches one character, and a
  // pattern without wildcards must match the whole text.
  EXPECT_TRUE(glob_match("http://**", "http://a/b/c"));
  EXPECT_TRUE(glob_match("http://*", "http://host:80"));
  EXPECT_FALSE(glob_match("http://*", "http://host/path"));
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "mainx"));
  EXPECT_TRUE(glob_match("m?in", "main"));
}

TEST(AppConfig, IdentityWindowsAndPolicy) {
  // The config is generated from the embedded assets, and the CSP is checked by its length only.
  auto config = generated_config(embedded_assets());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->product_name, "Zorvik");
  EXPECT_EQ(config->version, (SemVer{0, 9, 5}));
  EXPECT_EQ(config->identifier, "dev.zorvik.app");
  EXPECT_EQ(config->csp.size(), 226u);
  // Window order is fixed, main at index 0 and settings at 1, and settings starts hidden.
  ASSERT_EQ(config->windows.size(), 2u);
  const auto& main = config->windows[0];
  const auto& settings = config->windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.size, (Size{1100, 720}));
  EXPECT_EQ(main.min_size, (Size{960, 600}));
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(settings.label, "settings");
  EXPECT_EQ(settings.page, "settings.html");
  EXPECT_EQ(settings.size, (Size{720, 560}));
  EXPECT_EQ(settings.min_size, (Size{560, 480}));
  EXPECT_FALSE(settings.visible);
  // A version needs all three numeric parts, and a pre-release suffix is rejected.
  EXPECT_FALSE(parse_semver("0.9"));
  EXPECT_FALSE(parse_semver("0.9.5-beta"));
}

}  // namespace
}  // namespace zorvik_app
