#include "setup.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "commands/info_commands.hpp"

namespace zorvik_app {
namespace {
namespace fs = std::filesystem;

// Start-up without a window: the real steps against a temporary home.
class Setup : public ::testing::Test {
 protected:
  ~Setup() override {
    if (auto state = app.states.get()) zorvik::block_on_stop_all(*engine_handle(*state));
    runtime.stop();
  }
  zorvik::testing::TempHome home;
  zorvik::Runtime runtime{2, 2};
  testing::RecordingShell shell;
  AppConfig config = *generated_config(embedded_assets());
  App app{runtime, shell, config, {}};
};

TEST_F(Setup, UnknownHomeFailsAtTheEngineStep) {
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "", 1);
  auto result = setup(app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "internal");
  EXPECT_EQ(app.states.get(), nullptr);
}

TEST_F(Setup, UnusableTokenFileLeavesTheCommandsWorking) {
  fs::path data = home / "home/.local/share/dev.zorvik.app";
  fs::create_directories(data / "agent-token");  // a folder: the token can be neither read nor written
  zorvik::testing::write_file(data / "locale", "en\n");
  zorvik::testing::write_file(data / "terminal", "Kitty");
  ::setenv("ZORVIK_API_PORT", "+08080", 1);
  ::testing::internal::CaptureStderr();
  auto result = setup(app);
  std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("ZORVIK_API_PORT");
  ASSERT_TRUE(result);
  EXPECT_NE(err.find("local API disabled (token read/write failed: "), std::string::npos) << err;
  EXPECT_NE(err.find("); GUI features are unaffected\n"), std::string::npos) << err;

  auto state = app.states.get();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->token_path, data / "agent-token");
  EXPECT_EQ(state->locale, "en");
  EXPECT_EQ(state->terminal, "Kitty");
  EXPECT_EQ(state->api_port, 8080);
  // A second registration keeps the first record.
  EXPECT_FALSE(app.states.set(std::make_shared<AppState>("x", "zh", "Terminal", nullptr, 1)));
  EXPECT_EQ(app.states.get(), state);

  // The event bridge runs: a project added through the engine reaches the pages.
  zorvik::ProjectConfig p;
  p.id = "p";
  p.name = "P";
  p.path = (home / "p").string();
  p.command = "true";
  ASSERT_TRUE(engine_handle(*state)->add_project(p));
  EXPECT_TRUE(shell.wait_until([](const auto& events) {
    for (const auto& e : events) {
      if (e.name == "projects-changed" && e.payload == "null") return true;
    }
    return false;
  }));
}

std::string reply_text(const CommandReply& r) { return to_invoke_reply(r).value.dump(); }

TEST_F(Setup, McpInfoGivesTheTokenTheLocalApiWasStartedWith) {
  fs::path data = home / "home/.local/share/dev.zorvik.app";
  zorvik::testing::write_file(data / "agent-token", " " + std::string(64, 'b') + "\n");
  ::setenv("ZORVIK_API_PORT", "0", 1);
  ASSERT_TRUE(setup(app));
  ::unsetenv("ZORVIK_API_PORT");
  auto before = to_invoke_reply(commands::mcp_info(app, {}));
  ASSERT_TRUE(before.ok) << before.value.dump();
  EXPECT_EQ(before.value["token"], std::string(64, 'b'));

  // Deleting the file does not make a new token that the running server would refuse.
  fs::remove(data / "agent-token");
  auto after = to_invoke_reply(commands::mcp_info(app, {}));
  EXPECT_EQ(after.value["token"], std::string(64, 'b'));
  EXPECT_EQ(zorvik::testing::read_file(data / "agent-token"), std::string(64, 'b'));
}

TEST_F(Setup, McpInfoSaysTheLocalApiIsDisabled) {
  fs::path data = home / "home/.local/share/dev.zorvik.app";
  fs::create_directories(data / "agent-token");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(setup(app));
  ::testing::internal::GetCapturedStderr();
  std::string text = reply_text(commands::mcp_info(app, {}));
  EXPECT_EQ(text.find(R"({"code":"internal","detail":"local API disabled: token read/write failed: )"), 0u) << text;
}

}  // namespace
}  // namespace zorvik_app
