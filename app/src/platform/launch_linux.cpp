/*
 * Searches PATH for a bare command name, folder by folder in order, and returns the first regular
 * file the process may execute.
 */
#include "platform/launch.hpp"

#include <unistd.h>

#include <cstdlib>

namespace zorvik_app::platform {
namespace fs = std::filesystem;

std::optional<fs::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  // An empty name, a name with a slash or an unset PATH gives nothing: only bare names are
  // searched.
  if (!path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Empty entries, as in "::" or a leading colon, are skipped rather than taken as the current
    // folder.
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / name;
      std::error_code ec;
      if (fs::is_regular_file(fs::status(candidate, ec)) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // The segment after the last colon has already been checked above, so the loop can end here.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace zorvik_app::platform
