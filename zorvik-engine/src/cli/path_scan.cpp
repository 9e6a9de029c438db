// The PATH walk of the tool scan: which executables each PATH folder holds and where each
// came from.
#include <sys/stat.h>

#include <unordered_set>

#include "cli/scan_util.hpp"
#include "cli/text_util.hpp"
#include "platform/file_times.hpp"
#include "zorvik/cli/install_scan.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace fs = std::filesystem;
using namespace cli_scan;

namespace {

// Folders starting with one of these texts are never listed. The test is on text, not on whole
// path parts.
constexpr std::string_view kSystemPrefixes[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/System", "/Library/Apple"};
// Folders containing one of these pieces belong to version managers, SDKs or app bundles, and are
// skipped. The exception is a folder that is itself the npm or cargo global bin folder.
constexpr std::string_view kManagedFragments[] = {
    "/.sdkman/", "/.rustup/",  "/.pyenv/",     "/.rbenv/",        "/.rvm/",         "/.jenv/",
    "/.gvm/",    "/.volta/",   "/.nodenv/",    "/.asdf/",         "/.local/share/mise/", "/.ghcup/",
    "/.opam/",   "/.cache/",   "/flutter/bin", "/platform-tools", "/Android/sdk",   "/android-sdk",
    "/Library/Developer/", "/Library/Java/", "/Applications/", "/Application Support/Herd/",
};
// Folders of project-local environments. These are skipped even when the folder is the npm or
// cargo bin folder.
constexpr std::string_view kEnvFragments[] = {"/node_modules/", "/.venv/", "/venv/"};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Whether the folder is worth listing at all.
bool folder_wanted(std::string_view folder, const std::optional<fs::path>& npm_bin_dir, const fs::path& cargo_bin_dir,
                   const fs::path& home) {
  // Checks run from the cheapest rule to the most specific; the first rule that matches rejects
  // the folder.
  for (auto p : kSystemPrefixes)
    if (folder.starts_with(p)) return false;
  // Folders that is_within places under these parts of ~/Library are dropped, whatever they
  // contain.
  for (auto sub : {"Library/Application Support", "Library/Containers", "Library/Group Containers"})
    if (is_within(fs::path(folder), home / sub)) return false;
  // The exemption below applies only to the managed-folder list. The system prefixes, the Library
  // parts and the env pieces still apply.
  bool own_bin = (npm_bin_dir && same_components(fs::path(folder), *npm_bin_dir)) ||
                 same_components(fs::path(folder), cargo_bin_dir);
  if (!own_bin)
    for (auto f : kManagedFragments)
      if (contains(folder, f)) return false;
  for (auto f : kEnvFragments)
    if (contains(folder, f)) return false;
  return true;
}

// What link-target or folder rules decide for one executable: the source, an optional package and
// version, and whether it is a cask.
struct Found {
  ToolSource source = ToolSource::unknown;
  std::optional<std::string> package, version;
  bool cask = false;
  bool drop = false;  // the executable gives no entry at all
};

// The piece index of the first `marker` with two non-empty pieces after it.
std::optional<size_t> keg_at(const std::vector<std::string_view>& pieces, std::string_view marker) {
  // Finds the first `marker` in the pieces. For example, pieces [..., Cellar, git, 2.44.0, bin,
  // git] give the index of Cellar.
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i] != marker) continue;
    if (i + 2 < pieces.size() && !pieces[i + 1].empty() && !pieces[i + 2].empty()) return i;
    // If the first marker lacks two non-empty pieces after it, the whole lookup fails; a later
    // marker is not tried.
    return std::nullopt;  // only the first such piece counts
  }
  return std::nullopt;
}

// Reads a Homebrew formula from a link target inside Cellar: the package is the piece after Cellar
// and the version the piece after that.
std::optional<Found> homebrew_formula(const std::string& resolved) {
  auto pieces = split_all(resolved, '/');
  auto i = keg_at(pieces, "Cellar");
  if (!i) return std::nullopt;
  Found f{ToolSource::homebrew, std::string(pieces[*i + 1]), std::string(pieces[*i + 2])};
  std::string keg;
  // Joins pieces 0 through i+2 with '/' to rebuild the keg folder, for example
  // ".../Cellar/git/2.44.0".
  for (size_t k = 0; k <= *i + 2; ++k) keg += (k ? "/" : "") + std::string(pieces[k]);
  // A formula installed only as a dependency of another is no tool of the user's.
  if (auto receipt = read_json_file(keg + "/INSTALL_RECEIPT.json"); receipt && receipt->is_object()) {
    auto it = receipt->find("installed_on_request");
    // Only an explicit false drops the entry. A missing or unreadable receipt, a value that is not
    // a boolean, or true all keep it.
    if (it != receipt->end() && it->is_boolean() && !it->get<bool>()) f.drop = true;
  }
  return f;
}

