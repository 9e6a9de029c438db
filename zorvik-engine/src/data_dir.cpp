/*
 * Finds the per-user data folder, from XDG_DATA_HOME or else HOME/.local/share with kBundleId
 * appended, and creates folders that only their owner can use.
 */
#include "zorvik/data_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/os_error.hpp"

namespace zorvik {
namespace fs = std::filesystem;

Result<fs::path> data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An unset, empty or relative value is passed over.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / kBundleId;
  const char* home = std::getenv("HOME");
  if (home && *home && fs::path(home).is_absolute()) return fs::path(home) / ".local" / "share" / kBundleId;
  return Error{"internal", "cannot resolve the data folder: HOME is not set", std::nullopt};
}

Result<void> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error{"io", "create " + dir.string() + ": " + ec.message(), std::nullopt};
  // chmod follows create_directories, so a folder that already existed is also brought to 0700.
  if (::chmod(dir.c_str(), 0700) != 0) return platform::os_error("chmod " + dir.string());
  return {};
}

}  // namespace zorvik
