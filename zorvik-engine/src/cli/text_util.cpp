/*
 * Implements white-space-aware text helpers. space_at decodes one UTF-8 character of up to three
 * bytes at the front of a view and tests it against the White_Space code points. space_before_end,
 * trim and split_words are built on it. split_lines and ascii_lower work byte by byte, and
 * read_text_file adds a UTF-8 check to the platform reader.
 */
#include "cli/text_util.hpp"

#include "zorvik/utf8.hpp"

namespace zorvik::cli_text {
namespace {

bool is_space_code(char32_t c) {
  // Every code point listed fits in three UTF-8 bytes.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the well-formed character of `len` bytes at `p` (no validation beyond lengths:
// the callers only ask whether it is one of the white-space code points).
char32_t decode(const unsigned char* p, size_t len) {
  switch (len) {
    case 1: return p[0];
    case 2: return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3: return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default: return 0;
  }
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

size_t space_at(std::string_view s) {
  if (s.empty()) return 0;
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  // Four-byte leads and stray continuation bytes give length 0. No white-space character is four
  // bytes long, so none are missed.
  size_t len = p[0] < 0x80 ? 1 : (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : 0;
  if (len == 0 || len > s.size()) return 0;
  for (size_t i = 1; i < len; ++i)
    if (!continuation(p[i])) return 0;
  return is_space_code(decode(p, len)) ? len : 0;
}

size_t space_before_end(std::string_view s) {
  // White-space characters are at most three bytes long.
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len)
    if (space_at(s.substr(s.size() - len)) == len) return len;
  return 0;
}

std::string_view trim(std::string_view s) {
  while (size_t n = space_at(s)) s.remove_prefix(n);
  while (size_t n = space_before_end(s)) s.remove_suffix(n);
  return s;
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    // Runs of white space produce no empty words: "a  b" gives "a" and "b", and white space at
    // either end adds nothing.
    if (size_t n = space_at(s.substr(i))) {
      if (i > start) words.push_back(s.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < s.size()) words.push_back(s.substr(start));
  return words;
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  for (;;) {
    auto nl = s.find('\n');
    auto line = s.substr(0, nl);
    // Only a carriage return directly before a line feed is dropped; one on the last, unterminated
    // line stays. Empty input gives one empty line, and "x\n" gives "x" and "".
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return lines;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string> read_text_file(const std::filesystem::path& p, size_t limit) {
  auto text = platform::read_small_file(p, limit);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

}  // namespace zorvik::cli_text
