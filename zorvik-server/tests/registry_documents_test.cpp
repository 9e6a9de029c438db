/*
 * Unit tests for the pure parsers that turn registry replies into LatestInfo values. They cover
 * npm documents (full and latest-only), crates.io crate documents, and Homebrew formula and cask
 * documents. They also cover the shared helpers: ordering version history, splitting version text,
 * reading versions from git tags and picking the highest tag in ls-remote output. Each test hands
 * literal or built JSON or text straight to the function and checks the optional result, so no
 * network or fixture is involved. An empty result means no usable latest version was found, and
 * malformed text or trailing text after the document is refused rather than partly read.
 */
#include "zorvik/registry/registry_documents.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using nlohmann::json;
using Points = std::vector<VersionPoint>;

TEST(NpmDocument, LatestFromDistTagsThenVersion) {
  // When both are strings, dist-tags.latest wins over the top-level version; without dist-tags the
  // version field is used.
  EXPECT_EQ(npm_parse_document(R"({"dist-tags":{"latest":"2.0.0"},"version":"1.0.0"})")->latest, "2.0.0");
  EXPECT_EQ(npm_parse_document(R"({"version":"1.0.0"})")->latest, "1.0.0");
  // A non-string dist-tags.latest is ignored and the parse falls back to version instead of
  // failing.
  EXPECT_EQ(npm_parse_document(R"({"dist-tags":{"latest":7},"version":"1.0.0"})")->latest, "1.0.0");
  // Without any latest candidate the whole parse is empty, even though other fields such as
  // description are present.
  EXPECT_FALSE(npm_parse_document(R"({"description":"x"})"));
  EXPECT_FALSE(npm_parse_document("not json"));
  // Text after a complete JSON value makes the document invalid, so exactly one document is
  // accepted.
  EXPECT_FALSE(npm_parse_document(R"({"version":"1.0.0"} x)"));
}

TEST(NpmDocument, DescriptionLicenseAndHistory) {
  // The time object mixes bookkeeping keys (created, modified), per-version timestamps in no
  // order, and a non-string value.
  auto info = npm_parse_document(R"({"dist-tags":{"latest":"1.2.0"},"description":"A tool","license":{"type":"MIT"},
    "time":{"created":"2020-01-01T00:00:00Z","modified":"2024-09-09T00:00:00Z","1.0.0":"2021-01-01T00:00:00Z",
            "1.2.0":"2023-01-01T00:00:00Z","1.1.0":"2022-01-01T00:00:00Z","junk":5}})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->description, "A tool");
  EXPECT_FALSE(info->license) << "an object-valued licence counts as absent";
  // Only version keys survive: created, modified and the non-string junk entry are dropped, and
  // the rest come out newest first by timestamp.
  EXPECT_EQ(info->version_history, (Points{{"1.2.0", "2023-01-01T00:00:00Z"},
                                           {"1.1.0", "2022-01-01T00:00:00Z"},
                                           {"1.0.0", "2021-01-01T00:00:00Z"}}));
  // A time map holding only bookkeeping keys gives no history at all (nullopt), not an empty list;
  // a non-object time is treated the same way.
  EXPECT_FALSE(npm_parse_document(R"({"version":"1.0.0","time":{"created":"x"}})")->version_history);
  EXPECT_FALSE(npm_parse_document(R"({"version":"1.0.0","time":[1]})")->version_history);
}

TEST(NpmDocument, HistoryKeepsTheEightNewest) {
  // Thirty versions 1.0.0 to 1.29.0 each get a timestamp one day apart, so 1.i.0 falls on day i+1
  // and 1.29.0 is the newest.
  json doc = {{"version", "1.29.0"}, {"time", json::object()}};
  for (int i = 0; i < 30; ++i) {
    char t[32];
    std::snprintf(t, sizeof t, "2024-01-%02dT00:00:00Z", i + 1);
    doc["time"]["1." + std::to_string(i) + ".0"] = t;
  }
  auto info = npm_parse_document(doc.dump());
  ASSERT_TRUE(info && info->version_history);
  // Trace: sorted newest first, the list starts at day 30 (1.29.0); keeping eight ends at day 23,
  // which belongs to 1.22.0.
  ASSERT_EQ(info->version_history->size(), 8u);
  EXPECT_EQ(info->version_history->front().version, "1.29.0");
  EXPECT_EQ(info->version_history->back().version, "1.22.0");
}

