/*
 * Exercises the tray's action handlers against a live engine and a recording fake shell. Menu
 * choices go through shell.choose to the handlers installed by setup_tray, and the same task
 * functions are also run directly to completion with run(). Results are read from service state,
 * from the engine's audit events tagged with the gui actor, and from the call lines the shell
 * records. Menu handlers do not wait for their tasks, so most checks poll in 50 ms steps.
 */
#include "tray/tray_actions.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <iterator>
#include <thread>

#include "app_fixture.hpp"
#include "shutdown.hpp"
#include "tray/tray_menu.hpp"

namespace zorvik_app {
namespace {

using zorvik::ServiceState;

// Alive: the process exists and is not a zombie.
bool process_alive(uint32_t pid) {
  // Reads /proc/<pid>/stat. The state letter sits two characters after the last ')', just past the
  // closing parenthesis and a space. rfind is used so that a command name holding ')' cannot
  // mislead the search. For "123 (sleep) S ..." close is 10 and text[12] is 'S', so the process
  // counts as alive. A process that no longer exists gives an empty text and npos, so it counts as
  // not alive, and so does a zombie ('Z').
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

class TrayActions : public testing::AppFixture {
 protected:
  // The status is discarded. The call installs the tray, so the shell's first recorded call is the
  // icon line that later tests expect.
  TrayActions() { (void)setup_tray(app); }

  // The default command sleeps for 600 s, so a started service stays running for the whole test.
  // Without a given path the project gets its own folder.
  void add(const std::string& id, const std::string& command = "exec sleep 600",
           std::optional<std::string> url = std::nullopt, std::optional<std::string> path = std::nullopt) {
    zorvik::ProjectConfig c;
    c.id = id;
    c.name = id;
    c.path = path ? *path : folder(id);
    c.command = command;
    c.url = std::move(url);
    ASSERT_TRUE(engine->add_project(c).ok());
  }
  void start(const std::string& id) {
    // Starts as the api actor and blocks until the start finishes. Those starts therefore never
    // show up in gui_events, which keeps only gui entries.
    auto r = boost::asio::co_spawn(runtime.executor(), engine->start(id, zorvik::Actor::api), boost::asio::use_future);
    ASSERT_TRUE(r.get().ok());
  }
  // Dereferences the service lookup twice, so the project must already exist.
  ServiceState state(const std::string& id) { return (*engine->service(id))->current_status().status; }
  // Polls every 50 ms for up to 1200 rounds, about 60 s in all, and returns false if the state
  // never arrives.
  bool wait_state(const std::string& id, ServiceState want) {
    for (int i = 0; i < 1200; ++i) {
      if (state(id) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Runs one action task to its end (the menu handler does not wait for them).
  void run(boost::asio::awaitable<void> task) {
    // get() blocks this thread until the task ends and rethrows any exception the task threw.
    boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
  }
  // Returns the actions of the gui actor for one project, in the order the engine recorded them.
  std::vector<std::string> gui_events(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : engine->audit_events()) {
      if (e.project_id == id && e.actor == zorvik::Actor::gui) out.push_back(e.action);
    }
    return out;
  }
  // True once some recorded call equals line exactly. The installed-menus argument is ignored.
  bool wait_call(const std::string& line) {
    return shell.wait_for_calls(
        [&](const auto& calls, const auto&) { return std::find(calls.begin(), calls.end(), line) != calls.end(); });
  }
};

TEST_F(TrayActions, ToggleStartsAndStopsAsTheGui) {
  add("web");
  shell.choose("toggle.web");
  ASSERT_TRUE(wait_state("web", ServiceState::running));
  shell.choose("toggle.web");
  ASSERT_TRUE(wait_state("web", ServiceState::stopped));
  // The audit entries can land after the state change, so this waits until both have been recorded
  // before comparing.
  for (int i = 0; i < 1200 && gui_events("web").size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gui_events("web"), (std::vector<std::string>{"start", "stop"}));
}

// "exit 3" fails, which leaves the project in error. A toggle of a project in error starts it
// rather than stopping it, and update_project swaps in a command that keeps running.
TEST_F(TrayActions, ToggleStartsAFailedProjectAgain) {
  add("bad", "exit 3");
  run(tray_toggle_task("bad", engine));
  ASSERT_TRUE(wait_state("bad", ServiceState::error));
  // The failed command now succeeds: the toggle starts it again.
  auto handle = *engine->service("bad");
  auto config = handle->config();
  config.command = "exec sleep 600";
  ASSERT_TRUE(engine->update_project(config).ok());
  shell.choose("toggle.bad");
  ASSERT_TRUE(wait_state("bad", ServiceState::running));
}

// None of these ids names an action on an existing project: an empty id after the prefix, an
// unknown id, a bare word, a wrong-case prefix, the empty string, and entries that are shown
// disabled.
TEST_F(TrayActions, UnknownProjectsAndOtherIdsDoNothing) {
  add("web");
  for (const char* id : {"toggle.", "toggle.nope", "reveal.nope", "copy.nope", "openurl.nope", "noop", "noop-empty",
                         "open-settings", "view-list", "toggle", "Toggle.web", ""}) {
    shell.choose(id);
  }
  run(tray_toggle_task("", engine));
  run(tray_toggle_task("nope", engine));
  run(tray_copy_path_task(app, "nope", engine));
  run(tray_reveal_task(app, "nope", engine));
  run(tray_open_url_task(app, "nope", engine));
  // The spawned tasks of the loop above have had every chance to run by now: a toggle of
  // "web" in their midst would have started it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Unknown ids must have no effect on "web": no start, no audit event, and no shell call beyond
  // the icon set up in the constructor.
  EXPECT_EQ(state("web"), ServiceState::stopped);
  EXPECT_TRUE(engine->audit_events().empty());
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"tray icon zorvik-tray"}));
}

// The stored path keeps its "/../". Copy puts the text exactly as configured, and keeps doing so
// after the folder is deleted. Reveal makes no call once the folder is gone.
TEST_F(TrayActions, CopyPutsTheStoredPathEvenWhenTheFolderIsGone) {
  std::string stored = folder("real") + "/../real";
  add("p", "exec sleep 600", std::nullopt, stored);
  shell.choose("copy.p");
  ASSERT_TRUE(wait_call("clipboard " + stored));
  std::filesystem::remove_all(folder("real"));
  run(tray_copy_path_task(app, "p", engine));
  run(tray_reveal_task(app, "p", engine));
  auto calls = shell.calls();
  // Two copies: one from the menu choice and one from the direct run.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "clipboard " + stored), 2);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("reveal "); }), 0);
}

// Reveal shows the symlink's resolved target, compared here against canonical(real).
TEST_F(TrayActions, RevealShowsTheResolvedFolder) {
  std::string real = folder("target");
  std::filesystem::create_directory_symlink(real, home.root() / "link");
  add("p", "exec sleep 600", std::nullopt, (home.root() / "link").string());
  shell.choose("reveal.p");
  const std::string revealed = "reveal " + std::filesystem::canonical(real).string();
  EXPECT_TRUE(wait_call(revealed));

  // The same folder typed under the home folder (HOME is the temporary home's).
  std::filesystem::create_directory_symlink(real, home.root() / "home/link");
  // "~/link" is expanded against HOME before being resolved, so it reaches the same canonical
  // folder and a second identical reveal line appears.
  add("h", "exec sleep 600", std::nullopt, "~/link");
  shell.choose("reveal.h");
  EXPECT_TRUE(shell.wait_for_calls(
      [&](const auto& calls, const auto&) { return std::count(calls.begin(), calls.end(), revealed) == 2; }));
}

// The URL opens only when the project is running and its URL is http or https. The run while "web"
// is stopped makes no call, and neither do the file: and javascript: URLs after their projects
// start, so exactly one open_url line appears.
TEST_F(TrayActions, OpenUrlOnlyForARunningProjectWithAWebUrl) {
  add("web", "exec sleep 600", "http://localhost:5173/app");
  add("file", "exec sleep 600", "file:///etc/passwd");
  add("js", "exec sleep 600", "javascript:alert(1)");
  run(tray_open_url_task(app, "web", engine));  // stopped: nothing
  start("web");
  start("file");
  start("js");
  run(tray_open_url_task(app, "file", engine));
  run(tray_open_url_task(app, "js", engine));
  shell.choose("openurl.web");
  ASSERT_TRUE(wait_call("open_url http://localhost:5173/app"));
  auto calls = shell.calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("open_url"); }), 1);
}

