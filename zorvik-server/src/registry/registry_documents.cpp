/*
 * Turns registry JSON documents and git tag listings into latest-version facts. Each parser reads
 * the members its registry uses and returns nothing when no latest version is found. Where dated
 * versions exist, it builds a history through finish_version_history: newest first and capped at
 * kHistoryLength. parse_version_text splits a version from its prefix. tag_version accepts a tag
 * only when the prefix is empty, a generic word, or related to the repository name.
 * highest_tag_version picks from git ls-remote output, preferring versions without a hyphen.
 */
#include "zorvik/registry/registry_documents.hpp"

#include <algorithm>

#include "zorvik/cli/version.hpp"
#include "zorvik/registry/registry_settings.hpp"
#include "zorvik/text.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace {

using nlohmann::json;

// The member `key` of `j` when `j` is an object and the member a string.
std::optional<std::string> str_member(const json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const json* obj_member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// An empty history becomes nothing rather than an empty list.
std::optional<std::vector<VersionPoint>> history_or_none(std::vector<HistoryPair> pairs) {
  auto points = finish_version_history(std::move(pairs));
  if (points.empty()) return std::nullopt;
  return points;
}

}  // namespace

std::optional<LatestInfo> npm_parse_document(std::string_view body) {
  auto doc = parse_json_body(body);
  if (!doc) return std::nullopt;
  return npm_parse_package(*doc);
}

std::optional<LatestInfo> npm_parse_package(const json& doc) {
  LatestInfo info;
  // dist-tags.latest wins and a top-level version is the fallback, the reverse of the order in
  // npm_parse_latest_document.
  if (const json* tags = obj_member(doc, "dist-tags")) info.latest = str_member(*tags, "latest");
  if (!info.latest) info.latest = str_member(doc, "version");
  if (!info.latest) return std::nullopt;
  if (const json* time = obj_member(doc, "time"); time && time->is_object())
    info.version_history = history_or_none(npm_time_entries(*time));
  info.description = str_member(doc, "description");
  info.license = str_member(doc, "license");
  return info;
}

std::optional<LatestInfo> npm_parse_latest_document(const json& doc) {
  LatestInfo info;
  info.latest = str_member(doc, "version");
  if (!info.latest) {
    if (const json* tags = obj_member(doc, "dist-tags")) info.latest = str_member(*tags, "latest");
  }
  if (!info.latest) return std::nullopt;
  info.description = str_member(doc, "description");
  info.license = str_member(doc, "license");
  return info;
}

std::vector<HistoryPair> npm_time_entries(const json& time) {
  std::vector<HistoryPair> out;
  if (!time.is_object()) return out;
  for (auto it = time.begin(); it != time.end(); ++it) {  // the reader keeps names sorted
    // The created and modified entries are not version names, so they are dropped, as is any
    // non-string value.
    if (it.key() == "modified" || it.key() == "created" || !it->is_string()) continue;
    out.emplace_back(it.key(), it->get<std::string>());
  }
  return out;
}

std::optional<LatestInfo> cargo_parse_document(const json& doc) {
  const json* crate = obj_member(doc, "crate");
  if (!crate) return std::nullopt;
  LatestInfo info;
  info.latest = str_member(*crate, "max_stable_version");
  if (!info.latest) info.latest = str_member(*crate, "newest_version");
  if (!info.latest) return std::nullopt;
  if (const json* versions = obj_member(doc, "versions"); versions && versions->is_array())
    info.version_history = history_or_none(cargo_registry_versions(*versions));
  info.description = str_member(*crate, "description");
  info.license = str_member(*crate, "license");
  return info;
}

std::vector<HistoryPair> cargo_registry_versions(const json& versions) {
  std::vector<HistoryPair> out;
  if (!versions.is_array()) return out;
  for (const auto& v : versions) {
    auto num = str_member(v, "num");
    auto at = str_member(v, "created_at");
    if (num && at) out.emplace_back(std::move(*num), std::move(*at));
  }
  return out;
}

std::optional<LatestInfo> brew_parse_formula(const json& doc) {
  LatestInfo info;
  if (const json* versions = obj_member(doc, "versions")) info.latest = str_member(*versions, "stable");
  if (!info.latest) return std::nullopt;
  info.description = str_member(doc, "desc");
  info.license = str_member(doc, "license");
  return info;
}

std::optional<LatestInfo> brew_parse_cask(const json& doc) {
  LatestInfo info;
  info.latest = str_member(doc, "version");
  if (!info.latest) {
    if (const json* versions = obj_member(doc, "versions")) info.latest = str_member(*versions, "stable");
  }
  if (!info.latest) return std::nullopt;
  // A version without a comma is kept whole, since find then gives npos and substr takes
  // everything.
  info.latest = info.latest->substr(0, info.latest->find(','));  // "1.2.3,1020": build after the comma
  return info;
}

