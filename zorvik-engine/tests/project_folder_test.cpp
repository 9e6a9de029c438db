/*
 * Checks that project_folder expands a stored path against HOME only when the path starts with
 * "~/" and HOME is usable; a bare "~", "~user", a tilde later in the path, an unset HOME and an
 * empty or relative HOME all leave the text as stored.
 */
#include "zorvik/project_folder.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace zorvik {
namespace {

// Repeated slashes after the tilde and a trailing slash on HOME are not doubled: "~//work" with
// HOME "/home/someone" gives "/home/someone/work".
TEST(ProjectFolder, OnlyALeadingTildeSlashMeansTheHomeFolder) {
  const std::string h = "/home/someone";  // read, never touched
  struct Case {
    std::optional<std::string> home;  // none: HOME unset
    const char* stored;
    std::string folder;
  } cases[] = {
      {h, "~/work/app", h + "/work/app"},
      {h, "~/", h + "/"},
      {h, "~//work", h + "/work"},
      {h + "/", "~/work", h + "/work"},
      {h, "/srv/app", "/srv/app"},
      {h, "~", "~"},
      {h, "~user/app", "~user/app"},
      {h, "work/~/app", "work/~/app"},
      {h, "", ""},
      {std::nullopt, "~/work", "~/work"},
      {"", "~/work", "~/work"},
      {"relative", "~/work", "~/work"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)") + " " + c.stored);
    // HOME is set or unset in the test process itself, so each row sees only its own value.
    if (c.home) {
      ::setenv("HOME", c.home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(project_folder(c.stored), c.folder);
  }
}

}  // namespace
}  // namespace zorvik
