/*
 * Tests for the install scan, which classifies the executables found on a PATH text by where they
 * were installed: Homebrew, npm through its bin map, cargo, go, pnpm, bun, pipx, or standalone.
 * The scan's helpers are tested too: node_modules manifest scanning, the npx cache, grouping
 * entries by package, bun path parsing, Go build info, go version reports and mapping a module to
 * a repository. The fixture builds a fake machine under a temporary folder, walks PATH texts
 * through classify_path_tools and compares compact rows of the results.
 */
#include "zorvik/cli/install_scan.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "test_env.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;
using S = std::optional<std::string>;

// A fixture machine inside a temporary folder: a Homebrew prefix, package-manager folders
// and a home.
class InstallScan : public ::testing::Test {
 protected:
  fs::path home() const { return home_ / "home"; }
  fs::path brew() const { return home_ / "opt/homebrew"; }

  // Gives the owner read, write and execute permission, which the scan needs before it counts a
  // file as a program.
  static void exe(const fs::path& p, const std::string& text = "#!/bin/sh\n") {
    write_file(p, text);
    fs::permissions(p, fs::perms::owner_all);
  }
  // Creates the parent folders first, because create_symlink does not create them.
  static void link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
  }
  static void package_json(const fs::path& folder, const std::string& json) { write_file(folder / "package.json", json); }

  // name → (source, package, version) of the entries, for compact expectations.
  struct Row {
    std::string name;
    ToolSource source;
    S package, version;
    // Set only for entries installed from the Caskroom.
    bool cask = false;
    friend bool operator==(const Row&, const Row&) = default;
    friend std::ostream& operator<<(std::ostream& o, const Row& r) {
      return o << r.name << "/" << to_word(r.source) << "/" << r.package.value_or("-") << "/" << r.version.value_or("-");
    }
  };
  static std::vector<Row> rows(const std::vector<ScanEntry>& entries) {
    std::vector<Row> out;
    for (auto& e : entries) out.push_back({e.name, e.source, e.package, e.version, e.cask});
    return out;
  }
  // The npm bin folder sits at home_/npm/bin, outside home(), and the cargo one at
  // home()/.cargo/bin. The maps name the package that owns each program name in those folders.
  std::vector<ScanEntry> walk(const std::string& path_list, const BinMap& npm = {}, const BinMap& cargo = {}) {
    return classify_path_tools(path_list, home_ / "npm/bin", npm, home() / ".cargo/bin", cargo, home());
  }

  TempHome home_;
};

// A keg lives at Cellar/<name>/<version>, and both relative and absolute links into it are
// resolved.
TEST_F(InstallScan, HomebrewKegsCasksAndDependencies) {
  exe(brew() / "Cellar/gh/2.40.0/bin/gh");
  link(brew() / "bin/gh", "../Cellar/gh/2.40.0/bin/gh");
  exe(brew() / "Cellar/libdep/1.0/bin/dep");
  // A receipt with installed_on_request false marks a dependency, which the scan leaves out. The
  // string "no" below is not false, so "wanted" stays.
  write_file(brew() / "Cellar/libdep/1.0/INSTALL_RECEIPT.json", R"({"installed_on_request": false})");
  link(brew() / "bin/dep", "../Cellar/libdep/1.0/bin/dep");
  exe(brew() / "Cellar/wanted/3.0/bin/wanted");
  write_file(brew() / "Cellar/wanted/3.0/INSTALL_RECEIPT.json", R"({"installed_on_request": "no"})");
  link(brew() / "bin/wanted", brew() / "Cellar/wanted/3.0/bin/wanted");
  // A cask version is cut at the comma, so "1.2.3,456" is reported as "1.2.3".
  exe(brew() / "Caskroom/some-app/1.2.3,456/app");
  link(brew() / "bin/some-app", brew() / "Caskroom/some-app/1.2.3,456/app");
  exe(brew() / "bin/.hidden");

  const std::string bin = (brew() / "bin").string();
  // The PATH text has an empty entry and lists the brew bin twice. Each program still appears
  // once, the hidden file is skipped and /usr/bin adds no rows.
  auto entries = walk("/usr/bin::" + bin + ":" + bin);
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  EXPECT_EQ(rows(entries), (std::vector<Row>{{"gh", ToolSource::homebrew, S("gh"), S("2.40.0")},
                                             {"some-app", ToolSource::homebrew, S("some-app"), S("1.2.3"), true},
                                             {"wanted", ToolSource::homebrew, S("wanted"), S("3.0")}}));
  EXPECT_EQ(entries[0].path, bin + "/gh");  // the PATH name, not the link target
  EXPECT_TRUE(entries[0].installed_at_ms);
  EXPECT_FALSE(entries[0].file_size);  // only standalone tools carry a size
}

