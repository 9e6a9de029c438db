/*
 * Runs lookup_latest_version against a local stub that answers for every registry (npm, crates.io,
 * Homebrew formulae and casks, GitHub releases), and against a fake git for tag listings. Each
 * test builds a VersionSource and a list of ids, runs the lookup on a small Runtime and reads the
 * answer map in three ways. A key with a value is a found version, a key with an empty value is a
 * 404, and a missing key is a failed lookup. The stub's recorded requests and the fake git's log
 * show what went out and in which order.
 */
#include "zorvik/registry/latest_lookup.hpp"

#include <gtest/gtest.h>

#include "registry_env.hpp"
#include "zorvik/network_config.hpp"

namespace zorvik {
namespace {

using testing::RegistryEnv;
using testing::RegistryStub;
using testing::StubReply;
using testing::StubRequest;
using Kind = VersionSource::Kind;

// The version history is built from the "time" map and is expected newest first, without the
// "created" entry, so only two points come back.
const std::string kNpmCodex = R"({"name":"@openai/codex","dist-tags":{"latest":"0.50.0"},"description":"Codex CLI",
  "license":"Apache-2.0","time":{"created":"2025-01-01T00:00:00Z","0.49.0":"2025-09-01T00:00:00Z","0.50.0":"2025-10-01T00:00:00Z"}})";
// The lookup must take max_stable_version over newest_version: the test expects 14.1.1, not the
// release candidate.
const std::string kCrate = R"({"crate":{"max_stable_version":"14.1.1","newest_version":"15.0.0-rc","description":"rg",
  "license":"MIT"},"versions":[{"num":"14.1.1","created_at":"2024-09-08T00:00:00Z"}]})";

// Answers the fixture documents of the registries by path.
StubReply registry_fixtures(const StubRequest& r) {
  const std::string& t = r.target;
  // A scoped npm name reaches the registry with its slash percent-encoded as %2F.
  if (t == "/npm/@openai%2Fcodex") return {200, kNpmCodex};
  // "gone" is a plain 404, while the 404 for "huge-gone/latest" makes that id's fallback fail.
  if (t == "/npm/gone" || t == "/npm/huge-gone/latest") return {404, "{}"};
  // The pad alone is kRegistryBodyCap bytes, so the whole body is over the cap. The lookup then
  // falls back to the smaller /latest document of the same package.
  if (t == "/npm/huge" || t == "/npm/huge-gone")
    return {200, R"({"pad":")" + std::string(kRegistryBodyCap, 'x') + R"("})"};
  if (t == "/npm/huge/latest") return {200, R"({"version":"9.0.0","license":"MIT","description":"big"})"};
  if (t == "/crates/ripgrep") return {200, kCrate};
  if (t == "/brew/gh.json") return {200, R"({"versions":{"stable":"2.98.0"},"desc":"GitHub CLI","license":"MIT"})"};
  // The cask version carries a build after the comma, which the lookup is expected to drop.
  if (t == "/cask/iterm2.json") return {200, R"({"version":"3.5.4,1020","desc":"x"})"};
  if (t == "/gh/repos/cli/cli/releases/latest") return {200, R"({"tag_name":"v2.4.0"})"};
  // The third field holds raw header lines, each ending in CRLF. A 403 with no remaining quota has
  // to name the reset time in the error.
  if (t == "/gh/repos/limited/tool/releases/latest")
    return {403, "{}", "x-ratelimit-remaining: 0\r\nx-ratelimit-reset: 1767225600\r\n"};
  // A tag with no version shape makes the lookup fall back to git tags, just as an HTTP failure
  // does.
  if (t == "/gh/repos/odd/tool/releases/latest") return {200, R"({"tag_name":"nightly"})"};
  // Every other target gets 500, including "broken" and the broken/tool release.
  return {500, "{}"};
}

class LatestLookup : public ::testing::Test {
 protected:
  // Points the registry lookups at the stub, so every HTTP request a test makes lands in
  // registry_fixtures.
  LatestLookup() : stub(registry_fixtures) { env.point_at(stub.url()); }

