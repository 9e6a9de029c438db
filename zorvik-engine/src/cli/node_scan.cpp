// Node package managers: global npm packages, the npx cache and bun's global folder.
#include <algorithm>
#include <set>

#include "cli/scan_util.hpp"
#include "cli/text_util.hpp"
#include "platform/file_times.hpp"
#include "zorvik/cli/install_scan.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace cli_scan;

namespace {

// Follows links, so a linked package folder counts as a folder.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);  // follows links
}

// The bin names a package.json declares: the keys of a "bin" object (byte order), or the
// package's own last name segment for a "bin" string; `fallback` for anything else.
std::vector<std::string> declared_bins(const json& manifest, const std::string& name, bool fallback) {
  std::vector<std::string> bins;
  auto it = manifest.find("bin");
  if (it != manifest.end() && it->is_object()) {
    for (auto& [key, value] : it->items()) bins.push_back(key);  // json objects iterate in key order
  } else if ((it != manifest.end() && it->is_string()) || fallback) {
    bins.emplace_back(last_segment(name));
  }
  // With fallback, an empty "bin" object still yields the last name segment, so the list is never
  // empty; without fallback a missing "bin" gives no names.
  if (bins.empty() && fallback) bins.emplace_back(last_segment(name));
  return bins;
}

}  // namespace

// A later entry replaces an earlier one with the same trimmed bin name; blank names are ignored.
void insert_bin_entry(BinMap& map, std::string_view bin_name, std::string package, std::string version) {
  auto bin = cli_text::trim(bin_name);
  if (bin.empty()) return;
  map.insert_or_assign(std::string(bin), BinPackage{std::move(package), std::move(version)});
}

void read_package_manifest(const fs::path& package_folder, BinMap& map) {
  auto manifest = read_json_file(package_folder / "package.json");
  if (!manifest || !manifest->is_object()) return;
  auto name = string_member(*manifest, "name");
  auto version = string_member(*manifest, "version");
  // Packages without a name or version are skipped, as are corepack and npm themselves.
  if (!name || !version || *name == "corepack" || *name == "npm") return;
  // fallback is false here, so a package with no "bin" adds nothing to the map.
  for (auto& bin : declared_bins(*manifest, *name, false)) insert_bin_entry(map, bin, *name, *version);
}

// Reads each package folder directly under a node_modules folder, one level deeper for @scope
// folders, and maps every declared bin to its package and version; listing errors end the scan
// quietly.
BinMap scan_node_modules(const fs::path& folder) {
  BinMap map;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!is_folder(it->path())) continue;
    std::string name = it->path().filename().native();
    if (name.starts_with('@')) {
      std::error_code scope_ec;
      fs::directory_iterator scoped(it->path(), scope_ec);
      // Scope entries are not checked for being folders; one without a readable object manifest is
      // skipped by read_package_manifest.
      for (; !scope_ec && scoped != end; scoped.increment(scope_ec)) read_package_manifest(scoped->path(), map);
    } else if (!name.starts_with('.')) {
      read_package_manifest(it->path(), map);
    }
  }
  return map;
}

// Lists npx cache folders newest first and reports one entry per dependency package, skipping
// packages also installed globally and any package already reported from a newer folder.
std::vector<ScanEntry> scan_npx_cache(const fs::path& home, const BinMap& npm_bin_map) {
  std::set<std::string> global;
  for (auto& [bin, pkg] : npm_bin_map) global.insert(pkg.package);

  struct CacheFolder {
    fs::path path;
    uint64_t modified;
  };
  std::vector<CacheFolder> folders;
  std::error_code ec;
  fs::directory_iterator it(home / ".npm/_npx", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    // symlink_status does not follow links, so a linked cache entry is skipped; folders whose
    // modification time cannot be read are left out.
    if (!fs::is_directory(fs::symlink_status(it->path(), st_ec))) continue;
    if (auto m = platform::modified_ms(it->path(), false)) folders.push_back({it->path(), *m});
  }
  std::stable_sort(folders.begin(), folders.end(), [](auto& a, auto& b) { return a.modified > b.modified; });

  std::vector<ScanEntry> out;
  std::set<std::string> taken;
  for (auto& folder : folders) {
    auto manifest = read_json_file(folder.path / "package.json");
    if (!manifest || !manifest->is_object()) continue;
    auto deps = manifest->find("dependencies");
    if (deps == manifest->end() || !deps->is_object()) continue;
    auto folder_time = platform::birth_time_ms(folder.path);
    for (auto& [key, value] : deps->items()) {
      // taken.insert fails on a repeat, so the newest folder wins for each package.
      if (global.contains(key) || !taken.insert(key).second) continue;
      fs::path package_folder = folder.path / "node_modules" / key;  // "@scope/name" names two folders
      auto pkg = read_json_file(package_folder / "package.json");
      if (!pkg || !pkg->is_object()) continue;
      auto name = string_member(*pkg, "name");
      auto version = string_member(*pkg, "version");
      if (!name || !version) continue;

      std::string default_bin(last_segment(*name));
      auto bins = declared_bins(*pkg, *name, true);
      // The program is the bin named after the package's last segment when declared, else the
      // first bin in key order; bins is never empty because fallback is true.
      std::string program = std::find(bins.begin(), bins.end(), default_bin) != bins.end() ? default_bin : bins.front();
      // The remaining bins are kept as the entry's extra bins.
      std::erase(bins, program);

      fs::path bin_path = folder.path / "node_modules/.bin" / program;
      std::error_code exists_ec;
      ScanEntry e;
      e.name = program;
      // The path is the .bin link when it exists, else the package folder.
      e.path = utf8_lossy((fs::exists(bin_path, exists_ec) ? bin_path : package_folder).native());
      e.source = ToolSource::npx;
      e.package = *name;
      e.version = *version;
      if (!bins.empty()) e.bins = std::move(bins);
      // The install time is the cache folder's birth time, shared by every package in it.
      e.installed_at_ms = folder_time;
      out.push_back(std::move(e));
    }
  }
  return out;
}

// ".../install/global/node_modules/@scope/cli/bin/x" gives "@scope/cli"; an unscoped path gives
// its first segment after the marker.
std::optional<std::string> bun_package_of(std::string_view path_text) {
  constexpr std::string_view kMarker = "/install/global/node_modules/";
  auto at = path_text.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  auto pieces = split_all(path_text.substr(at + kMarker.size()), '/');
  if (pieces[0].empty()) return std::nullopt;
  // A lone "@scope" with nothing after it is returned as it stands.
  if (pieces[0].starts_with('@') && pieces.size() > 1) return std::string(pieces[0]) + "/" + std::string(pieces[1]);
  return std::string(pieces[0]);
}

namespace {

// The folder above `p`; nothing for the empty path and the root.
std::optional<fs::path> parent_of(fs::path p) {
  // "/a/b/" has no filename, so it becomes "/a/b" first, and its parent is then "/a".
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();  // a trailing "/"
  // An empty path or a bare root has no parent: "/" gives nothing.
  if (p.empty() || p == p.root_path()) return std::nullopt;
  return p.parent_path();
}

}  // namespace

// Two levels up, then bin: "/opt/x/lib/tool" gives "/opt/x/bin".
std::optional<fs::path> bin_dir_of(const fs::path& path) {
  auto parent = parent_of(path);
  if (!parent) return std::nullopt;
  auto grand = parent_of(*parent);
  if (!grand) return std::nullopt;
  return *grand / "bin";
}

}  // namespace zorvik