TEST_F(InstallScan, PnpmBunAndPipxLinks) {
  // pnpm store folders are named <package>@<version>, with "+" standing for "/" in scoped names.
  const fs::path store = home() / "Library/pnpm/global/5/node_modules/.pnpm";
  exe(store / "left-pad@1.3.0/node_modules/left-pad/cli.js");
  exe(store / "@scope+pkg@2.0.0/node_modules/@scope/pkg/cli.js");
  // A leading "_" gives "scope/other": the underscore is dropped and no "@" is added.
  exe(store / "_scope+other@2.1.0/node_modules/x/cli.js");
  exe(store / "@only/x.js");
  exe(store / "pkg@beta/x.js");
  const fs::path bun = home() / ".bun/install/global/node_modules";
  exe(bun / "@acme/tool/bin/t");
  // bun takes the package from the path and the version from that folder's package.json; "plain"
  // has no package.json, so it has no version.
  package_json(bun / "@acme/tool", R"({"version": "0.4.0"})");
  exe(bun / "plain/bin/p");
  const fs::path venv = home() / ".local/pipx/venvs/black";
  exe(venv / "bin/black");
  // pipx takes package and version from pipx_metadata.json. The "bare" venv has no metadata and is
  // reported as pipx with no package.
  write_file(venv / "pipx_metadata.json", R"({"main_package": {"package": "black", "package_version": "24.1.0"}})");
  exe(home() / ".local/pipx/venvs/bare/bin/bare");

  const fs::path bin = home_ / "tools";
  link(bin / "left-pad", store / "left-pad@1.3.0/node_modules/left-pad/cli.js");
  link(bin / "scoped", store / "@scope+pkg@2.0.0/node_modules/@scope/pkg/cli.js");
  link(bin / "underscored", store / "_scope+other@2.1.0/node_modules/x/cli.js");
  link(bin / "only-at", store / "@only/x.js");
  link(bin / "beta", store / "pkg@beta/x.js");
  link(bin / "t", bun / "@acme/tool/bin/t");
  link(bin / "p", bun / "plain/bin/p");
  link(bin / "black", venv / "bin/black");
  link(bin / "bare", home() / ".local/pipx/venvs/bare/bin/bare");

  auto entries = walk(bin.string());
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  EXPECT_EQ(rows(entries), (std::vector<Row>{
                               {"bare", ToolSource::pipx, {}, {}},
                               {"beta", ToolSource::standalone, {}, {}},  // a letter after "@": no pnpm version
                               {"black", ToolSource::pipx, S("black"), S("24.1.0")},
                               {"left-pad", ToolSource::pnpm, S("left-pad"), S("1.3.0")},
                               {"only-at", ToolSource::standalone, {}, {}},
                               {"p", ToolSource::bun, S("plain"), {}},
                               {"scoped", ToolSource::pnpm, S("@scope/pkg"), S("2.0.0")},
                               {"t", ToolSource::bun, S("@acme/tool"), S("0.4.0")},
                               {"underscored", ToolSource::pnpm, S("scope/other"), S("2.1.0")},
                           }));
  // entries[1] is "beta", a standalone entry, so it carries a file size.
  EXPECT_TRUE(entries[1].file_size);
}

