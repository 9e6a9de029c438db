/*
 * Tests three folder commands through the real command table. detect_project_command guesses how
 * to start one folder, detect_subprojects lists guesses for its child folders, and path_is_dir
 * reports whether a path is a folder. Links are followed and "~/" is read under the home folder.
 * Missing paths, files, empty text and paths with an embedded NUL give null, [] or false instead
 * of errors.
 */
#include "commands/detect_commands.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace zorvik_app {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// The folder commands through the real command table, as the pages call them.
class DetectCommands : public testing::AppFixture {
 protected:
  // Sends the path as the only argument and renders the reply as "ok " or "err " followed by the
  // JSON value.
  std::string text(const std::string& command, const std::string& path) {
    auto r = call(command, {{"path", path}});
    return (r.ok ? "ok " : "err ") + r.value.dump();
  }
};

// mono holds a Node folder with a dev script, a Cargo folder and a folder with no rule, but mono
// itself has no file that can be detected.
TEST_F(DetectCommands, AnswersForFoldersFilesLinksAndNothing) {
  fs::path web = folder("mono/web");
  zorvik::testing::write_file(web / "package.json", R"({"description":"Shop","scripts":{"dev":"vite"}})");
  fs::path api = folder("mono/api");
  zorvik::testing::write_file(api / "Cargo.toml", "[package]\nname = \"api\"\n");
  folder("mono/docs");  // nothing to start
  fs::path mono = home.root() / "mono";
  fs::create_directory_symlink(web, home.root() / "web-link");
  zorvik::testing::write_file(home.root() / "file.txt", "x");
  fs::create_directory_symlink(web, home.root() / "home/web");  // HOME is the temporary home's

  struct Case {
    const char* command;
    std::string path;
    std::string reply;
  };
  // The command comes from scripts.dev, the note from the description "Shop", and dir is "."
  // because the guess is for the folder itself.
  const std::string web_guess =
      R"({"command":"npm run dev","source":"package.json","stacks":[{"name":"Node.js"}],"dir":".","note":"Shop"})";
  const Case cases[] = {
      {"detect_project_command", web.string(), "ok " + web_guess},
      {"detect_project_command", (home.root() / "web-link").string(), "ok " + web_guess},
      {"detect_project_command", mono.string(), "ok null"},
      {"detect_project_command", (home.root() / "file.txt").string(), "ok null"},
      {"detect_project_command", (home.root() / "missing").string(), "ok null"},
      {"detect_project_command", "", "ok null"},
      {"detect_subprojects", (home.root() / "missing").string(), "ok []"},
      {"detect_subprojects", (home.root() / "file.txt").string(), "ok []"},
      {"path_is_dir", mono.string(), "ok true"},
      {"path_is_dir", (home.root() / "web-link").string(), "ok true"},
      {"path_is_dir", (home.root() / "file.txt").string(), "ok false"},
      {"path_is_dir", (home.root() / "missing").string(), "ok false"},
      {"path_is_dir", "", "ok false"},
      // A folder typed under the home folder.
      {"detect_project_command", "~/web", "ok " + web_guess},
      {"path_is_dir", "~/web", "ok true"},
      {"path_is_dir", "~/missing", "ok false"},
      // A NUL byte ends the path for the system: the text before it is not what was asked.
      {"detect_project_command", web.string() + std::string("\0/x", 3), "ok null"},
      {"detect_subprojects", mono.string() + std::string("\0", 1), "ok []"},
      {"path_is_dir", mono.string() + std::string("\0/missing", 9), "ok false"},
  };
  // The folder, its link and "~/web" all give the same guess.
  for (const auto& c : cases) EXPECT_EQ(text(c.command, c.path), c.reply) << c.command << " " << c.path;

  // Sub-projects come by folder name; the one without a rule is left out.
  auto subs = call("detect_subprojects", {{"path", mono.string()}});
  ASSERT_TRUE(subs.ok) << subs.value.dump();
  ASSERT_EQ(subs.value.size(), 2u) << subs.value.dump();
  EXPECT_EQ(subs.value[0]["dir"], "api");
  EXPECT_EQ(subs.value[0]["source"], "Cargo.toml");
  EXPECT_EQ(subs.value[1]["dir"], "web");
  EXPECT_EQ(subs.value[1]["command"], "npm run dev");
}

// A missing or non-text path is refused with the same messages as other commands' arguments.
TEST_F(DetectCommands, PathMustBeText) {
  for (const char* command : {"detect_project_command", "detect_subprojects", "path_is_dir"}) {
    EXPECT_EQ(call(command, json::object()).value, "command " + std::string(command) + " missing required key path");
    EXPECT_EQ(call(command, {{"path", 1}}).value,
              "invalid args `path` for command `" + std::string(command) + "`: invalid type: integer `1`, expected a string");
  }
}

}  // namespace
}  // namespace zorvik_app
