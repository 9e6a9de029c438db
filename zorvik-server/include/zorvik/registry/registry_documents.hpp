#pragma once
// Reading what the registries send into a LatestInfo, and the version shapes of release and
// tag names. Pure computation on texts and JSON values: no I/O, never an error of its own:
// a document that cannot be read or lacks a usable version gives none, members of
// unexpected types count as absent, malformed history elements are skipped.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorvik/cli/check_results.hpp"

namespace zorvik {

// A (version, time) pair taken from a document before the history is finished.
using HistoryPair = std::pair<std::string, std::string>;

// The most history entries a tool keeps.
inline constexpr size_t kHistoryLength = 8;

// An npm full package document: latest from "dist-tags"."latest", else "version"; history
// from "time"; "description" and "license" when strings. None without a latest.
std::optional<LatestInfo> npm_parse_document(std::string_view body);
std::optional<LatestInfo> npm_parse_package(const nlohmann::json& doc);
// The smaller per-version document (".../latest"): latest from "version", else
// "dist-tags"."latest"; description and license; never a history.
std::optional<LatestInfo> npm_parse_latest_document(const nlohmann::json& doc);
// Members of an npm "time" object with string values, in name order, without "created"
// and "modified".
std::vector<HistoryPair> npm_time_entries(const nlohmann::json& time);

// A cargo crate registry package document: latest from "crate"."max_stable_version", else
// "crate"."newest_version"; history from "versions"; the crate's description and license.
std::optional<LatestInfo> cargo_parse_document(const nlohmann::json& doc);
// ("num", "created_at") of every element that is an object with both as strings.
std::vector<HistoryPair> cargo_registry_versions(const nlohmann::json& versions);

// Homebrew formula: latest from "versions"."stable", "desc" and "license".
std::optional<LatestInfo> brew_parse_formula(const nlohmann::json& doc);
// Homebrew cask: latest from "version", else "versions"."stable", cut before its first ",".
std::optional<LatestInfo> brew_parse_cask(const nlohmann::json& doc);

// Newest first by time text (stable, descending bytes), neighbours with equal versions
// folded to the first, at most kHistoryLength entries.
std::vector<VersionPoint> finish_version_history(std::vector<HistoryPair> pairs);

// The version shape: after trimming, the first position holding a digit (or a "v"/"V"
// before a digit) from which the rest of the text holds a ".", is at most 32 bytes and has
// no blank. Returns (prefix before that position, without the "v"; version), or none.
struct VersionSplit {
  std::string prefix;
  std::string version;
};
std::optional<VersionSplit> parse_version_text(std::string_view text);
std::optional<std::string> parse_version_opt(std::string_view text);

// The version a git tag carries for the named repository: a tag whose prefix is empty or a
// generic word ("rel", "ver", "release", "version"), or names the repository (one contains
// the other after alnum_lower, exact when the shorter has at most 2 characters).
std::optional<std::string> tag_version(std::string_view tag, std::string_view repo);

// The short name of a repository address: trimmed, trailing "/" removed, the last path
// piece, without a final ".git".
std::string repo_name(std::string_view address);

// ASCII letters and digits of `text`, letters lower-cased; everything else dropped.
std::string alnum_lower(std::string_view text);

// The version of a tag list (`git ls-remote --tags --refs` output): the highest version
// without "-" by compare_versions, else the highest of all; of equals the first wins.
std::optional<std::string> highest_tag_version(std::string_view ls_remote_output, std::string_view repo);

}  // namespace zorvik