TEST_F(InstallScan, BinMapsAndFolderRules) {
  exe(home_ / "npm/bin/node");
  exe(home_ / "npm/bin/tsc");
  exe(home() / ".cargo/bin/rg");
  exe(home() / ".cargo/bin/rustc");
  exe(home() / "go/bin/gopls");
  exe(home() / ".nvm/versions/node/v20.1.0/bin/serve");
  exe(home() / ".local/bin/mytool", "#!/bin/sh\necho hi\n");
  write_file(home() / ".local/bin/not-exec", "x");
  fs::create_directories(home() / ".local/bin/a-folder");
  link(home() / ".local/bin/dangling", home() / "nowhere");
  exe(home() / ".pyenv/shims/python");
  exe(home() / "Library/Application Support/x/bin/app");

  // While the maps have entries, a program in the npm or cargo folder that is missing from its map
  // ("node", "rustc") is dropped.
  BinMap npm{{"tsc", {"typescript", "5.4.0"}}, {"serve", {"serve", "14.0.0"}}};
  BinMap cargo{{"rg", {"ripgrep", "14.1.0"}}};
  // The pyenv shims and the folder under Library/Application Support add nothing. The
  // non-executable file, the subfolder and the dangling link in .local/bin are skipped.
  const std::string path_list = (home_ / "npm/bin").string() + ":" + (home() / ".cargo/bin").string() + ":" +
                                (home() / "go/bin").string() + ":" + (home() / ".nvm/versions/node/v20.1.0/bin").string() +
                                ":" + (home() / ".local/bin").string() + ":" + (home() / ".pyenv/shims").string() + ":" +
                                (home() / "Library/Application Support/x/bin").string();
  auto entries = walk(path_list, npm, cargo);
  // Rows follow PATH order, and the nvm folder's "serve" takes its package from the npm map.
  EXPECT_EQ(rows(entries), (std::vector<Row>{{"tsc", ToolSource::npm, S("typescript"), S("5.4.0")},
                                             {"rg", ToolSource::cargo, S("ripgrep"), S("14.1.0")},
                                             {"gopls", ToolSource::go, {}, {}},
                                             {"serve", ToolSource::npm, S("serve"), S("14.0.0")},
                                             {"mytool", ToolSource::standalone, {}, {}}}));
  // The size is the script's byte count, 10 + 8 = 18.
  EXPECT_EQ(entries.back().file_size, 18u);

  // With empty maps the folders themselves decide; a trailing "/" is another text for go.
  auto plain = walk((home_ / "npm/bin").string() + ":" + (home() / "go/bin/").string());
  std::sort(plain.begin(), plain.end(), [](auto& a, auto& b) { return a.name < b.name; });
  EXPECT_EQ(rows(plain), (std::vector<Row>{{"gopls", ToolSource::standalone, {}, {}},
                                           {"node", ToolSource::npm, {}, {}},
                                           {"tsc", ToolSource::npm, {}, {}}}));
}

// A Unix socket in a PATH folder is not reported as a program, even with mode 0777.
TEST_F(InstallScan, SocketsAreSkipped) {
  fs::create_directories(home_ / "sock");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  auto path = (home_ / "sock/s").string();
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  // bind creates the socket file at path, and the chmod that follows gives it execute bits.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::chmod(path.c_str(), 0777);
  EXPECT_TRUE(walk((home_ / "sock").string()).empty());
  ::close(fd);
}

TEST_F(InstallScan, NodeModulesManifests) {
  // Reads the package.json in each folder below the root.
  const fs::path root = home_ / "npm/lib/node_modules";
  // An object bin yields each of its keys, and a string bin yields the last part of the package
  // name, such as "tool" for "@acme/tool".
  package_json(root / "typescript", R"({"name":"typescript","version":"5.4.0","bin":{"tsserver":"a","tsc":"b"}})");
  package_json(root / "@acme/tool", R"({"name":"@acme/tool","version":"1.0.0","bin":"cli.js"})");
  package_json(root / "npm", R"({"name":"npm","version":"10.0.0","bin":{"npm":"x"}})");
  package_json(root / "nobin", R"({"name":"nobin","version":"1.0.0"})");
  package_json(root / "badver", R"({"name":"badver","version":1,"bin":"x"})");
  package_json(root / "blank", R"({"name":"blank","version":"1","bin":{"  ":"x"," padded ":"y"}})");
  package_json(root / ".bin", R"({"name":"dot","version":"1","bin":"x"})");
  auto map = scan_node_modules(root);
  // npm's own package, a package without bin, a numeric version and the ".bin" folder add nothing.
  // Bin keys are trimmed, and blank keys are dropped.
  EXPECT_EQ(map, (BinMap{{"tsc", {"typescript", "5.4.0"}},
                         {"tsserver", {"typescript", "5.4.0"}},
                         {"tool", {"@acme/tool", "1.0.0"}},
                         {"padded", {"blank", "1"}}}));
  // bin_dir_of goes two levels up and appends "bin", so .../npm/lib/node_modules gives .../npm/bin
  // and "/a/b" gives "/bin". "/a", "/" and the relative "a" give nullopt.
  EXPECT_EQ(bin_dir_of(root), home_ / "npm/bin");
  EXPECT_EQ(bin_dir_of("/a/b"), fs::path("/bin"));
  EXPECT_EQ(bin_dir_of("/a"), std::nullopt);
  EXPECT_EQ(bin_dir_of("/"), std::nullopt);
  EXPECT_EQ(bin_dir_of("a"), std::nullopt);
}

