/*
 * Tests adding, updating and removing projects and tailing their logs through Engine, with the
 * store in data/projects.json under a TempHome. The Registry fixture creates an Engine with a log
 * folder and subscribes to projects_changed when it is constructed. changes() can then count the
 * messages each step sent by draining the receiver. remove() runs the remove_project coroutine on
 * a one-off Runtime and blocks on its future, while add and update return directly.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "test_env.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/runtime.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// The path, "/srv/x", holds no files, so no stacks are detected for it.
ProjectConfig project(std::string id, std::string name = "Web") {
  return ProjectConfig{.id = std::move(id), .name = std::move(name), .path = "/srv/x", .command = "run"};
}

class Registry : public ::testing::Test {
 protected:
  Registry() : engine_(Engine::create(home_ / "data/projects.json", home_ / "data/logs")) {}
  // Drains every pending message and returns the count, so each call also resets the tally for the
  // next check.
  size_t changes() {
    size_t n = 0;
    while (changed_.try_recv().has_value()) ++n;
    return n;
  }
  EngineResult<void> remove(const std::string& id) {
    Runtime rt(1, 1);
    return boost::asio::co_spawn(rt.executor(), engine_->remove_project(id), boost::asio::use_future).get();
  }
  fs::path store() const { return home_ / "data/projects.json"; }

  TempHome home_;
  std::shared_ptr<Engine> engine_;
  // Members are initialised in declaration order: home_ exists before engine_ is created from it,
  // and engine_ exists before this initialiser subscribes to it.
  Broadcast<ProjectsChanged>::Receiver changed_ = engine_->projects_changed().subscribe();
};

// An empty id is replaced by 16 lowercase hex characters, the file is written, and one change is
// sent. The refused inputs are an id over 64 characters or with a space, names that count as
// empty, and a duplicate id. None of them alters the file, sends a change or adds a project.
TEST_F(Registry, AddSavesAnnouncesAndRefusesBadInput) {
  auto id = engine_->add_project(project(""));
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->size(), 16u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(fs::exists(store()));
  EXPECT_EQ(changes(), 1u);

  struct Case {
    ProjectConfig config;
    const char* message;
  } refused[] = {
      {project(std::string(65, 'a')),
       "failed to start: project id may only contain letters, digits, underscore or hyphen (max 64 chars): "},
      {project("a b", "   "), "failed to start: project id may only contain"},
      {project("ok", "   "), "failed to start: project name must not be empty"},
      {project("ok2", "\xe3\x80\x80"), "failed to start: project name must not be empty"},
      {project(*id), "project id already exists: "},
  };
  const std::string before = read_file(store());
  for (const auto& c : refused) {
    auto r = engine_->add_project(c.config);
    ASSERT_FALSE(r.ok()) << c.config.id;
    // rfind(prefix, 0) == 0 checks that the message starts with the expected text, since some
    // messages go on with the id.
    EXPECT_EQ(r.error().message().rfind(c.message, 0), 0u) << r.error().message();
  }
  EXPECT_EQ(read_file(store()), before);
  EXPECT_EQ(changes(), 0u);
  EXPECT_EQ(engine_->list_projects().size(), 1u);

  // An id of exactly 64 characters is accepted. The name is stored untrimmed, even though the
  // blank check ignores its spaces.
  EXPECT_TRUE(engine_->add_project(project(std::string(64, 'a'), " web ")).ok());
  EXPECT_EQ(engine_->list_projects().back().config.name, " web ");
}

// update_project replaces the whole config: fields the new one leaves out, like url and restart,
// go back to their defaults instead of being kept. Stacks from the caller are dropped, because
// they come from detecting the project's folder.
TEST_F(Registry, UpdateReplacesEveryField) {
  auto p = project("web");
  p.url = "http://localhost:3000";
  p.restart = RestartPolicy::always;
  p.stacks = {{"node", "20"}};  // detection decides, not the caller
  ASSERT_TRUE(engine_->add_project(p).ok());
  EXPECT_TRUE(engine_->list_projects()[0].config.stacks.empty());

  auto changed = project("web", "Renamed");
  ASSERT_TRUE(engine_->update_project(changed).ok());
  auto view = engine_->list_projects().at(0);
  EXPECT_EQ(view.config.name, "Renamed");
  EXPECT_FALSE(view.config.url.has_value());
  EXPECT_EQ(view.config.restart, RestartPolicy::never);
  EXPECT_EQ(engine_->update_project(project("nope")).error(), EngineError::not_found("nope"));

  // Stacks follow the folder the definition names now.
  write_file(home_ / "web/Cargo.toml", "[package]\nname = \"web\"\n");
  auto moved = project("web");
  moved.path = (home_ / "web").string();
  ASSERT_TRUE(engine_->update_project(moved).ok());
  // A Cargo.toml in the newly named folder is detected as Rust, with no version.
  EXPECT_EQ(engine_->list_projects().at(0).config.stacks, (std::vector<StackInfo>{{"Rust", std::nullopt}}));
  // The name is checked before the id is looked up, so an unknown id with an empty name reports
  // the name.
  EXPECT_EQ(engine_->update_project(project("nope", "")).error().message(),
            "failed to start: project name must not be empty");
}

// Removing a project deletes its log file and drops its events from audit_events, while
// events.jsonl keeps all three lines. The store is rewritten without the project. A second remove
// is not_found and leaves the file and the change count untouched.
TEST_F(Registry, RemoveForgetsTheProjectAndItsLog) {
  ASSERT_TRUE(engine_->add_project(project("a")).ok());
  ASSERT_TRUE(engine_->add_project(project("b")).ok());
  write_file(home_ / "data/logs/a.log", "2024-05-01 14:03:59 [OUT] hi\n");
  for (const char* id : {"a", "b", "a"}) engine_->record_event(id, Actor::gui, "start");
  // Drains the messages from the two adds, so only the removal's message is counted.
  changes();
  ASSERT_TRUE(remove("a").ok());
  EXPECT_EQ(changes(), 1u);
  EXPECT_FALSE(fs::exists(home_ / "data/logs/a.log"));
  auto events = engine_->audit_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].project_id, "b");
  const std::string kept = read_file(home_ / "data/events.jsonl");  // the file keeps them all
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 3);
  auto list = engine_->list_projects();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].config.id, "b");
  EXPECT_EQ(read_file(store()).find("\"a\""), std::string::npos);

  const std::string before = read_file(store());
  EXPECT_EQ(remove("a").error().message(), "project not found: a");
  EXPECT_EQ(read_file(store()), before);
  EXPECT_EQ(changes(), 0u);
}

TEST_F(Registry, TailLogs) {
  ASSERT_TRUE(engine_->add_project(project("a")).ok());
  auto h = engine_->service("a").value();
  for (uint64_t i = 1; i <= 3; ++i) h->logs.push(LogLine{i, i, LogStream::out, std::to_string(i)});
  EXPECT_TRUE(engine_->tail_logs("a", 0)->empty());
  EXPECT_EQ(engine_->tail_logs("a", 2)->front().text, "2");
  EXPECT_EQ(engine_->tail_logs("a", 99)->size(), 3u);
  EXPECT_EQ(engine_->tail_logs("x", 1).error(), EngineError::not_found("x"));
}

// Config and state sit side by side. Config leaves out unset optionals but always writes env and
// restart; a project never started is stopped with seq 0.
TEST_F(Registry, ViewJsonPairsConfigAndState) {
  ASSERT_TRUE(engine_->add_project(project("a")).ok());
  EXPECT_EQ(project_view_to_json(engine_->list_projects()[0]).dump(),
            R"({"config":{"id":"a","name":"Web","path":"/srv/x","command":"run","env":{},"restart":"never"},)"
            R"("state":{"status":"stopped","seq":0}})");
}

}  // namespace
}  // namespace zorvik