// Reads a Homebrew cask from a link target inside Caskroom.
std::optional<Found> homebrew_cask(const std::string& resolved) {
  auto pieces = split_all(resolved, '/');
  auto i = keg_at(pieces, "Caskroom");
  if (!i) return std::nullopt;
  // The version is cut at the first comma, so "1.2.3,abc" gives "1.2.3"; a piece with no comma is
  // kept whole.
  auto version = pieces[*i + 2].substr(0, pieces[*i + 2].find(','));
  Found f{ToolSource::homebrew, std::string(pieces[*i + 1]), std::string(version)};
  f.cask = true;
  return f;
}

// Reads a pnpm store path: the segment after "/.pnpm/", up to the next '/', is split at its last
// '@'.
std::optional<Found> pnpm_store(const std::string& resolved) {
  constexpr std::string_view kMarker = "/.pnpm/";
  auto at = resolved.find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(resolved).substr(at + kMarker.size());
  auto segment = rest.substr(0, rest.find('/'));
  auto last_at = segment.rfind('@');
  // The split is refused if there is no '@', if the '@' is the first character (a bare scope), or
  // if no digit follows it.
  if (last_at == std::string_view::npos || last_at == 0 || last_at + 1 >= segment.size() ||
      !is_ascii_digit(segment[last_at + 1]))
    return std::nullopt;
  std::string package(segment.substr(0, last_at));
  // The store writes "/" of a package name as "+": "@scope+name@1.0.0", "_scope+name@1.0.0".
  if (package.starts_with('_')) package.erase(0, 1);
  if (segment.starts_with('_') || segment.starts_with('@'))
    for (char& c : package)
      if (c == '+') c = '/';
  return Found{ToolSource::pnpm, std::move(package), std::string(segment.substr(last_at + 1))};
}

std::optional<Found> bun_global(const std::string& resolved) {
  auto package = bun_package_of(resolved);
  if (!package) return std::nullopt;
  constexpr std::string_view kMarker = "/install/global/node_modules/";
  // The root keeps the marker with its trailing '/', so appending the package name and
  // "/package.json" gives the manifest path.
  auto root = resolved.substr(0, resolved.find(kMarker) + kMarker.size());
  Found f{ToolSource::bun, package};
  // A missing manifest, or one that is not a JSON object, still gives a bun entry, just without a
  // version.
  if (auto manifest = read_json_file(root + *package + "/package.json"); manifest && manifest->is_object())
    f.version = string_member(*manifest, "version");
  return f;
}

// Reads a pipx venv path. The folder name right after "/pipx/venvs/" must be non-empty.
std::optional<Found> pipx_venv(const std::string& resolved) {
  constexpr std::string_view kMarker = "/pipx/venvs/";
  auto at = resolved.find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  auto rest = std::string_view(resolved).substr(at + kMarker.size());
  auto venv_name = rest.substr(0, rest.find('/'));
  if (venv_name.empty()) return std::nullopt;
  Found f{ToolSource::pipx};
  // Rebuilds the venv folder from the text before the marker plus the venv name. Package and
  // version come from main_package in pipx_metadata.json. Without that file the entry is pipx with
  // no package.
  auto venv = resolved.substr(0, at) + "/pipx/venvs/" + std::string(venv_name);
  if (auto meta = read_json_file(venv + "/pipx_metadata.json"); meta && meta->is_object()) {
    auto main = meta->find("main_package");
    if (main != meta->end() && main->is_object()) {
      f.package = string_member(*main, "package");
      f.version = string_member(*main, "package_version");
    }
  }
  return f;
}

std::optional<Found> by_link_target(const std::string& resolved) {
  // The rules are tried in this order, and the first match wins.
  for (auto rule : {homebrew_formula, homebrew_cask, pnpm_store, bun_global, pipx_venv})
    if (auto f = rule(resolved)) return f;
  return std::nullopt;
}

