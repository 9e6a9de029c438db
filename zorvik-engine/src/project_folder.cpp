#include "zorvik/project_folder.hpp"

#include <cstdlib>
#include <filesystem>

namespace zorvik {

std::string project_folder(const std::string& stored) {
  if (!stored.starts_with("~/")) return stored;
  const char* home = std::getenv("HOME");
  if (!home || !std::filesystem::path(home).is_absolute()) return stored;
  // "~//x" is x in the home folder, as in a shell: a joined absolute part would replace it.
  std::string rest = stored.substr(2);
  rest.erase(0, rest.find_first_not_of('/'));
  return (std::filesystem::path(home) / rest).string();
}

}  // namespace zorvik
