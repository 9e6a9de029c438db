#include "log_rotation.hpp"

#include <fstream>
#include <sstream>

#include "zorvik/atomic_file.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {

bool keep_newer_half(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream raw;
  raw << in.rdbuf();
  if (in.bad()) return false;
  in.close();

  const std::string text = utf8_lossy(raw.view());
  auto lines = split_lines(text);
  const size_t first = lines.size() - lines.size() / 2;
  std::ostringstream kept;
  for (size_t i = first; i < lines.size(); ++i) kept << lines[i] << '\n';
  if (first == lines.size()) kept << '\n';
  return write_file_atomic(path, kept.view()).ok();
}

}  // namespace zorvik