std::vector<VersionPoint> finish_version_history(std::vector<HistoryPair> pairs) {
  // Time strings are compared as text, so the newest-first order holds only for stamps of one
  // fixed-width format; stable_sort keeps input order among equal stamps.
  std::stable_sort(pairs.begin(), pairs.end(), [](const HistoryPair& a, const HistoryPair& b) { return a.second > b.second; });
  std::vector<VersionPoint> out;
  for (size_t i = 0; i < pairs.size() && out.size() < kHistoryLength; ++i) {
    // A version equal to the one just before it is skipped, so a repeat is dropped only when the
    // sort puts it next to its twin. Example: (1.0, 2020), (1.1, 2021) gives [1.1, 1.0].
    if (i > 0 && pairs[i].first == pairs[i - 1].first) continue;
    out.push_back(VersionPoint{pairs[i].first, pairs[i].second});
  }
  return out;
}

// Finds the first digit, or v/V followed by a digit, from which the rest of the trimmed text has a
// dot, is at most 32 bytes long and has no space. The text before that position is the prefix.
// "release-v1.2.3" gives prefix "release-" and version "1.2.3". "1 of 2.0" fails at "1" because of
// the space, then gives prefix "1 of " and version "2.0".
std::optional<VersionSplit> parse_version_text(std::string_view text) {
  std::string_view t = trim_space(text);
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // Positions are characters; a candidate always starts at an ASCII byte, so walking
  // the bytes and skipping continuation bytes visits the same starts.
  for (size_t i = 0; i < t.size(); ++i) {
    size_t start;
    if (is_digit(t[i])) {
      start = i;
    } else if ((t[i] == 'v' || t[i] == 'V') && i + 1 < t.size() && is_digit(t[i + 1])) {
      start = i + 1;
    } else {
      continue;
    }
    std::string_view candidate = t.substr(start);
    if (candidate.find('.') != std::string_view::npos && candidate.size() <= 32 &&
        candidate.find(' ') == std::string_view::npos)
      return VersionSplit{std::string(t.substr(0, i)), std::string(candidate)};
  }
  return std::nullopt;
}

std::optional<std::string> parse_version_opt(std::string_view text) {
  auto split = parse_version_text(text);
  if (!split) return std::nullopt;
  return std::move(split->version);
}

std::string alnum_lower(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

std::optional<std::string> tag_version(std::string_view tag, std::string_view repo) {
  auto split = parse_version_text(tag);
  if (!split) return std::nullopt;
  std::string p = alnum_lower(split->prefix);
  // The prefix reduced to lowercase letters and digits: an empty one (from "v1.2" or "1.2") or
  // rel, ver, release or version accepts the version outright.
  if (p.empty() || p == "rel" || p == "ver" || p == "release" || p == "version") return std::move(split->version);
  std::string n = alnum_lower(repo);
  if (n.empty()) return std::nullopt;
  // Otherwise the prefix must relate to the repository name. If the shorter of the two has at most
  // two characters they must be equal; otherwise the shorter must occur in the longer. Tag
  // "zorvik-cli-2.0" in repo "zorvik" gives "zorvikcli", which contains "zorvik", so 2.0 is taken.
  // Prefix "go" in repo "golang" is refused.
  const std::string& s = p.size() <= n.size() ? p : n;
  const std::string& l = p.size() <= n.size() ? n : p;
  bool taken = s.size() <= 2 ? p == n : l.find(s) != std::string::npos;
  if (!taken) return std::nullopt;
  return std::move(split->version);
}

std::string repo_name(std::string_view address) {
  std::string_view t = trim_space(address);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  if (auto slash = t.rfind('/'); slash != std::string_view::npos) t = t.substr(slash + 1);
  if (t.size() >= 4 && t.ends_with(".git")) t.remove_suffix(4);
  return std::string(t);
}

std::optional<std::string> highest_tag_version(std::string_view output, std::string_view repo) {
  std::string text = utf8_lossy(output);
  std::optional<std::string> stable, any;
  // Lines have the form "<hash>\t<ref>". Only refs/tags/ entries count, and 10 is the length of
  // that prefix.
  for (std::string_view line : split_lines(text)) {
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view ref = line.substr(tab + 1);
    if (!ref.starts_with("refs/tags/")) continue;
    auto version = tag_version(ref.substr(10), repo);
    if (!version) continue;
    if (!any || compare_versions(*version, *any) > 0) any = *version;
    // A version without a hyphen counts as stable. The highest stable one is returned, else the
    // highest of all, else nothing.
    if (version->find('-') == std::string::npos && (!stable || compare_versions(*version, *stable) > 0)) stable = *version;
  }
  return stable ? stable : any;
}

}  // namespace zorvik