TEST(NpmDocument, LatestDocumentPrefersVersion) {
  // In a latest-only document the top-level version beats dist-tags, the reverse of
  // npm_parse_document, and time entries are not turned into history.
  auto info = npm_parse_latest_document(json::parse(
      R"({"version":"3.0.0","dist-tags":{"latest":"2.0.0"},"license":"ISC","time":{"3.0.0":"2024-01-01"}})"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->latest, "3.0.0");
  EXPECT_EQ(info->license, "ISC");
  EXPECT_FALSE(info->version_history);
  EXPECT_FALSE(npm_parse_latest_document(json::parse(R"({"name":"x"})")));
}

TEST(CargoDocument, LatestHistoryAndMembers) {
  // max_stable_version is null, so newest_version becomes latest even though it is a prerelease.
  auto info = cargo_parse_document(json::parse(R"({
    "crate":{"max_stable_version":null,"newest_version":"0.3.0-beta.1","description":"Fast","license":"MIT OR Apache-2.0"},
    "versions":[{"num":"0.3.0-beta.1","created_at":"2024-02-01"},{"num":"0.2.0"},{"num":"0.1.0","created_at":"2023-01-01"},7]})"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->latest, "0.3.0-beta.1");
  EXPECT_EQ(info->description, "Fast");
  EXPECT_EQ(info->license, "MIT OR Apache-2.0");
  // History keeps only entries that carry both num and created_at: 0.2.0 has no date and 7 is not
  // an object, which leaves two points, newest first.
  EXPECT_EQ(info->version_history, (Points{{"0.3.0-beta.1", "2024-02-01"}, {"0.1.0", "2023-01-01"}}));

  // A non-null max_stable_version is preferred over a newer prerelease newest_version, and an
  // empty versions array gives no history rather than an empty one.
  auto stable = cargo_parse_document(json::parse(R"({"crate":{"max_stable_version":"1.0.0","newest_version":"2.0.0-rc"},"versions":[]})"));
  EXPECT_EQ(stable->latest, "1.0.0");
  EXPECT_FALSE(stable->version_history);
  // A crate object with neither version field yields nothing.
  EXPECT_FALSE(cargo_parse_document(json::parse(R"({"crate":{"name":"x"}})")));
}

TEST(BrewDocument, FormulaAndCask) {
  // The formula's latest comes from versions.stable, with desc and license copied and no history.
  auto formula = brew_parse_formula(json::parse(R"({"versions":{"stable":"2.98.0"},"desc":"GitHub CLI","license":"MIT"})"));
  ASSERT_TRUE(formula);
  EXPECT_EQ(*formula, (LatestInfo{"2.98.0", "GitHub CLI", "MIT", std::nullopt}));
  // A top-level version is not read for formulas, so this document has no latest.
  EXPECT_FALSE(brew_parse_formula(json::parse(R"({"version":"1.0"})")));

  // The cask version keeps only the text before the comma, dropping the part after it.
  EXPECT_EQ(brew_parse_cask(json::parse(R"({"version":"1.2.3,1020","desc":"x"})"))->latest, "1.2.3");
  // Casks fall back to versions.stable when version is absent.
  EXPECT_EQ(brew_parse_cask(json::parse(R"({"versions":{"stable":"4.5"}})"))->latest, "4.5");
  EXPECT_FALSE(brew_parse_cask(json::parse(R"({"name":"x"})")));
}

TEST(VersionHistory, SortsStablyAndFoldsNeighbours) {
  // The duplicated 2.0 entry folds into one, and entries sharing a timestamp keep their input
  // order, so 2.0 stays ahead of 1.5.
  auto points = finish_version_history({{"1.0", "2024-01"}, {"2.0", "2024-03"}, {"2.0", "2024-03"}, {"1.5", "2024-03"}});
  EXPECT_EQ(points, (Points{{"2.0", "2024-03"}, {"1.5", "2024-03"}, {"1.0", "2024-01"}}));
  EXPECT_TRUE(finish_version_history({}).empty());
}

TEST(VersionShape, SplitsTexts) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::string>> split;
  };
  // The expected split caps the version at 32 bytes: of this 33-byte text the leading 1 is left as
  // prefix and the 32-byte tail is the version.
  const std::string over32 = "10." + std::string(30, '0');  // 33 bytes
  // A leading v or V is dropped rather than kept as prefix, surrounding whitespace is trimmed, a
  // version needs at least one dot, and trailing text such as a build note makes the text
  // unparseable.
  const Case cases[] = {
      {"v1.2.3", {{"", "1.2.3"}}},
      {"V2.0", {{"", "2.0"}}},
      {"release-2024.01", {{"release-", "2024.01"}}},
      {"tool 3.1", {{"tool ", "3.1"}}},
      {"  v1.0.0\n", {{"", "1.0.0"}}},
      {"12", std::nullopt},
      {"v1", std::nullopt},
      {"1.2.3 (build 5)", std::nullopt},
      {"", std::nullopt},
      {over32.c_str(), {{"1", "0." + std::string(30, '0')}}},
  };
  for (const auto& c : cases) {
    auto got = parse_version_text(c.text);
    // Presence is asserted first so that prefix and version are only compared when both sides
    // expect a split.
    ASSERT_EQ(got.has_value(), c.split.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->prefix, c.split->first) << c.text;
      EXPECT_EQ(got->version, c.split->second) << c.text;
    }
  }
  // parse_version_opt returns only the version part of the split.
  EXPECT_EQ(parse_version_opt("cli-v0.9.1"), "0.9.1");
}

