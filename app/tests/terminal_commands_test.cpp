/*
 * Tests the terminal commands through the app fixture, with fake launcher scripts on a PATH that
 * holds only a temporary bin folder. Each recording launcher writes its working folder and pid to
 * a record file, so a test can check where a terminal was started, that it keeps running after the
 * reply and is later reaped, and which refusals and failures come back. The fixture restores PATH
 * and kills any launcher a test left running; set_terminal changes the chosen terminal directly in
 * the state, under its mutex.
 */
#include "commands/terminal_commands.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "app_fixture.hpp"

namespace zorvik_app {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::AppFixture;
using zorvik::testing::eventually;
using zorvik::testing::read_file;
using zorvik::testing::write_file;

using testing::text;

// Fake terminal launchers on a PATH of their own; each records where it was started.
class TerminalCommands : public AppFixture {
 protected:
  // PATH is replaced before any test runs, so only launchers written into bin() can be found and
  // the machine's own terminals never are.
  TerminalCommands() { ::setenv("PATH", bin().c_str(), 1); }
  ~TerminalCommands() override {
    // Launchers a test left running, such as the one that sleeps 60 seconds, are killed here so
    // none outlives the test.
    for (pid_t pid : leftovers_) ::kill(pid, SIGKILL);
    ::setenv("PATH", saved_path_.c_str(), 1);
  }
  fs::path bin() { return home.root() / "bin"; }
  fs::path data() { return *zorvik::data_dir(); }
  fs::path record() { return home.root() / "record"; }
  void launcher(const std::string& name, const std::string& body, fs::perms perms = fs::perms::owner_all) {
    write_file(bin() / name, body);
    fs::permissions(bin() / name, perms);
  }
  // A launcher that writes its working folder and its pid, then runs `then`.
  void recording_launcher(const std::string& name, const std::string& then = "exit 0") {
    // The record goes to a .tmp file and is then moved into place, so a reader never sees it half
    // written; it holds "$PWD $$", the folder and then the shell's pid.
    launcher(name, "#!/bin/sh\necho \"$PWD $$\" > '" + record().string() + ".tmp'\n/bin/mv '" + record().string() +
                       ".tmp' '" + record().string() + "'\n" + then + "\n");
  }
  std::string recorded_folder() {
    std::string r = read_file(record());
    // Cuts at the last space, so a folder with spaces comes back whole: "/t/my project 4242" gives
    // "/t/my project".
    return r.substr(0, r.rfind(' '));
  }
  void leave_running(pid_t pid) { leftovers_.push_back(pid); }
  void set_terminal(const std::string& id) {
    // Sets the value in memory only, so no terminal file is written to the data folder.
    std::lock_guard lock(app.states.get()->mutex);
    app.states.get()->terminal = id;
  }

