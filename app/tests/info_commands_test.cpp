/*
 * Exercises the informational commands through AppFixture's call(): accent colour lookup, engine
 * info, the MCP connection details and their token file, locale changes with menu rebuilding, and
 * opening the settings window. Each test sets fields on the shared AppState or files in the data
 * folder, calls a command by name and compares the reply, mostly as the "ok …"/"err …" text that
 * text() renders. External programs are faked as shell scripts on a PATH that holds only them, and
 * the fixture restores the saved PATH when each test ends.
 */
#include "commands/info_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "accent_color.hpp"
#include "app_fixture.hpp"
#include "platform/exe_path.hpp"

namespace zorvik_app {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::AppFixture;
using zorvik::testing::read_file;
using zorvik::testing::write_file;

using testing::text;

class InfoCommands : public AppFixture {
 protected:
  fs::path data() { return *zorvik::data_dir(); }
  std::shared_ptr<AppState> state() { return app.states.get(); }
  // A program of the given name on a PATH of its own.
  void fake_program(const std::string& name, const std::string& script) {
    // The script goes under the temporary home and PATH is replaced rather than extended, so a
    // real program of that name can never answer instead.
    fs::path bin = home.root() / "bin";
    write_file(bin / name, "#!/bin/sh\n" + script + "\n");
    fs::permissions(bin / name, fs::perms::owner_all);
    ::setenv("PATH", bin.c_str(), 1);
  }
  // Puts back the PATH captured at construction, because fake_program and some tests overwrite the
  // process-wide variable that later tests rely on.
  ~InfoCommands() override { ::setenv("PATH", saved_path_.c_str(), 1); }

