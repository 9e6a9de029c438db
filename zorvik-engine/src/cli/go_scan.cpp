// Go binaries: the module recorded in a binary, the report of `go version -m`, and the
// repository of a module path.
#include <fstream>

#include "cli/scan_util.hpp"
#include "cli/text_util.hpp"
#include "zorvik/cli/agent_meta.hpp"
#include "zorvik/cli/install_scan.hpp"

namespace zorvik {
using namespace cli_scan;

namespace {

constexpr std::string_view kBuildInfoMarker = "\xff Go buildinf:";
// Bytes read per step while searching the file for the marker.
constexpr size_t kChunk = 65536;
// Bytes after the marker handed to module_path_in; the path entry must lie within them.
constexpr size_t kWindow = 1024;

// The value of the "path" entry in the build information that follows the marker.
std::optional<std::string> module_path_in(std::string_view window) {
  size_t start = 0;
  while (start <= window.size()) {
    // Entries end at a newline or a NUL byte; the two-argument string_view is needed so the NUL
    // belongs to the set.
    size_t end = window.find_first_of(std::string_view("\n\0", 2), start);
    if (end == std::string_view::npos) end = window.size();
    auto line = window.substr(start, end - start);
    if (line.starts_with("path\t")) {
      auto value = cli_text::trim(line.substr(5));
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
    // After the last entry end equals window.size(), so start passes it and the loop stops.
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_go_build_info(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string buffer;  // the unsearched tail of what was read, plus the next chunk
  std::string chunk(kChunk, '\0');
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(kChunk));
    auto got = static_cast<size_t>(in.gcount());
    // End of file reached without finding the marker.
    if (got == 0) return std::nullopt;
    buffer.append(chunk.data(), got);
    auto at = buffer.find(kBuildInfoMarker);
    if (at != std::string::npos) {
      // substr caps the window at kWindow bytes; when the marker sits near the buffer's end, the
      // loop below reads more until the window is full or the file ends.
      std::string window = buffer.substr(at + kBuildInfoMarker.size(), kWindow);
      while (window.size() < kWindow && in) {
        in.read(chunk.data(), static_cast<std::streamsize>(kWindow - window.size()));
        window.append(chunk.data(), static_cast<size_t>(in.gcount()));
        if (in.gcount() == 0) break;
      }
      return module_path_in(window);
    }
    // Keep only enough for a marker that straddles two chunks.
    if (buffer.size() > kBuildInfoMarker.size() - 1) buffer.erase(0, buffer.size() - (kBuildInfoMarker.size() - 1));
    // A short read leaves the stream failed, so the last chunk has already been searched and the
    // scan ends.
    if (!in) return std::nullopt;
  }
}

// Returns the path and version of the first "mod" line, whose tab-separated fields are mod, path,
// version: "\tmod\texample.org/x\tv1.2.3" gives (example.org/x, 1.2.3) with the leading 'v'
// dropped.
std::optional<std::pair<std::string, std::string>> parse_go_version_report(std::string_view text) {
  for (auto line : cli_text::split_lines(text)) {
    while (cli_text::space_at(line)) line.remove_prefix(cli_text::space_at(line));
    auto fields = split_all(line, '\t');
    if (fields.size() < 3 || fields[0] != "mod") continue;
    auto version = fields[2];
    while (version.starts_with('v')) version.remove_prefix(1);
    if (fields[1].empty() || version.empty()) continue;
    return std::pair{std::string(fields[1]), std::string(version)};
  }
  return std::nullopt;
}

// Builds a repository URL for module paths on known code hosts; unlisted hosts give nothing.
std::optional<std::string> repository_url_from_module(std::string_view module_path) {
  auto last = last_segment(module_path);
  // A trailing major-version segment is dropped: github.com/a/b/v2 becomes github.com/a/b; a path
  // that is only "v2" is kept.
  if (last.size() >= 2 && last[0] == 'v' &&
      std::all_of(last.begin() + 1, last.end(), [](char c) { return is_ascii_digit(c); }) &&
      last.size() < module_path.size())
    module_path.remove_suffix(last.size() + 1);
  auto pieces = split_all(module_path, '/');
  auto host = pieces[0];
  size_t keep = pieces.size();
  // GitLab paths keep only host, group and project, so deeper package folders are cut off.
  if (host == "gitlab.com") {
    keep = std::min<size_t>(keep, 3);
  } else if (host == kGithubHost || host == "bitbucket.org" || host == "gitee.com" || host == "codeberg.org" ||
             host == kCnbHost) {
    // all pieces
  } else if (host.size() >= 7 && host.starts_with("gitlab.")) {
    keep = std::min<size_t>(keep, 3);
  } else {
    return std::nullopt;
  }
  std::string url = "https://";
  for (size_t i = 0; i < keep; ++i) url += (i ? "/" : "") + std::string(pieces[i]);
  // The built URL must still parse as a repository address, else nothing is returned.
  if (!parse_repo_address(url)) return std::nullopt;
  return url;
}

}  // namespace zorvik
