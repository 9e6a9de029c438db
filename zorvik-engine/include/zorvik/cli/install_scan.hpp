#pragma once
// The file-system side of the tool scan: which executables the login shell's PATH holds,
// how each got there (ToolSource) and, where the location tells, its package and version;
// the global npm packages, the npx cache, Go binaries, and the merging of the programs of
// one package into one entry.
//
// Everything here is synchronous file work (run it on the blocking pool): no process, no
// network, no lock. Nothing reports an error: a folder or file that cannot be read only
// drops the item concerned or leaves the field it would have filled absent. Names and link
// targets that are not valid UTF-8 have the invalid sequences replaced.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorvik/cli/records.hpp"

namespace zorvik {

// One tool as the scan knows it before it becomes a catalog CliTool.
struct ScanEntry {
  std::string name;  // the program name
  std::string path;  // the PATH folder joined with the file name (not the link target)
  ToolSource source = ToolSource::unknown;
  std::optional<std::string> package;
  std::optional<std::string> version;
  std::optional<std::vector<std::string>> bins;  // further programs of the same package
  std::optional<uint64_t> installed_at_ms;       // creation time of the file or folder
  std::optional<uint64_t> file_size;             // only for standalone and unknown
  bool cask = false;
  std::optional<std::string> repository;
  std::optional<std::string> install_cmd;
  std::optional<bool> code_signed;
  std::optional<AgentConfidence> agent_confidence;
  std::optional<Attribution> attribution;
  friend bool operator==(const ScanEntry&, const ScanEntry&) = default;
};

// Program name → (package, version) of globally installed npm packages or cargo crates.
struct BinPackage {
  std::string package;
  std::string version;
  friend bool operator==(const BinPackage&, const BinPackage&) = default;
};
using BinMap = std::unordered_map<std::string, BinPackage>;

// Walks the colon-separated PATH: skips system folders, application-support folders,
// version managers, SDKs, bundles and virtual environments; classifies each executable
// by its link target (Homebrew keg or cask, pnpm store, bun global folder, pipx venv),
// then by the npm or cargo bin map of its folder, then by the folder itself. Entries come
// in PATH order and, within a folder, in listing order; a file seen twice is taken once.
std::vector<ScanEntry> classify_path_tools(std::string_view path_list, const std::optional<std::filesystem::path>& npm_bin_dir,
                                           const BinMap& npm_bin_map, const std::filesystem::path& cargo_bin_dir,
                                           const BinMap& cargo_bin_map, const std::filesystem::path& home);

// The bins of the packages in one node_modules folder (scopes included; "corepack" and
// "npm" skipped). A program declared twice goes to the package read later.
BinMap scan_node_modules(const std::filesystem::path& folder);
void read_package_manifest(const std::filesystem::path& package_folder, BinMap& map);
// Trims the bin name; an empty one is not inserted; an existing entry is replaced.
void insert_bin_entry(BinMap& map, std::string_view bin_name, std::string package, std::string version);

// Packages run with npx and not installed globally, one entry per package from its most
// recent npx run (source npx).
std::vector<ScanEntry> scan_npx_cache(const std::filesystem::path& home, const BinMap& npm_bin_map);

// The package of a path inside bun's global folder ("/install/global/node_modules/").
std::optional<std::string> bun_package_of(std::string_view path_text);

// The main module path recorded in a Go binary's build information.
std::optional<std::string> read_go_build_info(const std::filesystem::path& file);
// (module path, version without leading "v"s) from the output of `go version -m FILE`.
std::optional<std::pair<std::string, std::string>> parse_go_version_report(std::string_view text);
// "https://host/owner/name" for a Go module on a known code host, or nothing.
std::optional<std::string> repository_url_from_module(std::string_view module_path);

// Merges the entries of one (source, package) into the entry named after the package (or
// the first), listing the others in its bins; keeps list order otherwise.
std::vector<ScanEntry> group_scan_entries(std::vector<ScanEntry> entries);

// The grandparent of `path` joined with "bin" (npm's global root PREFIX/lib/node_modules
// gives PREFIX/bin), or nothing when there is no such grandparent.
std::optional<std::filesystem::path> bin_dir_of(const std::filesystem::path& path);

}  // namespace zorvik
