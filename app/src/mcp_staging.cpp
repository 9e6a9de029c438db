#include "mcp_staging.hpp"

#include <string>

#include "config/app_config.hpp"
#include "data_folder.hpp"
#include "platform/exe_path.hpp"
#include "platform/file_mode.hpp"
#include "zorvik/atomic_file.hpp"
#include "zorvik/data_file.hpp"

namespace zorvik_app {
namespace fs = std::filesystem;

namespace {

// The program is a few MiB (more in a sanitizer build); a staged copy far larger is simply
// replaced.
constexpr size_t kProgramLimit = 512 * 1024 * 1024;

std::optional<std::string> read_whole(const fs::path& p) {
  auto file = zorvik::read_data_file(p, kProgramLimit);
  if (file.outcome != zorvik::FileRead::ok) return std::nullopt;
  return std::move(file.bytes);
}

}  // namespace

std::optional<fs::path> staged_mcp_path() {
  auto data = resolve_data_folder();
  if (!data) return std::nullopt;
  return *data / "bin" / kMcpProgramName;
}

std::optional<fs::path> mcp_source_for(const fs::path& exe) {
  fs::path dir = exe.parent_path();
  if (dir.empty()) return std::nullopt;
  for (const fs::path& candidate : {dir / kMcpProgramName, dir / ".." / "release" / kMcpProgramName}) {
    std::error_code ec;
    if (fs::is_regular_file(fs::status(candidate, ec))) return candidate;
  }
  return std::nullopt;
}

void stage_file(const fs::path& source, const fs::path& target) {
  auto src = read_whole(source);
  if (!src) return;
  auto current = read_whole(target);
  if (current && *src == *current) return;

  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return;
  // The one writer of owned files: a copy that fails part-way (a full disk) removes its
  // temporary file rather than leave megabytes of it behind.
  zorvik::WriteOptions options;
  options.mode = 0755;
  options.create_parents = false;
  if (!zorvik::write_file_atomic(target, *src, options)) return;
  platform::set_file_mode(target, 0755);  // whatever the umask took away
}

void stage_mcp_program() {
  auto target = staged_mcp_path();
  if (!target) return;
  auto exe = platform::current_exe_path();
  if (!exe) return;
  auto source = mcp_source_for(*exe);
  if (!source) return;
  stage_file(*source, *target);
}

}  // namespace zorvik_app
