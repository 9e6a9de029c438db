/*
 * Reads the /proc/self/exe link, which the kernel points at the running executable; any error
 * gives nothing.
 */
#include "platform/exe_path.hpp"

namespace zorvik_app::platform {

std::optional<std::filesystem::path> current_exe_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

}  // namespace zorvik_app::platform