  LookupAnswer lookup(VersionSource source, std::vector<std::string> ids, std::shared_ptr<RegistrySettings> s = nullptr) {
    // Settings are read at each lookup unless the caller passes them in. Environment variables
    // that a test sets first, such as the token or an API base, therefore take effect.
    if (!s) s = registry_settings();
    // run_on drives the lookup on rt and hands back its finished answer.
    return testing::run_on(rt, lookup_latest_version(s, std::move(source), std::move(ids)));
  }

  RegistryEnv env;
  RegistryStub stub;
  Runtime rt{2, 2};
};

TEST_F(LatestLookup, RegistriesAnswerFoundNotFoundOrNothing) {
  // The five ids cover a found package, a 404, a 500, an oversized document with a working /latest
  // fallback, and an oversized one whose fallback 404s.
  auto npm = lookup(VersionSource::of(Kind::npm_registry), {"@openai/codex", "gone", "broken", "huge", "huge-gone"});
  // Both checks are needed: count says the id was answered, and the value says it was found.
  ASSERT_TRUE(npm.count("@openai/codex") && npm["@openai/codex"]);
  const LatestInfo& codex = *npm["@openai/codex"];
  EXPECT_EQ(codex.latest, "0.50.0");
  EXPECT_EQ(codex.description, "Codex CLI");
  EXPECT_EQ(codex.license, "Apache-2.0");
  EXPECT_EQ(codex.version_history, (std::vector<VersionPoint>{{"0.50.0", "2025-10-01T00:00:00Z"},
                                                              {"0.49.0", "2025-09-01T00:00:00Z"}}));
  ASSERT_TRUE(npm.count("gone"));
  // A present but empty value means the registry said the package does not exist.
  EXPECT_FALSE(npm["gone"]) << "404: known to be absent";
  EXPECT_FALSE(npm.count("broken")) << "500: a failed lookup is left out";
  ASSERT_TRUE(npm.count("huge") && npm["huge"]);
  // The /latest fallback yields a version, description and license, but no history.
  EXPECT_EQ(*npm["huge"], (LatestInfo{"9.0.0", "big", "MIT", std::nullopt}));
  EXPECT_FALSE(npm.count("huge-gone")) << "a 404 of the /latest document is a failure";

  auto crates = lookup(VersionSource::of(Kind::crates_io), {"ripgrep"});
  EXPECT_EQ(*crates["ripgrep"], (LatestInfo{"14.1.1", "rg", "MIT", std::vector<VersionPoint>{{"14.1.1", "2024-09-08T00:00:00Z"}}}));
  auto brew = lookup(VersionSource::of(Kind::brew_api), {"gh"});
  EXPECT_EQ(*brew["gh"], (LatestInfo{"2.98.0", "GitHub CLI", "MIT", std::nullopt}));
  auto cask = lookup(VersionSource::of(Kind::brew_cask_api), {"iterm2"});
  // The cask's "desc" is not taken as a description, unlike the formula's, and ",1020" is cut from
  // the version.
  EXPECT_EQ(*cask["iterm2"], (LatestInfo{"3.5.4", std::nullopt, std::nullopt, std::nullopt}));
  // An empty id list sends nothing and gives an empty map.
  EXPECT_TRUE(lookup(VersionSource::of(Kind::npm_registry), {}).empty());

  auto t = stub.targets();
  EXPECT_NE(std::find(t.begin(), t.end(), "/npm/@openai%2Fcodex"), t.end());
  // Every request, whichever registry it went to, must carry the User-Agent with the server
  // version.
  for (const auto& r : stub.requests()) EXPECT_NE(r.head.find("User-Agent: zorvik/0.9.5"), std::string::npos) << r.head;
}