TEST_F(InstallScan, NpxCacheNewestRunWins) {
  const fs::path npx = home() / ".npm/_npx";
  // Each run folder's package.json lists the packages that run used. Writing that file changes the
  // folder's time, so the time is set afterwards to order the runs.
  auto cache = [&](const std::string& id, const std::string& deps, int age_s) {
    package_json(npx / id, R"({"dependencies":)" + deps + "}");
    auto t = fs::file_time_type::clock::now() - std::chrono::seconds(age_s);
    fs::last_write_time(npx / id, t);
  };
  package_json(npx / "old/node_modules/cowsay", R"({"name":"cowsay","version":"1.0.0","bin":{"cowsay":"a","cowthink":"b"}})");
  package_json(npx / "new/node_modules/cowsay", R"({"name":"cowsay","version":"1.6.0","bin":{"cowthink":"b","cowsay":"a"}})");
  exe(npx / "new/node_modules/.bin/cowsay");
  package_json(npx / "new/node_modules/@s/tool", R"({"name":"@s/tool","version":"2.0.0","bin":{"z":"a","y":"b"}})");
  package_json(npx / "new/node_modules/typescript", R"({"name":"typescript","version":"5"})");
  // "new" is 10 seconds old and "old" is 1000, so cowsay comes from "new" at 1.6.0.
  cache("new", R"({"cowsay":"*","@s/tool":"*","typescript":"*","missing":"*"})", 10);
  cache("old", R"({"cowsay":"*","missing":"*"})", 1000);
  // A package.json holding an array instead of an object is ignored.
  write_file(npx / "junk/package.json", "[]");

  auto entries = scan_npx_cache(home(), BinMap{{"tsc", {"typescript", "5"}}});
  // Keys in byte order: "@s/tool" has no bin named "tool", so its first sorted bin is the
  // program; "missing" has no package folder but is taken; typescript is installed globally.
  ASSERT_EQ(rows(entries), (std::vector<Row>{{"y", ToolSource::npx, S("@s/tool"), S("2.0.0")},
                                             {"cowsay", ToolSource::npx, S("cowsay"), S("1.6.0")}}));
  // The program is the bin named after the package's last part, or else the first bin in sorted
  // order; the remaining bins go to bins.
  EXPECT_EQ(entries[0].bins, (std::vector<std::string>{"z"}));
  // @s/tool has no .bin link, so its path is the package folder. cowsay has a .bin link, so its
  // path is that link.
  EXPECT_EQ(entries[0].path, (npx / "new/node_modules/@s/tool").string());
  EXPECT_EQ(entries[1].bins, (std::vector<std::string>{"cowthink"}));
  EXPECT_EQ(entries[1].path, (npx / "new/node_modules/.bin/cowsay").string());
  EXPECT_TRUE(entries[1].installed_at_ms);
}

// Entries sharing a package are merged, and entries without a package stay alone.
TEST(GroupScanEntries, MergesOnePackage) {
  auto e = [](std::string name, S package, std::optional<uint64_t> at, std::optional<Attribution> attr = {}) {
    ScanEntry s;
    s.name = std::move(name);
    s.source = ToolSource::npm;
    s.package = std::move(package);
    s.installed_at_ms = at;
    s.attribution = std::move(attr);
    return s;
  };
  Attribution inferred{AttributionKind::inferred};
  // Groups keep the order in which they first appear. A group is represented by the member named
  // like the package's last part ("x" for "@s/x"), or else by its first member. The other names go
  // to bins, sorted. The attribution comes from the member that has one (tsc), and the time is the
  // earliest known one, so 9, 3 and none give 3.
  auto out = group_scan_entries({e("tsserver", S("typescript"), 5), e("alone", {}, 1), e("tsc", S("typescript"), {}, inferred),
                                 e("x", S("@s/x"), 9), e("y", S("@s/x"), 3), e("x2", S("@s/x"), {})});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].name, "tsserver");  // no member is named typescript: the first one stays
  EXPECT_EQ(out[0].bins, (std::vector<std::string>{"tsc"}));
  EXPECT_EQ(out[0].attribution, inferred);
  EXPECT_EQ(out[0].installed_at_ms, 5u);
  EXPECT_EQ(out[1].name, "alone");
  EXPECT_FALSE(out[1].bins);
  EXPECT_EQ(out[2].name, "x");
  EXPECT_EQ(out[2].bins, (std::vector<std::string>{"x2", "y"}));
  EXPECT_EQ(out[2].installed_at_ms, 3u);
}

