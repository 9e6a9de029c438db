#include "log_rotation.hpp"

#include <fstream>
#include <optional>
#include <string>

#include "platform/small_file.hpp"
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

// The start of the newer half when the file's newer half can be kept as it is: it decodes,
// and no kept line ends in "\r" (split_lines would drop it). Nothing otherwise.
std::optional<size_t> plain_newer_half(std::string_view raw) {
  size_t newlines = 0;
  for (size_t at = raw.find('\n'); at != std::string_view::npos; at = raw.find('\n', at + 1)) ++newlines;
  const size_t lines = newlines + (!raw.empty() && raw.back() != '\n' ? 1 : 0);
  const size_t first = lines - lines / 2;
  if (first == lines) return std::nullopt;  // nothing kept: the general path writes the "\n"
  // The kept part starts after the first-th line end.
  size_t start = 0;
  for (size_t i = 0; i < first; ++i) start = raw.find('\n', start) + 1;
  const std::string_view kept = raw.substr(start);
  if (kept.find("\r\n") != std::string_view::npos || kept.back() == '\r' || !is_valid_utf8(kept)) return std::nullopt;
  return start;
}

}  // namespace

std::optional<std::string> read_newest_lines(const std::filesystem::path& path, size_t newest) {
  // One byte more: when it is a line end, the part starts with a whole line.
  auto part = platform::read_file_suffix(path, newest + 1);
  if (!part) return std::nullopt;
  if (part->whole) return std::move(part->bytes);
  const size_t line_end = part->bytes.find('\n');
  if (line_end == std::string::npos) return std::string();  // one line longer than the part
  return part->bytes.substr(line_end + 1);
}

bool keep_newer_half(const std::filesystem::path& path, bool durable, std::optional<size_t> newest) {
  auto raw = newest ? read_newest_lines(path, *newest) : read_whole(path);
  if (!raw) return false;
  // Usually the newer half is a tail of the file, written as it is.
  if (auto start = plain_newer_half(*raw)) {
    if (raw->back() != '\n') *raw += '\n';
    return write_file_atomic(path, std::string_view(*raw).substr(*start), WriteOptions{.durable = durable}).ok();
  }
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
