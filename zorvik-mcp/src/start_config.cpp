#include "start_config.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "text.hpp"

namespace zorvik_mcp {
namespace fs = std::filesystem;

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::uint16_t parse_api_port(const std::optional<std::string>& value) {
  if (!value || !is_valid_utf8(*value)) return kDefaultApiPort;
  std::string_view s = *value;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return kDefaultApiPort;
  std::uint32_t port = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return kDefaultApiPort;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return kDefaultApiPort;
  }
  return static_cast<std::uint16_t>(port);
}

std::vector<fs::path> token_folders() {
  fs::path base;
  auto xdg = env_value("XDG_DATA_HOME");
  auto home = env_value("HOME");
  if (xdg && is_valid_utf8(*xdg) && fs::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (home && is_valid_utf8(*home) && fs::path(*home).is_absolute()) {
    base = fs::path(*home) / ".local" / "share";
  } else {
    return {};
  }
  return {base / kBundleId, base / kLegacyBundleId};
}

std::string find_api_token(const std::optional<std::string>& env_token, const std::vector<fs::path>& folders) {
  if (env_token && is_valid_utf8(*env_token)) return *env_token;
  for (const auto& folder : folders) {
    std::ifstream in(folder / "agent-token", std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) continue;
    std::string content = text.str();
    if (!is_valid_utf8(content)) continue;
    std::string token = trim_unicode(content);
    if (!token.empty()) return token;
  }
  return {};
}

}  // namespace zorvik_mcp