// Returns the first component after .bun/install/global/node_modules, or the first two when that
// component starts with "@". An empty remainder, or a path without that prefix, gives nullopt.
TEST(BunPackageOf, Table) {
  EXPECT_EQ(bun_package_of("/h/.bun/install/global/node_modules/@a/b/bin/x"), "@a/b");
  EXPECT_EQ(bun_package_of("/h/.bun/install/global/node_modules/@a"), "@a");
  EXPECT_EQ(bun_package_of("/h/.bun/install/global/node_modules/pkg/x"), "pkg");
  EXPECT_EQ(bun_package_of("/h/.bun/install/global/node_modules/"), std::nullopt);
  EXPECT_EQ(bun_package_of("/h/node_modules/pkg"), std::nullopt);
}

TEST_F(InstallScan, GoBuildInfo) {
  const std::string marker("\xff Go buildinf:", 14);
  // The marker straddles the first chunk boundary.
  std::string binary(65536 - 5, 'x');
  // After the marker come 40 NUL bytes and text lines. The value of the "path" line, with its
  // trailing space removed, is the result, even when the marker is split across two read chunks.
  binary += marker + std::string(40, '\0') + "go1.22\npath\tgithub.com/o/tool/cmd/t \nmod\tx\n";
  write_file(home_ / "gobin", binary);
  EXPECT_EQ(read_go_build_info(home_ / "gobin"), "github.com/o/tool/cmd/t");
  // 1100 bytes after the marker puts the path line beyond the searched window.
  write_file(home_ / "far", marker + std::string(1100, 'a') + "\npath\tlate\n");
  EXPECT_EQ(read_go_build_info(home_ / "far"), std::nullopt);  // beyond the window
  write_file(home_ / "plain", "#!/bin/sh\n");
  EXPECT_EQ(read_go_build_info(home_ / "plain"), std::nullopt);
  EXPECT_EQ(read_go_build_info(home_ / "missing"), std::nullopt);
}

// A "\tmod\t<module>\tv<version>" line gives the module and the version without its "v". "vvv" is
// passed over, the CR is dropped, and an empty module or empty text gives nullopt.
TEST(GoVersionReport, Table) {
  using P = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_go_version_report(
                "/x/gopls: go1.22\n\tpath\tgolang.org/x/tools/gopls\n\tmod\tgolang.org/x/tools/gopls\tv1.4.2\th1:abc\n"),
            (P{{"golang.org/x/tools/gopls", "1.4.2"}}));
  EXPECT_EQ(parse_go_version_report("\tmod\tm\tvvv\n\tmod\tm2\tv2.0.0\r\n"), (P{{"m2", "2.0.0"}}));
  EXPECT_EQ(parse_go_version_report("\tmod\t\tv1\n"), std::nullopt);
  EXPECT_EQ(parse_go_version_report(""), std::nullopt);
}

// For github.com, everything after the host is kept except a trailing major-version element such
// as "/v3". For gitlab.com and hosts starting "gitlab.", only the first two path elements are
// kept. Other hosts, and a github path with only one element, give nullopt.
TEST(RepositoryUrlFromModule, Table) {
  EXPECT_EQ(repository_url_from_module("github.com/owner/repo/v3"), "https://github.com/owner/repo");
  EXPECT_EQ(repository_url_from_module("github.com/owner/repo/cmd/x"), "https://github.com/owner/repo/cmd/x");
  EXPECT_EQ(repository_url_from_module("gitlab.com/g/p/sub/x"), "https://gitlab.com/g/p");
  EXPECT_EQ(repository_url_from_module("gitlab.example.com/g/p/sub"), "https://gitlab.example.com/g/p");
  EXPECT_EQ(repository_url_from_module("example.com/g/p"), std::nullopt);
  EXPECT_EQ(repository_url_from_module("golang.org/x/tools"), std::nullopt);
  EXPECT_EQ(repository_url_from_module("github.com/owner"), std::nullopt);
}

}  // namespace
}  // namespace zorvik
