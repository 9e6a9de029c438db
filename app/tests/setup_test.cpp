#include "setup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "app_fixture.hpp"
#include "zorvik/data_file.hpp"
#include "commands/info_commands.hpp"
#include "zorvik/network_config.hpp"

namespace zorvik_app {
namespace {
namespace fs = std::filesystem;

// Start-up without a window: the real steps against a temporary home.
class Setup : public ::testing::Test {
 protected:
  ~Setup() override {
    if (auto state = app.states.get()) {
      engine = engine_handle(*state);
      zorvik::block_on_stop_all(*engine);
    }
    runtime.stop();
  }
  zorvik::testing::TempHome home;
  // Outlives the run time: tasks still under way (the initial tool scan) end with it.
  std::shared_ptr<zorvik::Engine> engine;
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


// Nothing in the data folder can stop or hang the start: each file that start-up reads, made
// hostile in each way, leaves the program starting with that file's defaults.
enum class Hostile { folder, fifo, dangling_link, huge, not_utf8 };
const std::string kNotUtf8 = "en\xff\xfe\xc0{\"version\":1}";

struct HostileCase {
  const char* file;
  Hostile kind;
};

std::string case_name(const ::testing::TestParamInfo<HostileCase>& info) {
  static const char* kinds[] = {"folder", "fifo", "dangling_link", "huge", "not_utf8"};
  std::string name = std::string(info.param.file) + "_" + kinds[static_cast<int>(info.param.kind)];
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

void make_hostile(const fs::path& p, Hostile kind) {
  fs::create_directories(p.parent_path());
  switch (kind) {
    case Hostile::folder:
      fs::create_directories(p / "inner");
      break;
    case Hostile::fifo:
      ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
      break;
    case Hostile::dangling_link:
      fs::create_symlink(p.parent_path() / "nowhere", p);
      break;
    case Hostile::huge: {
      // Sparse: 2 GiB that take no room, but whoever reads them whole takes 2 GiB.
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
      ::close(fd);
      break;
    }
    case Hostile::not_utf8:
      zorvik::testing::write_file(p, kNotUtf8);
      break;
  }
}

class HostileStartFiles : public Setup, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileStartFiles, StartGoesOnWithDefaults) {
  const auto& c = GetParam();
  fs::path data = home / "home/.local/share/dev.zorvik.app";
  fs::path file = data / c.file;
  make_hostile(file, c.kind);
  fs::create_directories(home / "empty-bin");
  ::setenv("PATH", (home / "empty-bin").c_str(), 1);  // the initial tool scan finds nothing
  ::setenv("ZORVIK_API_PORT", "0", 1);

  ::testing::internal::CaptureStderr();
  auto started = std::async(std::launch::async, [this] { return setup(app); });
  if (started.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "start-up hangs on " << file;
    // A reader stuck on the FIFO gets its end of file.
    int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  auto result = started.get();
  std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("ZORVIK_API_PORT");
  ASSERT_TRUE(result) << result.error().detail;

  auto state = app.states.get();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->locale, "zh");
  EXPECT_EQ(state->terminal, "Terminal");
  EXPECT_TRUE(engine_handle(*state)->list_projects().empty());

  const std::string name = c.file;
  std::error_code ec;
  if (name == "projects.json") {
    // A file that reads but does not parse is set aside whole; any other stays as it is.
    if (c.kind == Hostile::not_utf8) {
      EXPECT_EQ(zorvik::testing::read_file(data / "projects.json.bak"), kNotUtf8);
    } else {
      EXPECT_TRUE(fs::exists(fs::symlink_status(file, ec)));
      EXPECT_FALSE(fs::exists(data / "projects.json.bak"));
    }
  }
  if (name == "agent-token") {
    // A file that holds no token is replaced by a new one; one that cannot be replaced
    // leaves the local API off and says so.
    auto token = zorvik::read_data_file(file, 1024);
    bool replaced = token.outcome == zorvik::FileRead::ok && token.bytes.size() == 64;
    bool disabled = err.find("local API disabled (token read/write failed: ") != std::string::npos;
    EXPECT_TRUE(replaced != disabled) << err;
    EXPECT_EQ(replaced, c.kind == Hostile::huge || c.kind == Hostile::not_utf8) << err;
  }
}

const char* const kStartFiles[] = {"projects.json", "network.json",   "cli-cache.json", "cli-user.json",
                                   "cli-action-logs.json", "locale",  "terminal",       "agent-token",
                                   "events.jsonl",  "bin/zorvik-mcp"};

std::vector<HostileCase> all_hostile_cases() {
  std::vector<HostileCase> out;
  for (const char* file : kStartFiles) {
    for (Hostile kind : {Hostile::folder, Hostile::fifo, Hostile::dangling_link, Hostile::huge, Hostile::not_utf8})
      out.push_back({file, kind});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileStartFiles, ::testing::ValuesIn(all_hostile_cases()), case_name);

std::string reply_text(const CommandReply& r) { return to_invoke_reply(r).value.dump(); }

// Settings files whose bytes start-up refused start the program on the defaults; the first
// change of each setting keeps those bytes aside, whole, before it writes the new value.
TEST_F(Setup, RefusedSettingsFilesAreKeptAtTheirFirstSave) {
  using nlohmann::json;
  struct Case {
    const char* file;
    std::string bytes;
    const char* command;
    json args;
    std::string written;
  };
  const Case cases[] = {
      {"network.json", R"({"mode":"direct",)", "set_network_settings",
       {{"config", {{"mode", "custom"}, {"url", "http://127.0.0.1:3128"}, {"bypass", json::array()},
                    {"pass_to_services", false}}}},
       R"({"mode":"custom","url":"http://127.0.0.1:3128","bypass":[],"pass_to_services":false})"},
      {"locale", "\xFF\xFE" "en", "set_locale", {{"locale", "en"}}, "en"},
      {"terminal", "\xFF\xFE" "Kitty", "terminal_set_default", {{"terminalId", "Kitty"}}, "Kitty"},
  };
  const fs::path data = home / "home/.local/share/dev.zorvik.app";
  for (const auto& c : cases) zorvik::testing::write_file(data / c.file, c.bytes);
  fs::create_directories(home / "empty-bin");
  ::setenv("PATH", (home / "empty-bin").c_str(), 1);  // the initial tool scan finds nothing
  ::setenv("ZORVIK_API_PORT", "0", 1);
  ASSERT_TRUE(setup(app));
  ::unsetenv("ZORVIK_API_PORT");

  auto state = app.states.get();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->locale, "zh");
  EXPECT_EQ(state->terminal, "Terminal");
  EXPECT_EQ(zorvik::current_network_config().mode.kind, zorvik::ProxyMode::Kind::automatic);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(testing::text(testing::invoke(app, c.command, c.args)), "ok null");
    EXPECT_EQ(zorvik::testing::read_file(data / (std::string(c.file) + ".bak")), c.bytes);
    EXPECT_EQ(zorvik::testing::read_file(data / c.file), c.written);
  }
}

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