 private:
  // Read when the fixture is built, before any test changes PATH; an unset PATH falls back to a
  // minimal search path so the destructor still sets something usable.
  std::string saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
};

// Accent values 0 to 6 each have their own colour and win over the variant, e.g. {4, 6} gives the
// accent-4 colour. A variant of 6 gives the slate colour only when the accent is absent or outside
// 0..6. Every other combination yields no colour.
TEST(AccentColor, SystemTableAndDesktopNames) {
  using V = std::optional<int32_t>;
  struct Case {
    V accent, variant;
    const char* color;  // "" for none
  };
  const Case cases[] = {
      {0, {}, "#FF3B30"}, {1, {}, "#FF9500"}, {2, {}, "#FFCC00"}, {3, {}, "#34C759"},  {4, {}, "#007AFF"},
      {5, {}, "#BF5AF2"}, {6, {}, "#FF2D55"}, {4, 6, "#007AFF"},  {-1, 6, "#8E8E93"}, {7, 6, "#8E8E93"},
      {7, 1, ""},         {-1, {}, ""},       {{}, 1, ""},        {{}, 6, "#8E8E93"},  {{}, {}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accent_color_for(c.accent, c.variant).value_or(""), c.color)
        << (c.accent ? std::to_string(*c.accent) : "none") << " / " << (c.variant ? std::to_string(*c.variant) : "none");
  }
  // Desktop names match exactly and in lower case only: "Blue", "teal" and the empty name map to
  // values for which accent_color_for finds nothing.
  const std::pair<const char*, const char*> names[] = {
      {"red", "#FF3B30"},  {"orange", "#FF9500"}, {"yellow", "#FFCC00"}, {"green", "#34C759"}, {"blue", "#007AFF"},
      {"purple", "#BF5AF2"}, {"pink", "#FF2D55"}, {"slate", "#8E8E93"},  {"teal", ""},         {"Blue", ""},
      {"", ""}};
  for (auto [name, color] : names) {
    auto v = accent_values_for_desktop(name);
    EXPECT_EQ(accent_color_for(v.accent, v.aqua_variant).value_or(""), color) << name;
  }
}

TEST_F(InfoCommands, ReadAccentColorFromTheDesktopSetting) {
  struct Case {
    const char* script;
    const char* reply;
  };
  // The reply must be a single-quoted name, as the settings tool prints it. An unquoted name, an
  // unknown name or a failing run gives null, not an error. The first script answers only when
  // called with exactly the expected get arguments.
  const Case cases[] = {
      {"[ \"$*\" = 'get org.gnome.desktop.interface accent-color' ] && echo \"'blue'\"", "ok \"#007AFF\""},
      {"echo \"'slate'\"", "ok \"#8E8E93\""},
      {"echo \"'teal'\"", "ok null"},
      {"echo 'No such key “accent-color”' >&2; exit 1", "ok null"},
      {"echo blue", "ok null"},
  };
  for (const Case& c : cases) {
    fake_program("gsettings", c.script);
    EXPECT_EQ(text(call("read_accent_color")), c.reply) << c.script;
  }
  ::setenv("PATH", (home.root() / "empty").c_str(), 1);
  EXPECT_EQ(text(call("read_accent_color")), "ok null");
}

TEST_F(InfoCommands, EngineInfoAndReduceTransparency) {
  EXPECT_EQ(text(call("engine_info")), "ok \"zorvik-engine v0.9.5 ready\"");
  EXPECT_EQ(text(call("reduce_transparency")), "ok false");
}

TEST_F(InfoCommands, McpInfoReportsTheTokenTheRunningApiAccepts) {
  // The running token and the file start equal, so every later token check compares against the
  // same 64-character value.
  state()->api_token = std::string(64, 'a');
  write_file(data() / "agent-token", std::string(64, 'a'));
  auto exe = platform::current_exe_path();
  ASSERT_TRUE(exe);
  // With no staged copy in the data folder, bin_path is expected to name zorvik-mcp beside the
  // running executable, and bin_ready stays false.
  std::string fallback = (exe->parent_path() / "zorvik-mcp").string();
  json expected = {{"port", 0}, {"token", std::string(64, 'a')}, {"bin_path", fallback}, {"bin_ready", false}};
  auto before = call("mcp_info");
  ASSERT_TRUE(before.ok) << before.value.dump();
  EXPECT_EQ(json(before.value), expected);
  // Index 1 means "port" directly follows the opening brace, so it is serialized as the first
  // member.
  EXPECT_EQ(before.value.dump().find("\"port\""), 1u) << "members in declared order";

  // The token file is deleted: still the token the server accepts, and the file holds it again.
  fs::remove(data() / "agent-token");
  // A deleted file is recovered from: the reply still carries the in-memory token, and the file is
  // written back with it, owner read/write only.
  auto after = call("mcp_info");
  ASSERT_TRUE(after.ok) << after.value.dump();
  EXPECT_EQ(after.value["token"], std::string(64, 'a'));
  EXPECT_EQ(read_file(data() / "agent-token"), std::string(64, 'a'));
  struct stat st{};
  ASSERT_EQ(::stat((data() / "agent-token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A blank file is written again too.
  write_file(data() / "agent-token", " \n");
  // Whitespace-only content counts as no token, so it is replaced just as the missing file was.
  EXPECT_EQ(call("mcp_info").value["token"], std::string(64, 'a'));
  EXPECT_EQ(read_file(data() / "agent-token"), std::string(64, 'a'));

  // A file someone else wrote is left alone; the answer stays the running token.
  write_file(data() / "agent-token", "other");
  // Non-blank content that differs from the running token is neither used nor overwritten.
  EXPECT_EQ(call("mcp_info").value["token"], std::string(64, 'a'));
  EXPECT_EQ(read_file(data() / "agent-token"), "other");
}

// A directory at the staged path is not ready; once a regular file replaces it, bin_ready turns
// true and bin_path names that staged file instead of the fallback.
TEST_F(InfoCommands, McpInfoStagedProgramMustBeAFile) {
  state()->api_token = "t";
  fs::create_directories(data() / "bin" / "zorvik-mcp");
  EXPECT_EQ(call("mcp_info").value["bin_ready"], false);
  fs::remove(data() / "bin" / "zorvik-mcp");
  write_file(data() / "bin" / "zorvik-mcp", "#!/bin/sh\n");
  auto reply = call("mcp_info");
  EXPECT_EQ(reply.value["bin_ready"], true);
  EXPECT_EQ(reply.value["bin_path"], (data() / "bin" / "zorvik-mcp").string());
}

TEST_F(InfoCommands, McpInfoSaysWhenTheApiIsDisabled) {
  // A recorded disable reason turns mcp_info into an internal error whose detail is that reason
  // prefixed with "local API disabled: ".
  state()->api_disabled_reason = "token read/write failed: Permission denied";
  EXPECT_EQ(text(call("mcp_info")),
            R"(err {"code":"internal","detail":"local API disabled: token read/write failed: Permission denied"})");
}

TEST_F(InfoCommands, SetLocaleWritesTwoBytesAndRebuildsTheMenus) {
  std::vector<std::string> rebuilt;
  // The stub records each locale the menus are rebuilt for, so the test can check one rebuild per
  // successful call.
  state()->rebuild_menus = [&](const std::string& locale) -> zorvik::Result<void> {
    rebuilt.push_back(locale);
    return {};
  };
  // Only the exact text "en" is kept. Every other value, including case, space and newline
  // variants and the empty string, is stored as "zh". The file holds just those two bytes, and
  // get_locale returns the same.
  const std::pair<const char*, const char*> cases[] = {
      {"en", "en"}, {"EN", "zh"}, {" en", "zh"}, {"fr", "zh"}, {"", "zh"}, {"en\n", "zh"}};
  for (auto [arg, stored] : cases) {
    EXPECT_EQ(text(call("set_locale", {{"locale", arg}})), "ok null") << arg;
    EXPECT_EQ(read_file(data() / "locale"), stored) << arg;
    EXPECT_EQ(text(call("get_locale")), std::string("ok \"") + stored + "\"") << arg;
  }
  EXPECT_EQ(rebuilt, (std::vector<std::string>{"en", "zh", "zh", "zh", "zh", "zh"}));
  // An argument object without the locale key is refused by the argument reader with a plain text
  // error.
  EXPECT_EQ(text(call("set_locale", json::object())), "err \"command set_locale missing required key locale\"");
}

TEST_F(InfoCommands, SetLocaleFailures) {
  // A menu that cannot be rebuilt: the error is the answer, the new locale stays in force.
  state()->rebuild_menus = [](const std::string&) -> zorvik::Result<void> {
    return zorvik::Error{"io", "tray menu build failed", std::nullopt};
  };
  EXPECT_EQ(text(call("set_locale", {{"locale", "zh"}})), R"(err {"code":"internal","detail":"tray menu build failed"})");
  EXPECT_EQ(current_locale(*state()), "zh");
  EXPECT_EQ(read_file(data() / "locale"), "zh");

  // Without the data folder nothing changes: not the state, not the menus, no folder made.
  int calls = 0;
  state()->rebuild_menus = [&](const std::string&) -> zorvik::Result<void> {
    ++calls;
    return {};
  };
  // With the data folder gone the write fails first, so the state keeps "zh", the rebuild stub is
  // never called, and the folder is not recreated.
  fs::remove_all(data());
  EXPECT_EQ(call("set_locale", {{"locale", "en"}}).value["code"], "internal");
  EXPECT_EQ(current_locale(*state()), "zh");
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_EQ(calls, 0);
}

TEST_F(InfoCommands, OpenSettingsShowsAndFocusesTheSettingsWindow) {
  // Without a registered settings window the command fails with its own code and an empty detail.
  // Once the window exists, it is unminimized and focused, recorded as one shown entry.
  EXPECT_EQ(text(call("open_settings")), R"(err {"code":"settings_window_missing","detail":""})");
  shell.windows.insert("settings");
  EXPECT_EQ(text(call("open_settings")), "ok null");
  EXPECT_EQ(shell.shown, std::vector<std::string>{"settings unminimized focused"});
}

}  // namespace
}  // namespace zorvik_app