// The fallback source, used when no link rule matched and no bin map covers the folder. It gives
// no package or version, and anything unmatched is standalone.
ToolSource by_folder(const std::string& folder, const std::optional<fs::path>& npm_bin_dir, const fs::path& cargo_bin_dir,
                     const fs::path& home) {
  if (npm_bin_dir && same_components(fs::path(folder), *npm_bin_dir)) return ToolSource::npm;
  if (same_components(fs::path(folder), cargo_bin_dir)) return ToolSource::cargo;
  // An exact text comparison, so a form of the Go bin folder that is written differently does not
  // match.
  if (folder == home.string() + "/go/bin") return ToolSource::go;
  if (contains(folder, "/.nvm/versions/node/") || contains(folder, "/lib/node_modules/.bin/")) return ToolSource::npm;
  if (contains(folder, "/Cellar/")) return ToolSource::homebrew;
  if (folder.starts_with("/opt/homebrew/") || folder.starts_with("/usr/local/Cellar")) return ToolSource::homebrew;
  return ToolSource::standalone;
}

}  // namespace

// Walks the PATH folders in order. Each executable is classified first by its symlink target, then
// by the npm or cargo bin map, then by its folder.
std::vector<ScanEntry> classify_path_tools(std::string_view path_list, const std::optional<fs::path>& npm_bin_dir,
                                           const BinMap& npm_bin_map, const fs::path& cargo_bin_dir,
                                           const BinMap& cargo_bin_map, const fs::path& home) {
  std::vector<ScanEntry> out;
  std::unordered_set<std::string> seen;
  // Empty PATH entries, such as the one from "a::b", are skipped.
  for (auto piece : split_all(path_list, ':')) {
    if (piece.empty()) continue;
    std::string folder(piece);
    if (!folder_wanted(folder, npm_bin_dir, cargo_bin_dir, home)) continue;
    // The npm map is consulted only if it is non-empty and the folder is the npm bin folder or an
    // nvm node folder. The cargo map likewise needs the exact cargo bin folder.
    bool npm_lookup = !npm_bin_map.empty() && ((npm_bin_dir && same_components(fs::path(folder), *npm_bin_dir)) ||
                                               contains(folder, "/.nvm/versions/node/"));
    bool cargo_lookup = !cargo_bin_map.empty() && same_components(fs::path(folder), cargo_bin_dir);

    std::error_code ec;
    // A folder that cannot be opened sets ec, and the loop never runs. An error while iterating
    // ends that folder quietly.
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::string name = utf8_lossy(it->path().filename().native());
      if (name.starts_with('.')) continue;
      // The key is the folder plus the name, so a folder listed twice in PATH is scanned once. The
      // same name in two different folders gives two entries.
      if (!seen.insert(folder + "/" + name).second) continue;
      fs::path path = fs::path(folder) / it->path().filename();

      struct stat st {};
      // stat follows links, so a broken link or a link to a folder is skipped. A file counts if
      // any of the owner, group or other execute bits is set.
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) continue;
      auto installed = platform::birth_time_ms(path);
      // The size of the file the link resolves to, since stat followed the link.
      uint64_t size = static_cast<uint64_t>(st.st_size);

      std::optional<Found> found;
      std::error_code link_ec;
      // read_symlink fails on non-links, so only symlinks go through the link-target rules.
      fs::path target = fs::read_symlink(path, link_ec);
      if (!link_ec) {
        // A relative target is joined to the folder without being normalised.
        std::string resolved = target.is_absolute() ? utf8_lossy(target.native())
                                                    : utf8_lossy((fs::path(folder) / target).native());
        found = by_link_target(resolved);
      }
      if (found && found->drop) continue;
      if (!found) {
        // If both lookups apply, cargo wins. A name missing from the chosen map drops the
        // executable instead of falling back to the folder rules.
        const BinMap* map = cargo_lookup ? &cargo_bin_map : npm_lookup ? &npm_bin_map : nullptr;
        if (map) {
          auto hit = map->find(name);
          if (hit == map->end()) continue;  // a program no package declares (node, rustc, ...)
          found = Found{cargo_lookup ? ToolSource::cargo : ToolSource::npm, hit->second.package, hit->second.version};
        } else {
          found = Found{by_folder(folder, npm_bin_dir, cargo_bin_dir, home)};
        }
      }

      ScanEntry e;
      e.name = name;
      e.path = utf8_lossy(path.native());
      e.source = found->source;
      e.package = std::move(found->package);
      e.version = std::move(found->version);
      e.cask = found->cask;
      e.installed_at_ms = installed;
      // The file size is kept only for entries with no package manager behind them.
      if (e.source == ToolSource::standalone || e.source == ToolSource::unknown) e.file_size = size;
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace zorvik
