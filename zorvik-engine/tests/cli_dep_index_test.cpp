/*
 * Tests for the dependency index, which maps each package name to the projects that use it. The
 * index is built from the symlinks in each project's node_modules/.bin and from its Cargo.toml.
 * Two steps consume it: attach_used_by copies a tool's users from the index by the tool's package,
 * and build_project_tools turns the same index into per-project tool lists. Each test runs under a
 * fresh temporary home, so project folders start out empty.
 */
#include "zorvik/cli/dep_index.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;
using Users = std::vector<std::pair<std::string, std::string>>;

// Fixture that builds project folders below the temporary home and adds bin links to them as each
// test needs.
class DepIndex : public ::testing::Test {
 protected:
  fs::path project(const std::string& id) const { return home_ / "projects" / id; }
  // Creates node_modules/.bin if it is missing and writes one symlink with the target text exactly
  // as given, so both relative and absolute targets get tested.
  void link(const std::string& id, const std::string& name, const std::string& target) {
    fs::path bin = project(id) / "node_modules/.bin";
    fs::create_directories(bin);
    fs::create_symlink(target, bin / name);
  }
  TempHome home_;
};

TEST_F(DepIndex, BinLinks) {
  // The recorded name is the package folder the target points into, and a scope keeps its second
  // part. "../@scope/pkg/bin/cli" gives "@scope/pkg", and "../a/node_modules/b/bin/x" gives the
  // innermost package, "b".
  link("web", "prettier", "../prettier/bin/prettier.cjs");
  link("web", "cli", "../@scope/pkg/bin/cli");
  link("web", "x", "../a/node_modules/b/bin/x");
  link("web", "ws", "../../packages/ws/bin/ws");  // leaves node_modules
  // Targets whose package folder starts with a dot, or is a bare "@", give no name. The plain file
  // written below is not a symlink, so it adds nothing either.
  link("web", "dot", "../.hidden/x");
  link("web", "bare", "../@/x");
  link("web", "abs", (project("web") / "node_modules/abs-pkg/cli.js").string());
  write_file(project("web") / "node_modules/.bin/script", "#!/bin/sh\n");

  // The "none" project has an empty folder text and adds no users.
  auto index = build_dependency_index({{"web", "Web", project("web").string()}, {"none", "None", ""}});
  std::vector<std::string> names;
  for (auto& [name, users] : index) {
    names.push_back(name);
    EXPECT_EQ(users, (Users{{"web", "Web"}}));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"@scope/pkg", "abs-pkg", "b", "prettier"}));
}

// Only [dependencies] and [dev-dependencies] entries count. The package's own name, build
// dependencies, dotted dependency tables and target-specific tables are all absent from the
// expected names.
TEST_F(DepIndex, CargoToml) {
  write_file(project("rs") / "Cargo.toml",
             "[package]\nname = \"me\"\n"
             "[dependencies]\n"
             "foo = { version = \"1\", features = [\"x\"] }\n"
             "alias = { package = \"bar\", version = \"1\" }\n"
             "\"quoted\" = \"2\" # comment\n"
             "multi = {\n  version = \"1\",\n  inner = \"no\" }\n"
             "after = \"1\"\r\n"
             "[dev-dependencies]\nvitest-like = \"1\"\n"
             "[build-dependencies]\ncc = \"1\"\n"
             "[dependencies.dotted]\nversion = \"1\"\n"
             "[target.'cfg(unix)'.dependencies]\nlibc = \"1\"\n");
  auto index = build_dependency_index({{"rs", "Rust", project("rs").string()}});
  std::vector<std::string> names;
  for (auto& [name, users] : index) names.push_back(name);
  std::sort(names.begin(), names.end());
  // "alias" is listed under the package it renames, "bar". The quoted key loses its quotes and
  // trailing comment. The multi-line inline table yields only "multi", not its inner key, and the
  // CRLF line still yields "after".
  EXPECT_EQ(names, (std::vector<std::string>{"after", "bar", "foo", "multi", "quoted", "vitest-like"}));
}

TEST_F(DepIndex, UsedByAndProjectTools) {
  link("a", "prettier", "../prettier/bin/p");
  link("a", "prettier2", "../prettier/bin/q");  // two links, listed once
  write_file(project("a") / "Cargo.toml", "[dependencies]\nprettier = \"1\"\nripgrep = \"14\"\n");
  link("b", "prettier", "../prettier/bin/p");
  link("c", "tsc", "../typescript/bin/tsc");
  // Projects "b" and "a" share a display name. "c" uses a package that no tool provides, and "d"
  // has no folder on disk.
  std::vector<ProjectDir> projects{{"b", "Same", project("b").string()},
                                   {"a", "Same", project("a").string()},
                                   {"c", "Cee", project("c").string()},
                                   {"d", "Dee", project("d").string()}};
  auto index = build_dependency_index(projects);
  // Users are ordered by id, so a comes before b even though b is listed first. Project a reaches
  // prettier through both bin links and Cargo.toml, yet it appears once.
  EXPECT_EQ(index.at("prettier"), (Users{{"a", "Same"}, {"b", "Same"}}));

  ToolMap tools;
  auto put = [&](std::string key, std::string name, std::optional<std::string> package) {
    tools[key] = CliTool{.key = key, .name = std::move(name), .package = std::move(package)};
  };
  put("npm:prettier:prettier", "prettier", "prettier");
  put("cargo:ripgrep:rg", "rg", "ripgrep");
  put("brew:ripgrep:rg", "rg", "ripgrep");
  put("bin:prettier:/x", "prettier", std::nullopt);
  put("npm:unused:u", "u", "unused");
  tools["npm:unused:u"].used_by = std::vector<UsedByProject>{{"old", "Old"}};
  // Tools are looked up by package. Both ripgrep tools get project a, the packageless bin tool
  // gets nothing, and the unused tool's old users are cleared rather than kept.
  attach_used_by(tools, index);
  EXPECT_EQ(tools["npm:prettier:prettier"].used_by, (std::vector<UsedByProject>{{"a", "Same"}, {"b", "Same"}}));
  EXPECT_FALSE(tools["bin:prettier:/x"].used_by);
  EXPECT_FALSE(tools["npm:unused:u"].used_by);

  // Lists follow the order of the projects argument, not of ids. Within a list, tools are sorted
  // by key, so the brew key comes before the cargo and npm keys.
  auto lists = build_project_tools(tools, projects, index);
  ASSERT_EQ(lists.size(), 2u);  // c uses no installed tool, d has no folder
  EXPECT_EQ(lists[0], (ProjectTools{"b", "Same", {{"npm:prettier:prettier", "prettier"}}}));
  EXPECT_EQ(lists[1], (ProjectTools{"a", "Same",
                                    {{"brew:ripgrep:rg", "rg"}, {"cargo:ripgrep:rg", "rg"}, {"npm:prettier:prettier", "prettier"}}}));
}

}  // namespace
}  // namespace zorvik
