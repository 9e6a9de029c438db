/*
 * Small helpers for the scan: splitting colon-separated lists, comparing paths component by
 * component, reading JSON and string members that give nullopt on failure, trimming package names,
 * and finding an executable in a PATH-style list.
 */
#include "cli/scan_util.hpp"

#include "cli/text_util.hpp"

namespace zorvik::cli_scan {
namespace fs = std::filesystem;

// Empty fields are kept: "a::b" gives "a", "", "b", and "" gives one empty view. The views point
// into `s`.
std::vector<std::string_view> split_all(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

namespace {

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (auto& c : p) {
    auto s = c.native();
    // Skipping empty and "." components makes "a/./b/" equal to "a/b". ".." is kept as it is.
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

}  // namespace

bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool is_within(const fs::path& p, const fs::path& base) {
  auto pc = components(p), bc = components(base);
  if (pc.size() < bc.size()) return false;
  return std::equal(bc.begin(), bc.end(), pc.begin());
}

std::optional<nlohmann::json> read_json_file(const fs::path& p) {
  auto text = cli_text::read_text_file(p, platform::kLargeFileLimit);
  if (!text) return std::nullopt;
  try {
    return nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string_view last_segment(std::string_view s) {
  auto slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

std::string_view package_of_argument(std::string_view arg) {
  auto at = arg.find('@', 1);
  return at == std::string_view::npos ? arg : arg.substr(0, at);
}

std::optional<std::string> find_executable(const std::string& program, std::string_view path_list) {
  // A name with a slash is returned unchecked. Otherwise the first folder holding a regular file
  // with any execute bit wins.
  if (program.find('/') != std::string::npos) return program;
  constexpr auto kExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  for (auto folder : split_all(path_list, ':')) {
    if (folder.empty()) continue;
    std::string candidate = std::string(folder) + "/" + program;
    std::error_code ec;
    auto st = fs::status(candidate, ec);
    if (!ec && fs::is_regular_file(st) && (st.permissions() & kExec) != fs::perms::none) return candidate;
  }
  return std::nullopt;
}

}  // namespace zorvik::cli_scan
