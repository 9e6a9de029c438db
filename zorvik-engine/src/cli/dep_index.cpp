/*
 * Maps dependency names to the projects that use them and joins that map to installed tools.
 * build_dependency_index gathers, for each project, the packages its node_modules/.bin links point
 * into and the dependency keys of its Cargo.toml, recording (project id, project name) pairs under
 * each name. attach_used_by and build_project_tools read the same index, one per tool and one per
 * project, matching index names only against tool package names.
 */
#include "zorvik/cli/dep_index.hpp"

#include <algorithm>

#include "cli/text_util.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace fs = std::filesystem;

namespace {

using Pair = std::pair<std::string, std::string>;

template <class T>
void sort_unique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The package a node_modules/.bin link points into: the component after the last
// "node_modules" of the normalised target ("@scope/name" for a scope).
std::optional<std::string> linked_package(const fs::path& bin, const fs::path& link_text) {
  // A relative link text is joined to the .bin folder and the ".." steps below climb back out of
  // it: .bin/../pkg/cli.js pops .bin and ends as node_modules, pkg, cli.js.
  fs::path target = link_text.is_absolute() ? link_text : bin / link_text;
  std::vector<std::string> parts;
  for (auto& c : target) {
    auto s = c.native();
    if (s == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!s.empty() && s != "." && s != "/") {
      parts.push_back(utf8_lossy(s));
    }
  }
  // The last node_modules is taken, so a nested install names the innermost package.
  auto it = std::find(parts.rbegin(), parts.rend(), "node_modules");
  if (it == parts.rend()) return std::nullopt;
  // For reverse iterators rend() - it is the forward index plus one: in [a, node_modules, pkg,
  // bin] the match is at forward index 1, so at is 2, the pkg entry.
  size_t at = static_cast<size_t>(parts.rend() - it);  // index of the component after it
  if (at >= parts.size()) return std::nullopt;
  const std::string& c = parts[at];
  // A scoped name needs a non-empty scope and a following part that is non-empty and does not
  // start with '.'.
  if (c.starts_with('@')) {
    if (c.size() < 2 || at + 1 >= parts.size() || parts[at + 1].empty() || parts[at + 1].starts_with('.'))
      return std::nullopt;
    return c + "/" + parts[at + 1];
  }
  // Names starting with '.', such as .bin, are not packages.
  if (c.starts_with('.')) return std::nullopt;
  return c;
}

void scan_bin_links(const fs::path& project, std::vector<std::string>& names) {
  fs::path bin = project / "node_modules" / ".bin";
  std::error_code ec;
  fs::directory_iterator it(bin, ec), end;
  size_t examined = 0;
  // At most kMaxBinLinks entries are examined, links or not, and an iteration error ends the scan
  // quietly.
  for (; !ec && it != end && examined < kMaxBinLinks; it.increment(ec)) {
    ++examined;
    std::error_code link_ec;
    auto text = fs::read_symlink(it->path(), link_ec);
    if (link_ec) continue;  // not a link (a shell script, say)
    if (auto name = linked_package(bin, text)) names.push_back(std::move(*name));
  }
}

size_t count(std::string_view s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

// The name given by `package = "name"` in the value of a dependency line, if any.
std::optional<std::string> renamed_package(std::string_view value) {
  auto at = value.find("package");
  if (at == std::string_view::npos) return std::nullopt;
  // 7 is the length of "package", so rest starts just after that word.
  auto rest = value.substr(at + 7);
  auto skip_blanks = [&] {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  };
  skip_blanks();
  if (!rest.starts_with('=')) return std::nullopt;
  rest.remove_prefix(1);
  skip_blanks();
  if (!rest.starts_with('"')) return std::nullopt;
  rest.remove_prefix(1);
  auto close = rest.find('"');
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  return std::string(rest.substr(0, close));
}

void scan_cargo_toml(const fs::path& project, std::vector<std::string>& names) {
  auto text = cli_text::read_text_file(project / "Cargo.toml");
  if (!text) return;
  bool in_deps = false;
  long depth = 0;
  for (auto line : cli_text::split_lines(*text)) {
    // Text after the first '#' is cut off before trimming.
    line = cli_text::trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    // A table header switches dependency mode: only [dependencies] and [dev-dependencies] count,
    // and the brace depth resets.
    if (line.size() >= 2 && line.starts_with('[') && line.ends_with(']')) {
      auto table = cli_text::trim(line.substr(1, line.size() - 2));
      in_deps = table == "dependencies" || table == "dev-dependencies";
      depth = 0;
      continue;
    }
    if (!in_deps) continue;
    // braces is this line's net '{' count; a positive depth means an inline table opened on an
    // earlier line is still open, so its lines are skipped until the braces balance.
    auto braces = static_cast<long>(count(line, '{')) - static_cast<long>(count(line, '}'));
    if (depth > 0) {  // inside a multi-line inline table
      depth = std::max(0L, depth + braces);
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Quotes around a key are stripped, so "serde" = "1" records serde.
    auto key = cli_text::trim(line.substr(0, eq));
    while (key.starts_with('"')) key.remove_prefix(1);
    while (key.ends_with('"')) key.remove_suffix(1);
    if (key.empty()) continue;
    auto renamed = renamed_package(line.substr(eq + 1));
    // A package rename records the real crate name instead of the local key: foo = { package =
    // "bar", version = "1" } records bar.
    names.push_back(renamed ? *renamed : std::string(key));
    // An inline table left open on this line, one '{' and no '}', sets depth 1 so its continuation
    // lines are not read as keys.
    depth = std::max(0L, braces);
  }
}

}  // namespace

DependencyIndex build_dependency_index(const std::vector<ProjectDir>& projects) {
  DependencyIndex index;
  for (auto& p : projects) {
    if (p.path.empty()) continue;
    std::vector<std::string> names;
    scan_bin_links(p.path, names);
    scan_cargo_toml(p.path, names);
    // A project found by both scans is listed twice here; the sort_unique below removes the
    // repeat.
    for (auto& n : names) index[n].emplace_back(p.id, p.name);
  }
  for (auto& [name, users] : index) sort_unique(users);
  return index;
}

// Every tool's used_by is reset first, so a tool whose package is absent from the index ends with
// no list rather than a stale one.
void attach_used_by(ToolMap& tools, const DependencyIndex& index) {
  for (auto& [key, tool] : tools) {
    tool.used_by.reset();
    if (!tool.package) continue;
    auto it = index.find(*tool.package);
    if (it == index.end() || it->second.empty()) continue;
    std::vector<Pair> by_name;
    // Pairs are flipped to (name, id) so sort_unique orders the list by project name, then id.
    for (auto& [id, name] : it->second) by_name.emplace_back(name, id);
    sort_unique(by_name);
    auto& used_by = tool.used_by.emplace();
    for (auto& [name, id] : by_name) used_by.push_back(UsedByProject{id, name});
  }
}

// Inverts the index per project: each dependency name the project uses is looked up among tool
// packages, and the (key, name) pairs of all tools with that package are collected, sorted and
// deduplicated; projects with no matching tool are left out.
std::vector<ProjectTools> build_project_tools(const ToolMap& tools, const std::vector<ProjectDir>& projects,
                                              const DependencyIndex& index) {
  std::unordered_map<std::string, std::vector<Pair>> by_package;
  for (auto& [key, tool] : tools)
    if (tool.package) by_package[*tool.package].emplace_back(tool.key, tool.name);

  std::vector<ProjectTools> out;
  for (auto& p : projects) {
    std::vector<Pair> pairs;
    for (auto& [name, users] : index) {
      // Every index entry is scanned for each project, so the cost grows with projects times index
      // size.
      bool uses = std::any_of(users.begin(), users.end(), [&](const Pair& u) { return u.first == p.id; });
      if (!uses) continue;
      if (auto it = by_package.find(name); it != by_package.end()) pairs.insert(pairs.end(), it->second.begin(), it->second.end());
    }
    sort_unique(pairs);
    if (!pairs.empty()) out.push_back(ProjectTools{p.id, p.name, std::move(pairs)});
  }
  return out;
}

}  // namespace zorvik