 private:
  // A fixed PATH stands in when none was set, so the destructor always has one to restore.
  std::string saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  std::vector<pid_t> leftovers_;
};

TEST_F(TerminalCommands, ListsTheSystemTerminalAndInstalledOnesInTableOrder) {
  fs::create_directories(bin());
  set_terminal("Terminal");
  EXPECT_EQ(text(call("terminal_list")), R"(ok {"current":"Terminal","apps":[{"id":"Terminal","name":"Terminal"}]})");
  launcher("kitty", "#!/bin/sh\n");
  launcher("wezterm", "#!/bin/sh\n");
  // Read-only, so not executable.
  launcher("alacritty", "#!/bin/sh\n", fs::perms::owner_read);  // not executable: not installed
  fs::create_directories(bin() / "ghostty");                       // a folder is no program
  set_terminal("iTerm");
  // Apps come in table order, not in the order the launchers were written: WezTerm before Kitty.
  // The current id comes from the state even though iTerm is not installed.
  EXPECT_EQ(text(call("terminal_list")),
            R"(ok {"current":"iTerm","apps":[{"id":"Terminal","name":"Terminal"},{"id":"WezTerm","name":"WezTerm"},)"
            R"({"id":"Kitty","name":"Kitty"}]})");
}

TEST_F(TerminalCommands, SetDefaultAcceptsKnownIdsOnly) {
  // Ids match case-sensitively, and a refused id writes no file.
  EXPECT_EQ(text(call("terminal_set_default", {{"terminalId", "iterm"}})),
            R"(err {"code":"unknown_terminal","detail":"iterm"})");
  EXPECT_FALSE(fs::exists(data() / "terminal"));
  // Known but not installed is fine.
  EXPECT_EQ(text(call("terminal_set_default", {{"terminalId", "Hyper"}})), "ok null");
  EXPECT_EQ(read_file(data() / "terminal"), "Hyper");
  EXPECT_EQ(json(call("terminal_list").value)["current"], "Hyper");
  // A non-string id fails at argument parsing and gets a plain string reply, not a code and detail
  // object.
  EXPECT_EQ(text(call("terminal_set_default", {{"terminalId", 3}})),
            "err \"invalid args `terminalId` for command `terminal_set_default`: invalid type: integer `3`, expected a "
            "string\"");

  // Without the data folder the write fails and the state keeps its value; no folder is made.
  fs::remove_all(data());
  // The write needs the existing data folder; it fails as internal and the old value stays.
  EXPECT_EQ(call("terminal_set_default", {{"terminalId", "Kitty"}}).value["code"], "internal");
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_EQ(json(call("terminal_list").value)["current"], "Hyper");
}

TEST_F(TerminalCommands, OpenStartsTheLauncherInTheFolder) {
  std::string project = folder("my project");
  recording_launcher("kitty");
  set_terminal("Kitty");
  EXPECT_EQ(text(call("terminal_open", {{"dir", project}})), "ok null");
  EXPECT_EQ(recorded_folder(), project);

  // An id outside the table (a hand-edited file) opens the system's default terminal; a link
  // to a folder is followed.
  fs::remove(record());
  // This is the launcher the test expects for an id outside the table.
  recording_launcher("x-terminal-emulator");
  set_terminal("Konsole");
  fs::create_directory_symlink(project, home.root() / "link");
  EXPECT_EQ(text(call("terminal_open", {{"dir", (home.root() / "link").string()}})), "ok null");
  // Both sides go through canonical, since the recorded PWD may name the link or its target.
  EXPECT_EQ(fs::canonical(recorded_folder()), fs::canonical(project));

  // A project's folder typed under the home folder.
  fs::remove(record());
  fs::create_directories(home.root() / "home/work");  // HOME is the temporary home's
  EXPECT_EQ(text(call("terminal_open", {{"dir", "~/work"}})), "ok null");
  EXPECT_EQ(fs::canonical(recorded_folder()), fs::canonical(home.root() / "home/work"));
}

TEST_F(TerminalCommands, OpenLeavesARunningTerminalRunning) {
  // exec replaces the shell, so the recorded pid is the sleeping process itself.
  recording_launcher("kitty", "exec /bin/sleep 60");
  set_terminal("Kitty");
  EXPECT_EQ(text(call("terminal_open", {{"dir", folder("p")}})), "ok null");
  std::string r = read_file(record());
  pid_t pid = std::stoi(r.substr(r.rfind(' ') + 1));
  leave_running(pid);
  // Signal 0 only checks that the pid still exists.
  EXPECT_EQ(::kill(pid, 0), 0) << "the terminal keeps running after the answer";
  ::kill(pid, SIGTERM);
  // Reaped by the program once it ends: no zombie stays behind.
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
}

TEST_F(TerminalCommands, OpenRefusals) {
  recording_launcher("kitty");
  set_terminal("Kitty");
  write_file(home.root() / "file", "x");
  struct Case {
    std::string dir;
    std::string reply;
  };
  const Case cases[] = {
      {"relative/path", R"(err {"code":"dir_not_found","detail":"relative/path"})"},
      {folder("p") + "/missing", R"(err {"code":"dir_not_found","detail":")" + folder("p") + R"(/missing"})"},
      {(home.root() / "file").string(), R"(err {"code":"dir_not_found","detail":")" + (home.root() / "file").string() + "\"}"},
      {"", R"(err {"code":"dir_not_found","detail":""})"},
      {"~", R"(err {"code":"dir_not_found","detail":"~"})"},
      {folder("p") + std::string("\0/x", 3), R"(err {"code":"dir_not_found","detail":")" + folder("p") + R"(\u0000/x"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(call("terminal_open", {{"dir", c.dir}})), c.reply) << c.dir;
  EXPECT_FALSE(fs::exists(record())) << "no launcher ran";
}

TEST_F(TerminalCommands, OpenFailures) {
  std::string project = folder("p");
  struct Case {
    const char* terminal;
    std::string launcher;  // script of bin/kitty, or none
    std::string reply;
  };
  // Hyper and iTerm have no launcher on PATH, and iTerm's detail names iTerm2; a launcher killed
  // by a signal is reported as exit code -1.
  const Case cases[] = {
      {"Hyper", "", R"(err {"code":"open_terminal_failed","detail":"no program of Hyper on the PATH"})"},
      {"iTerm", "", R"(err {"code":"open_terminal_failed","detail":"no program of iTerm2 on the PATH"})"},
      {"Kitty", "#!/bin/sh\necho no display >&2\nexit 3\n",
       R"(err {"code":"open_terminal_failed","detail":"kitty exit code 3"})"},
      {"Kitty", "#!/bin/sh\nkill -9 $$\n", R"(err {"code":"open_terminal_failed","detail":"kitty exit code -1"})"},
      {"Kitty", "not a program\n",
       R"x(err {"code":"open_terminal_failed","detail":"spawn kitty: Exec format error (os error 8)"})x"},
  };
  for (const Case& c : cases) {
    // Removed each round, so a script from an earlier case never carries over.
    fs::remove(bin() / "kitty");
    if (!c.launcher.empty()) launcher("kitty", c.launcher);
    set_terminal(c.terminal);
    EXPECT_EQ(text(call("terminal_open", {{"dir", project}})), c.reply) << c.terminal << " " << c.launcher;
  }
}

}  // namespace
}  // namespace zorvik_app
