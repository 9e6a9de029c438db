#include "commands/path_args.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

namespace zorvik_app {
namespace {
namespace fs = std::filesystem;

// A reply as one line: the path found, or the refusal's code and detail.
std::string outcome(const zorvik::Result<fs::path, CommandError>& r) {
  return r ? "ok " + r->string() : "err " + command_error_json(r.error()).dump();
}

std::string refused(const std::string& given) {
  return "err " + command_error_json(command_error("dir_not_found", given)).dump();
}

// The opener's reveal takes any existing item; terminal_open only a folder. Neither hands on
// a path that another program would read against its own working folder ("~" alone became
// the parent of the program's working folder, "~/does-not-exist" the home folder).
TEST(ExistingPath, RefusesWhatIsNotAnAbsolutePathToSomethingThere) {
  zorvik::testing::TempHome temp;
  const fs::path home = temp / "home";
  fs::create_directories(home / "project");
  zorvik::testing::write_file(home / "notes.txt", "x");
  fs::create_symlink(home / "project", home / "link");
  fs::create_symlink(home / "gone", home / "dangling");
  const std::string project = (home / "project").string(), notes = (home / "notes.txt").string();
  struct Case {
    std::string given;
    std::string any;     // for the reveal
    std::string folder;  // for a terminal
  };
  const Case cases[] = {
      {"~", refused("~"), refused("~")},
      {"~/does-not-exist", refused("~/does-not-exist"), refused("~/does-not-exist")},
      {".", refused("."), refused(".")},  // there in every working folder, and still refused
      {"project", refused("project"), refused("project")},
      {"", refused(""), refused("")},
      {project + std::string("\0/x", 3), refused(project + std::string("\0/x", 3)),
       refused(project + std::string("\0/x", 3))},
      {(home / "dangling").string(), refused((home / "dangling").string()), refused((home / "dangling").string())},
      {"~/project", "ok " + project, "ok " + project},
      {"~/notes.txt", "ok " + notes, refused("~/notes.txt")},
      {project, "ok " + project, "ok " + project},
      {notes, "ok " + notes, refused(notes)},
      {(home / "link").string(), "ok " + (home / "link").string(), "ok " + (home / "link").string()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(existing_path(c.given, PathKind::kAny)), c.any) << c.given;
    EXPECT_EQ(outcome(existing_path(c.given, PathKind::kFolder)), c.folder) << c.given;
  }
}

}  // namespace
}  // namespace zorvik_app
