#include "log_rotation.hpp"

#include <fstream>
#include <optional>
#include <string>

#include "zorvik/atomic_file.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace {

// The whole file in one string, read in one go; nothing when it cannot be read.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const auto size = in.tellg();
  if (size < 0) return std::nullopt;
  std::string raw(static_cast<size_t>(size), '\0');
  in.seekg(0);
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  if (in.bad()) return std::nullopt;
  raw.resize(static_cast<size_t>(in.gcount()));
  return raw;
}

}  // namespace

bool keep_newer_half(const std::filesystem::path& path, bool durable) {
  auto raw = read_whole(path);
  if (!raw) return false;
  // Only a file that is not valid UTF-8 is copied to be decoded.
  std::string decoded;
  std::string_view text = *raw;
  if (!is_valid_utf8(text)) {
    decoded = utf8_lossy(text);
    text = decoded;
  }
  auto lines = split_lines(text);
  const size_t first = lines.size() - lines.size() / 2;
  std::string kept;
  kept.reserve(first < lines.size() ? text.size() - static_cast<size_t>(lines[first].data() - text.data()) + 1 : 1);
  for (size_t i = first; i < lines.size(); ++i) {
    kept += lines[i];
    kept += '\n';
  }
  if (first == lines.size()) kept += '\n';
  return write_file_atomic(path, kept, WriteOptions{.durable = durable}).ok();
}

}  // namespace zorvik