// With both windows present, only "main" is shown, and it is focused.
TEST_F(TrayActions, OpenShowsAndFocusesTheMainWindow) {
  shell.windows = {"main", "settings"};
  shell.choose("open");
  EXPECT_EQ(shell.shown, (std::vector<std::string>{"main focused"}));
}

// on_exit stands in for the program's exit and runs run_exit_road. "c" traps TERM, so only a kill
// can end it.
TEST_F(TrayActions, QuitRunsTheExitRoadAndStopsEveryService) {
  shell.on_exit = [this] { run_exit_road(app.states); };
  add("a");
  add("b");
  add("c", "trap '' TERM; while :; do sleep 0.1; done");  // ignores the terminate signal
  std::vector<uint32_t> pids;
  for (const char* id : {"a", "b", "c"}) {
    start(id);
    // The pid is saved now, because quitting clears the service's process information.
    pids.push_back(*(*engine->service(id))->current_status().pid);
  }
  ::testing::internal::CaptureStderr();
  shell.choose("quit");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "app exiting: stopping all managed services…\n");
  EXPECT_EQ(shell.calls().back(), "exit 0");
  // An empty pgid means the engine no longer tracks a process group for the service.
  for (const char* id : {"a", "b", "c"}) EXPECT_FALSE((*engine->service(id))->pgid()) << id;
  // The one that ignored the terminate signal was killed last; the kill lands a moment later.
  for (uint32_t pid : pids) {
    // Each process gets up to 200 × 50 ms = 10 s to vanish; a zombie already counts as gone.
    for (int i = 0; i < 200 && process_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(process_alive(pid)) << pid;
  }
}

}  // namespace
}  // namespace zorvik_app