TEST_F(LatestLookup, GithubReleaseWithTokenAndTagFallback) {
  ::setenv("ZORVIK_GITHUB_TOKEN", "s3cret-token", 1);
  // The tags include v1.9.0 and v1.10.0 to force numeric rather than text ordering, and
  // docs-v5.0.0, which must be ignored even though its number is larger.
  env.git("abc\trefs/tags/v1.9.0\nabc\trefs/tags/v1.10.0\nabc\trefs/tags/docs-v5.0.0\n");
  auto release = lookup(VersionSource{Kind::git_repo, GitHost::git_hub, "cli/cli"}, {"cli/cli", "https://github.com/cli/cli"});
  EXPECT_EQ(release["cli/cli"], (LatestInfo{"2.4.0", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(release["https://github.com/cli/cli"], release["cli/cli"]);
  auto heads = stub.requests();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_NE(heads[0].head.find("Authorization: Bearer s3cret-token"), std::string::npos);
  EXPECT_NE(heads[0].head.find("Accept: application/vnd.github+json"), std::string::npos);
  // The fake git writes its log only when it is run, so a missing log proves ls-remote was never
  // called.
  EXPECT_FALSE(std::filesystem::exists(env.git_log())) << "a release answer needs no tags";

  ::testing::internal::CaptureStderr();
  auto limited = lookup(VersionSource{Kind::git_repo, GitHost::git_hub, "limited/tool"}, {"limited/tool"});
  auto odd = lookup(VersionSource{Kind::git_repo, GitHost::git_hub, "odd/tool"}, {"odd/tool"});
  std::string err = ::testing::internal::GetCapturedStderr();
  // Both fallbacks pick 1.10.0: numeric order beats 1.9.0, and the prefixed docs tag is skipped.
  EXPECT_EQ(limited["limited/tool"]->latest, "1.10.0");
  EXPECT_EQ(odd["odd/tool"]->latest, "1.10.0");
  EXPECT_NE(err.find("cli latest: GitHub releases/latest limited/tool: HTTP 403 Forbidden (rate limit exhausted, resets "
                     "at epoch 1767225600; ZORVIK_GITHUB_TOKEN raises it)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("cli latest: GitHub releases/latest odd/tool: tag has no version shape\n"), std::string::npos) << err;
  // The token's text must not appear anywhere in the error output.
  EXPECT_EQ(err.find("s3cret"), std::string::npos);
  // Each fallback runs ls-remote with "--" before an https clone address built from owner/repo;
  // the fake git joins its arguments with "|".
  EXPECT_EQ(testing::read_file(env.git_log()),
            "ls-remote|--tags|--refs|--|https://github.com/limited/tool.git|\n"
            "ls-remote|--tags|--refs|--|https://github.com/odd/tool.git|\n");

  // An empty tag list means the fallback has nothing to offer either.
  env.git("");
  ::testing::internal::CaptureStderr();
  auto none = lookup(VersionSource{Kind::git_repo, GitHost::git_hub, "broken/tool"}, {"broken/tool"});
  err = ::testing::internal::GetCapturedStderr();
  // With both the release query and the tag fallback failing, the id is left out, so the caller
  // keeps its earlier answer.
  EXPECT_TRUE(none.empty());
  EXPECT_NE(err.find("cli latest: GitHub releases/latest broken/tool: HTTP 500 Internal Server Error\n"), std::string::npos) << err;
  EXPECT_NE(err.find("cli latest: broken/tool: ls-remote fallback has no tag for the repo itself; previous answer kept\n"),
            std::string::npos)
      << err;
}

TEST_F(LatestLookup, EmptyTokenIsNoToken) {
  ::setenv("ZORVIK_GITHUB_TOKEN", "", 1);
  auto s = registry_settings();
  // An empty variable gives an empty token, and an empty token sends no Authorization header at
  // all.
  EXPECT_EQ(s->github_token, "");
  lookup(VersionSource{Kind::git_repo, GitHost::git_hub, "cli/cli"}, {"cli/cli"}, s);
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(stub.requests()[0].head.find("Authorization"), std::string::npos);
}

TEST_F(LatestLookup, TokenNeverFollowsARedirectToAnotherHost) {
  ::setenv("ZORVIK_GITHUB_TOKEN", "s3cret-token", 1);
  // This stub listens on its own port, so the redirect leaves the API base the token belongs to.
  RegistryStub elsewhere([](const StubRequest&) { return StubReply{200, R"({"tag_name":"v3.0.0"})"}; });
  RegistryStub redirect([&](const StubRequest&) {
    return StubReply{302, "", "Location: http://localhost:" + std::to_string(elsewhere.port()) + "/moved\r\n"};
  });
  ::setenv("ZORVIK_GITHUB_API", redirect.url().c_str(), 1);
  auto answer = lookup(VersionSource{Kind::git_repo, GitHost::git_hub, "cli/cli"}, {"cli/cli"});
  // The redirect is followed, and the "v" prefix of the tag is stripped.
  EXPECT_EQ(answer["cli/cli"]->latest, "3.0.0");
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].head.find("Authorization"), std::string::npos) << elsewhere.requests()[0].head;
  // The first hop, on the API base itself, still carries the token.
  EXPECT_NE(redirect.requests()[0].head.find("Authorization: Bearer"), std::string::npos);
}

TEST_F(LatestLookup, GitHostsUseTheirTagsDirectly) {
  // Both tags are pre-releases; rc.2 must rank above rc.1.
  env.git("abc\trefs/tags/v2.0.0-rc.1\nabc\trefs/tags/v2.0.0-rc.2\n");
  auto cnb = lookup(VersionSource{Kind::git_repo, GitHost::cnb, "team/tool"}, {"team/tool"});
  EXPECT_EQ(cnb["team/tool"]->latest, "2.0.0-rc.2");
  // A plain git host uses the given address as it stands, and the answer is keyed by the caller's
  // id, not by the address.
  auto git = lookup(VersionSource{Kind::git_repo, GitHost::git, "https://git.example.org/x/tool.git"}, {"id"});
  EXPECT_EQ(git["id"]->latest, "2.0.0-rc.2");
  // Only https addresses reach git, after "--".
  auto ssh = lookup(VersionSource{Kind::git_repo, GitHost::git, "ssh://git.example.org/x/tool"}, {"id"});
  // The ssh address is refused before git runs, so the log holds only two lines.
  EXPECT_TRUE(ssh.empty());
  EXPECT_EQ(testing::read_file(env.git_log()),
            "ls-remote|--tags|--refs|--|https://cnb.cool/team/tool.git|\n"
            "ls-remote|--tags|--refs|--|https://git.example.org/x/tool.git|\n");
  // Git hosts are answered from tags alone, with no HTTP request.
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(LatestLookup, GitTagQueriesThatFailOrTalkTooMuchGiveNothing) {
  // Exit status 128 gives no answer even though the output holds a valid tag.
  env.git("abc\trefs/tags/v1.0.0\n", 128);
  EXPECT_EQ(testing::run_on(rt, list_git_tags("https://h.example/x/tool.git", "tool")), std::nullopt);
  // More than 1 MiB of output, written with shell built-ins only.
  testing::write_script(env.bin() / "git",
                        "i=0\nwhile [ $i -lt 20000 ]; do printf 'abc\\trefs/tags/v1.0.%060d\\n' $i; i=$((i+1)); done\n");
  // Each printed line is 19 + 60 + 1 = 80 bytes, and 20000 of them make 1,600,000 bytes, over the
  // 1 MiB limit.
  EXPECT_EQ(testing::run_on(rt, list_git_tags("https://h.example/x/tool.git", "tool")), std::nullopt);
  // With git gone from the test's bin directory, the run fails and the answer is nullopt.
  std::filesystem::remove(env.bin() / "git");
  EXPECT_EQ(testing::run_on(rt, list_git_tags("https://h.example/x/tool.git", "tool")), std::nullopt);
}

// Lookups that end at once (an empty base fails without a request), many times over on
// several threads: the runner must never touch a task's state after its caller has gone
// on. Under ASan a runner that reads its task list after the last task ended fails here.
TEST_F(LatestLookup, LookupsThatEndAtOnceLeaveTheRunnerCleanly) {
  ::setenv("ZORVIK_CRATES_API", "", 1);
  Runtime busy{4, 2};
  auto s = registry_settings();
  for (int i = 0; i < 2000; ++i) {
    // With an empty crates base, all three ids fail without a request, so each round ends almost
    // at once.
    auto answer = testing::run_on(busy, lookup_latest_version(s, VersionSource::of(Kind::crates_io), {"a", "b", "c"}));
    // Failed ids are left out rather than recorded as absent, so every round's map must be empty.
    ASSERT_TRUE(answer.empty()) << "round " << i;
  }
}

}  // namespace
}  // namespace zorvik
