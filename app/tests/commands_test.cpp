/*
 * Tests the project commands through the fixture's call helper. text() renders each reply as "ok "
 * or "err " followed by the JSON value, so most checks compare exact strings. The tests cover four
 * areas: how dispatch rejects command names and arguments, how engine errors become code/detail
 * objects, a full lifecycle against a real shell process, and a restart that partly fails. The
 * lifecycle test relies on its order of calls, because each step starts from the state the
 * previous step left: add, start, read logs, clear, detail, restart, update, stop, remove.
 */
#include "commands/project_commands.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace zorvik_app {
namespace {
using nlohmann::json;
using testing::AppFixture;

using testing::text;

// Adds nothing to AppFixture; each test gets a fresh fixture and so starts with no projects.
class Commands : public AppFixture {};

// Each row sends one command and expects the whole reply text; ids such as "nope" name no project,
// so every row tests a rejection without setting anything up.
TEST_F(Commands, DispatchRejectionsAndArgumentTexts) {
  struct Case {
    const char* command;
    json args;
    std::string reply;
  };
  // Lookup is exact: a case change, a trailing space (hence two spaces in that message) or a
  // shortened name all fail; tail_logs with nothing reports id before n; a dotted or 65-character
  // id, or a name of only spaces, fails as spawn_failed; update_project without an id gives
  // project_not_found with an empty detail.
  const Case cases[] = {
      {"List_projects", json::object(), "err \"Command List_projects not found\""},
      {"list_projects ", json::object(), "err \"Command list_projects  not found\""},
      {"list_project", json::object(), "err \"Command list_project not found\""},
      {"tail_logs", {{"id", "x"}}, "err \"command tail_logs missing required key n\""},
      {"tail_logs", json::object(), "err \"command tail_logs missing required key id\""},
      {"tail_logs", {{"id", "x"}, {"n", -1}},
       "err \"invalid args `n` for command `tail_logs`: invalid value: integer `-1`, expected u32\""},
      {"tail_logs", {{"id", "x"}, {"n", 1.5}},
       "err \"invalid args `n` for command `tail_logs`: invalid type: floating point `1.5`, expected u32\""},
      {"tail_logs", {{"id", 5}, {"n", 1}},
       "err \"invalid args `id` for command `tail_logs`: invalid type: integer `5`, expected a string\""},
      {"clear_project_logs", {{"id", "x"}}, "err \"command clear_project_logs missing required key projectId\""},
      {"start_service", {{"id", "nope"}}, R"(err {"code":"project_not_found","detail":"nope"})"},
      {"stop_service", {{"id", "nope"}}, R"(err {"code":"project_not_found","detail":"nope"})"},
      {"tail_logs", {{"id", "nope"}, {"n", 5}}, R"(err {"code":"project_not_found","detail":"nope"})"},
      {"live_detail", {{"id", "nope"}}, R"(err {"code":"project_not_found","detail":"nope"})"},
      {"clear_project_logs", {{"projectId", "nope"}}, R"(err {"code":"project_not_found","detail":"nope"})"},
      {"remove_project", {{"id", "nope"}}, R"(err {"code":"project_not_found","detail":"nope"})"},
      {"list_projects", json::object(), "ok []"},
      {"restart_running_services", json::object(), R"(ok {"ok_count":0,"failed":[]})"},
      {"add_project", {{"config", {{"id", "a.b"}, {"name", "n"}, {"path", "/tmp"}, {"command", "true"}}}},
       R"(err {"code":"spawn_failed","detail":"project id may only contain letters, digits, underscore or hyphen (max 64 chars): a.b"})"},
      {"add_project", {{"config", {{"id", std::string(65, 'a')}, {"name", "n"}, {"path", "/tmp"}, {"command", "true"}}}},
       ("err {\"code\":\"spawn_failed\",\"detail\":\"project id may only contain letters, digits, underscore or hyphen "
        "(max 64 chars): " + std::string(65, 'a') + "\"}")},
      {"add_project", {{"config", {{"name", "   "}, {"path", "/tmp"}, {"command", "true"}}}},
       R"(err {"code":"spawn_failed","detail":"project name must not be empty"})"},
      {"update_project", {{"config", {{"id", "ghost"}, {"name", "n"}, {"path", "/tmp"}, {"command", "true"}}}},
       R"(err {"code":"project_not_found","detail":"ghost"})"},
      {"update_project", {{"config", {{"name", "n"}, {"path", "/tmp"}, {"command", "true"}}}},
       R"(err {"code":"project_not_found","detail":""})"},
      {"update_project", {{"config", {{"id", "ghost"}, {"name", " "}, {"path", "/tmp"}, {"command", "true"}}}},
       R"(err {"code":"spawn_failed","detail":"project name must not be empty"})"},
      {"add_project", {{"config", json::array({"", "n", "/tmp", "true"})}},
       "err \"invalid args `config` for command `add_project`: invalid type: sequence, expected struct ProjectConfig\""},
      {"add_project", json::object(), "err \"command add_project missing required key config\""},
  };
  for (const auto& c : cases) {
    // The dumped arguments go into the failure message, so a failing row can be told apart from
    // the others that use the same command name.
    EXPECT_EQ(text(call(c.command, c.args)), c.reply) << c.command << " " << c.args.dump();
  }
  // A config without `command` is refused by the reader and adds nothing.
  auto missing = call("add_project", {{"config", {{"name", "n"}, {"path", "/tmp"}}}});
  // Only the prefix of the message is pinned; the reader's wording after it is not checked, and
  // the following list_projects shows nothing was stored.
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.value.is_string());
  EXPECT_NE(missing.value.get<std::string>().find("invalid args `config` for command `add_project`: "), std::string::npos);
  EXPECT_EQ(text(call("list_projects")), "ok []");
}

