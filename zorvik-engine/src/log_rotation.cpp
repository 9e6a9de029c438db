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

// The newer floor(n / 2) of the n lines of `raw`, each ended by "\n"; a single "\n" when none
// is kept. Points into `raw` when its newer half can be kept as it is, else into `storage`.
std::string_view newer_half(std::string& raw, std::string& storage) {
  // Usually the newer half is a tail of the file, written as it is.
  if (auto start = plain_newer_half(raw)) {
    if (raw.back() != '\n') raw += '\n';
    return std::string_view(raw).substr(*start);
  }
  // Only a file that is not valid UTF-8 is copied to be decoded.
  std::string decoded;
  std::string_view text = raw;
  if (!is_valid_utf8(text)) {
    decoded = utf8_lossy(text);
    text = decoded;
  }
  auto lines = split_lines(text);
  const size_t first = lines.size() - lines.size() / 2;
  storage.clear();
  storage.reserve(first < lines.size() ? text.size() - static_cast<size_t>(lines[first].data() - text.data()) + 1 : 1);
  for (size_t i = first; i < lines.size(); ++i) {
    storage += lines[i];
    storage += '\n';
  }
  if (first == lines.size()) storage += '\n';
  return storage;
}

// The bytes from the first line that starts within `part`, which begins `offset` bytes into
// its file: all of them at the file's start, none when no line starts within them.
std::string_view from_first_line(std::string_view part, uint64_t offset) {
  if (offset == 0) return part;
  const size_t line_end = part.find('\n');
  return line_end == std::string_view::npos ? std::string_view() : part.substr(line_end + 1);
}

}  // namespace

std::optional<std::string> read_newest_lines(const std::filesystem::path& path, size_t newest, size_t reach) {
  // One byte more: when it is a line end, the part starts with a whole line.
  auto part = platform::read_file_suffix(path, newest + 1);
  if (!part) return std::nullopt;
  std::string_view lines = from_first_line(part->bytes, part->offset);
  if (lines.empty() && part->offset > 0 && reach > newest) {
    // The part lies inside one line longer than it: the lines before that one are looked for
    // further back.
    part = platform::read_file_suffix(path, reach + 1);
    if (!part) return std::nullopt;
    lines = from_first_line(part->bytes, part->offset);
  }
  return std::string(lines);
}

bool keep_newer_half(const std::filesystem::path& path, bool durable, std::optional<size_t> newest) {
  auto raw = newest ? read_newest_lines(path, *newest) : read_whole(path);
  if (!raw) return false;
  std::string storage;
  return write_file_atomic(path, newer_half(*raw, storage), WriteOptions{.durable = durable}).ok();
}

bool keep_newer_half_before(const std::filesystem::path& path, uint64_t appended, size_t newest, bool durable) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return false;
  // Written elsewhere: more appended than a rotation reads, or the file cut short. Then
  // nothing tells the lines apart and the whole newest part is halved.
  if (appended > size || size - appended > newest) return keep_newer_half(path, durable, newest);
  // One byte more: when it is a line end, the older part starts with a whole line.
  auto part = platform::read_file_suffix(path, static_cast<size_t>(size - appended) + newest + 1);
  if (!part) return false;
  if (appended < part->offset || appended - part->offset > part->bytes.size())
    return keep_newer_half(path, durable, newest);  // the file changed between the two looks
  const size_t split = static_cast<size_t>(appended - part->offset);
  const std::string_view added = std::string_view(part->bytes).substr(split);
  std::string older(from_first_line(std::string_view(part->bytes).substr(0, split), part->offset));
  std::string storage;
  std::string text(older.empty() ? std::string_view() : newer_half(older, storage));
  // The single "\n" of a file left with no line is left out before the lines appended.
  if (added.empty() && text.empty()) text = "\n";
  if (!added.empty() && text == "\n") text.clear();
  text += added;
  return write_file_atomic(path, text, WriteOptions{.durable = durable}).ok();
}

}  // namespace zorvik