TEST(TagVersion, TakesPlainTagsAndTheRepositorysOwn) {
  struct Case {
    const char* tag;
    const char* repo;
    std::optional<std::string> version;
  };
  // Plain v, release- and ver prefixes are accepted for any repository; any other prefix must be
  // the repository name or, as cli- for gemini-cli, a hyphen-separated part of it, else the tag
  // gives nothing.
  const Case cases[] = {
      {"codex-v0.5.0", "codex", "0.5.0"},  {"docs-v0.5.0", "codex", std::nullopt}, {"v0.5.0", "codex", "0.5.0"},
      {"cli-v1.0.0", "gemini-cli", "1.0.0"}, {"sdk-v2.0.0", "gemini-cli", std::nullopt},
      {"go1.22.0", "go", "1.22.0"},        {"py1.0.0", "go", std::nullopt},        {"release-1.2.3", "x", "1.2.3"},
      {"ver1.0", "", "1.0"},               {"tool-1.0", "", std::nullopt},          {"nothing", "x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_version(c.tag, c.repo), c.version) << c.tag << " in " << c.repo;
}

TEST(RepoName, ShortNameOfAnAddress) {
  // A trailing slash and a lowercase .git suffix are stripped before the last path segment is
  // taken; the suffix match is case-sensitive, so .GIT stays.
  EXPECT_EQ(repo_name("owner/tool.git/"), "tool");
  EXPECT_EQ(repo_name("tool"), "tool");
  EXPECT_EQ(repo_name("owner/tool.GIT"), "tool.GIT");
  // Surrounding spaces and repeated trailing slashes are dropped too, and a bare .git leaves an
  // empty name.
  EXPECT_EQ(repo_name(" https://example.org/a/b// "), "b");
  EXPECT_EQ(repo_name(".git"), "");
  // Only ASCII letters and digits are kept, lowercased; the accented letter, spaces, hyphen and
  // underscore are all removed.
  EXPECT_EQ(alnum_lower("Gemini-CLI é_2"), "geminicli2");
}

TEST(TagList, HighestStableElseHighestOfAll) {
  // Builds ls-remote style lines (hash, tab, refs/tags/<tag>) with CRLF endings, so those endings
  // must be tolerated.
  auto refs = [](std::initializer_list<const char*> tags) {
    std::string out;
    for (auto t : tags) out += std::string("abc123\trefs/tags/") + t + "\r\n";
    return out;
  };
  // Versions compare numerically (1.10.0 above 1.9.0), and a stable release beats a higher
  // prerelease.
  EXPECT_EQ(highest_tag_version(refs({"v1.9.0", "v1.10.0", "v2.0.0-rc.1"}), "tool"), "1.10.0");
  // With only prereleases, the highest of them is returned: rc.2 over rc.1.
  EXPECT_EQ(highest_tag_version(refs({"v2.0.0-rc.1", "v2.0.0-rc.2"}), "tool"), "2.0.0-rc.2");
  // docs-v9.0.0 is skipped because docs is not the repository name, so the lower tool-v1.0.0 wins.
  EXPECT_EQ(highest_tag_version(refs({"docs-v9.0.0", "tool-v1.0.0"}), "tool"), "1.0.0");
  // Branch refs and malformed lines are not tags, so nothing is found.
  EXPECT_EQ(highest_tag_version("abc\trefs/heads/v9.9.9\nnot a line\n", "tool"), std::nullopt);
}

}  // namespace
}  // namespace zorvik