// Each engine error kind maps to a fixed code; already_running, not_running and starting also
// carry fixed detail text, while the others pass their argument through as detail.
TEST_F(Commands, EngineErrorsMapToCodes) {
  using E = zorvik::EngineError;
  struct Case {
    E error;
    const char* json;
  };
  const Case cases[] = {
      {E::not_found("p1"), R"({"code":"project_not_found","detail":"p1"})"},
      {E::id_exists("p1"), R"({"code":"project_exists","detail":"p1"})"},
      {E::already_running(), R"({"code":"already_running","detail":"service is already running"})"},
      {E::not_running(), R"({"code":"not_running","detail":"service is not running"})"},
      {E::starting(), R"({"code":"starting","detail":"service is starting, please wait"})"},
      {E::spawn_failed("boom"), R"({"code":"spawn_failed","detail":"boom"})"},
      {E::io("No such file"), R"({"code":"io_error","detail":"No such file"})"},
      {E::config_parse("bad"), R"({"code":"config_error","detail":"bad"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_error_json(command_error_from_engine(c.error)).dump(), c.json);
  // A hint is set directly here and appears after detail; none of the mapped errors above shows a
  // hint key.
  CommandError hinted{"command_exit_code", "x", "dns_hijack"};
  EXPECT_EQ(command_error_json(hinted).dump(), R"({"code":"command_exit_code","detail":"x","hint":"dns_hijack"})");
}

// The project's command prints one line and then replaces the shell with a long sleep, so the
// service stays running for the whole test.
TEST_F(Commands, ProjectLifecycleWithARealService) {
  std::string dir = folder("svc");
  // The extra keys "state" and a null "note" are accepted; the listing below shows that neither is
  // kept, and that env {} and restart "never" are filled in.
  auto added = call("add_project", {{"config",
                                     {{"id", "svc"}, {"name", "Service"}, {"path", dir}, {"state", "ignored"},
                                      {"command", "echo hello; exec sleep 600"}, {"note", nullptr}}}});
  EXPECT_EQ(text(added), "ok \"svc\"");
  // A new project is listed as stopped with seq 0.
  EXPECT_EQ(text(call("list_projects")),
            "ok [{\"config\":{\"id\":\"svc\",\"name\":\"Service\",\"path\":" + json(dir).dump() +
                ",\"command\":\"echo hello; exec sleep 600\",\"env\":{},\"restart\":\"never\"},"
                "\"state\":{\"status\":\"stopped\",\"seq\":0}}]");
  // A second add with the same id is refused even though the other fields differ.
  EXPECT_EQ(text(call("add_project", {{"config", {{"id", "svc"}, {"name", "x"}, {"path", dir}, {"command", "true"}}}})),
            R"(err {"code":"project_exists","detail":"svc"})");

  auto started = call("start_service", {{"id", "svc"}});
  ASSERT_TRUE(started.ok) << started.value.dump();
  // The start reply is the new status, and it includes a pid.
  EXPECT_EQ(started.value["status"], "running");
  EXPECT_TRUE(started.value.contains("pid"));
  EXPECT_EQ(text(call("start_service", {{"id", "svc"}})),
            R"(err {"code":"already_running","detail":"service is already running"})");

  // Output arrives; clearing empties the ring and leaves an empty log file.
  auto has_hello = [&] { return call("tail_logs", {{"id", "svc"}, {"n", 10}}).value.dump().find("\"hello\"") != std::string::npos; };
  // Waits at most 600 × 100 ms, or 60 seconds, before asserting.
  for (int i = 0; i < 600 && !has_hello(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto lines = call("tail_logs", {{"id", "svc"}, {"n", 10}});
  ASSERT_FALSE(lines.value.empty());
  // The last line is "hello" because the sleep that follows it writes nothing.
  EXPECT_EQ(lines.value.back()["text"], "hello") << lines.value.dump();
  // n caps how many lines come back.
  EXPECT_EQ(call("tail_logs", {{"id", "svc"}, {"n", 1}}).value.size(), 1u);
  std::vector<std::string> keys;
  for (auto it = lines.value[0].begin(); it != lines.value[0].end(); ++it) keys.push_back(it.key());
  // The key order of a log line is part of the reply and is pinned here.
  EXPECT_EQ(keys, (std::vector<std::string>{"ts_ms", "seq", "stream", "text"}));
  EXPECT_EQ(text(call("tail_logs", {{"id", "svc"}, {"n", 0}})), "ok []");
  // Clearing replies with null.
  EXPECT_EQ(text(call("clear_project_logs", {{"projectId", "svc"}})), "ok null");
  EXPECT_EQ(text(call("tail_logs", {{"id", "svc"}, {"n", 10}})), "ok []");
  // The log file sits under the data folder at logs/<id>.log; clearing truncates it to zero bytes
  // and does not delete it.
  auto log_file = *zorvik::data_dir() / "logs/svc.log";
  EXPECT_TRUE(std::filesystem::exists(log_file));
  EXPECT_EQ(std::filesystem::file_size(log_file), 0u);

  auto detail = call("live_detail", {{"id", "svc"}});
  ASSERT_TRUE(detail.ok);
  std::vector<std::string> detail_keys;
  for (auto it = detail.value.begin(); it != detail.value.end(); ++it) detail_keys.push_back(it.key());
  // The detail keys and their order are fixed, whatever their contents.
  EXPECT_EQ(detail_keys, (std::vector<std::string>{"metrics", "processes", "probes", "events"}));

  auto restarted = call("restart_running_services");
  // Only the one running service is counted, and nothing fails.
  EXPECT_EQ(text(restarted), R"(ok {"ok_count":1,"failed":[]})");

  // Updating the command of a running project leaves it running.
  EXPECT_EQ(text(call("update_project", {{"config",
                                          {{"id", "svc"}, {"name", "Renamed"}, {"path", dir},
                                           {"command", "exec sleep 601"}, {"restart", {{"on_failure", nullptr}}}}}})),
            "ok null");
  // The object form {"on_failure": null} given for restart is listed back as the plain word
  // "on_failure".
  auto views = call("list_projects").value;
  EXPECT_EQ(views[0]["config"]["name"], "Renamed");
  EXPECT_EQ(views[0]["config"]["restart"], "on_failure");
  EXPECT_EQ(views[0]["state"]["status"], "running");

  auto stopped = call("stop_service", {{"id", "svc"}});
  ASSERT_TRUE(stopped.ok) << stopped.value.dump();
  EXPECT_EQ(stopped.value["status"], "stopped");
  // Stopping a stopped service is refused with not_running.
  EXPECT_EQ(text(call("stop_service", {{"id", "svc"}})), R"(err {"code":"not_running","detail":"service is not running"})");

  // Removing a running project stops it and deletes its log file.
  ASSERT_TRUE(call("start_service", {{"id", "svc"}}).ok);
  // The project is started first so that removal has to stop it too.
  EXPECT_EQ(text(call("remove_project", {{"id", "svc"}})), "ok null");
  EXPECT_FALSE(std::filesystem::exists(log_file));
  // Removal is not repeatable: the second call finds no project.
  EXPECT_EQ(text(call("remove_project", {{"id", "svc"}})), R"(err {"code":"project_not_found","detail":"svc"})");
  EXPECT_EQ(text(call("list_projects")), "ok []");
}

// Leaving out the id makes add_project generate one, and its reply is that id.
TEST_F(Commands, GeneratedIdAndRestartFailureByName) {
  auto added = call("add_project", {{"config", {{"name", "Gen"}, {"path", folder("gen")}, {"command", "exec sleep 600"}}}});
  ASSERT_TRUE(added.ok);
  std::string id = added.value.get<std::string>();
  EXPECT_EQ(id.size(), 16u);
  // The generated id is 16 characters, all lowercase hexadecimal digits.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Two running services; the second's folder goes away, so its restart fails.
  std::string gone = folder("gone");
  // Project "b" is started and then its folder is deleted, so only its restart can fail.
  ASSERT_TRUE(call("add_project", {{"config", {{"id", "b"}, {"name", "Second"}, {"path", gone}, {"command", "exec sleep 600"}}}}).ok);
  ASSERT_TRUE(call("start_service", {{"id", id}}).ok);
  ASSERT_TRUE(call("start_service", {{"id", "b"}}).ok);
  std::filesystem::remove_all(gone);
  auto reply = call("restart_running_services");
  ASSERT_TRUE(reply.ok);
  // The generated project restarts; the failure entry is an array whose first element is the
  // project name "Second", not its id "b".
  EXPECT_EQ(reply.value["ok_count"], 1);
  ASSERT_EQ(reply.value["failed"].size(), 1u) << reply.value.dump();
  EXPECT_EQ(reply.value["failed"][0][0], "Second");
}

}  // namespace
}  // namespace zorvik_app
