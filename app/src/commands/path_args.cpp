/*
 * Checks a command's path argument on disk before it is handed to another program.
 */
#include "commands/path_args.hpp"

#include "commands/dispatcher.hpp"
#include "zorvik/project_folder.hpp"

namespace zorvik_app {

namespace fs = std::filesystem;

zorvik::Result<fs::path, CommandError> existing_path(const std::string& given, PathKind kind) {
  auto refused = [&] { return zorvik::fail(command_error("dir_not_found", given)); };
  if (names_no_file(given)) return refused();
  fs::path path(zorvik::project_folder(given));
  if (!path.is_absolute()) return refused();
  std::error_code ec;
  auto status = fs::status(path, ec);
  // fs::status follows links, and on an error it yields a status that counts as neither a folder
  // nor existing, so the path is refused.
  bool there = kind == PathKind::kFolder ? fs::is_directory(status) : fs::exists(status);
  if (!there) return refused();
  return path;
}

}  // namespace zorvik_app
