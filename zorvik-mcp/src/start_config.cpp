/*
 * Reads the start settings from the environment and the data folders: the API port, the folders
 * where a token file may lie, and the token itself, for which an environment value takes
 * precedence. Each fault falls back to a default or to no value instead of stopping the start.
 */
#include "start_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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
  // One leading "+" is allowed, so "+8080" gives 8080, while "", "-1", "80a" or "70000" give
  // kDefaultApiPort.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return kDefaultApiPort;
  std::uint32_t port = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return kDefaultApiPort;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit stops the value before it could wrap the 32-bit counter.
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
  // The current folder comes before the legacy one, so its token file wins.
  return {base / kBundleId, base / kLegacyBundleId};
}

namespace {

// A token file is small: it is read only when it is a regular file of at most this size,
// opened without blocking (a FIFO in its place never holds the start).
constexpr size_t kTokenFileMax = 4096;

std::optional<std::string> read_token_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kTokenFileMax) {
    // One byte more than the limit is read, so a file that grew after fstat is seen and refused.
    std::string text(kTokenFileMax + 1, '\0');
    size_t got = 0;
    bool failed = false;
    while (got < text.size()) {
      ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      failed = n < 0;  // what came before a read error is not the whole token
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (!failed && got <= kTokenFileMax) out = text.substr(0, got);
  }
  ::close(fd);
  return out;
}

}  // namespace

std::string find_api_token(const std::optional<std::string>& env_token, const std::vector<fs::path>& folders) {
  if (env_token && is_valid_utf8(*env_token)) return *env_token;
  for (const auto& folder : folders) {
    auto read = read_token_file(folder / "agent-token");
    if (!read) continue;
    const std::string& content = *read;
    if (!is_valid_utf8(content)) continue;
    std::string token = trim_unicode(content);
    // A token that is blank after trimming is skipped and the next folder is tried; if none is
    // found, the result is empty.
    if (!token.empty()) return token;
  }
  return {};
}

}  // namespace zorvik_mcp
