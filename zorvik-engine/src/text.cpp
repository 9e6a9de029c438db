/*
 * Trims and inspects UTF-8 text by Unicode white space and control characters, working on
 * string_views whose results point into the input. decode_at steps forward one code point at a
 * time and start_of_last steps back one, neither of them validating the bytes. trim_space_end uses
 * both to peel whole space characters off the end. The other functions walk forward with
 * decode_at, and split_lines cuts text at '\n' without copying it.
 */
#include "zorvik/text.hpp"

namespace zorvik {
namespace {

// Decodes the code point that starts at s[i] and its length; an invalid byte decodes as
// itself with length 1 (it is never white space).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The lead byte gives the length: 0xC0–0xDF gives 2, 0xE0–0xEF gives 3 and 0xF0 or higher gives
  // 4. A continuation byte met on its own counts as 1.
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the view is read as a single byte.
  if (i + n > s.size()) n = 1;
  len = n;
  if (n == 1) return c;
  // The mask keeps the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for 4.
  // For example, E2 80 A8 gives 0x2 << 12 | 0x0 << 6 | 0x28 = 0x2028.
  char32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  return cp;
}

// Start of the code point that ends at s[end - 1].
size_t start_of_last(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_space_end(std::string_view s) {
  size_t end = s.size(), len = 0;
  while (end > 0) {
    size_t start = start_of_last(s, end);
    // Stops unless the decoded character is a space that ends exactly at end, so stray
    // continuation bytes stop the trim instead of being cut in half.
    if (!is_unicode_space(decode_at(s, start, len)) || start + len != end) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_space(std::string_view s) {
  // Trims the end first, then skips leading space characters one decoded length at a time.
  s = trim_space_end(s);
  size_t begin = 0, len = 0;
  while (begin < s.size() && is_unicode_space(decode_at(s, begin, len))) begin += len;
  return s.substr(begin);
}

bool has_space(std::string_view s) {
  size_t len = 0;
  for (size_t i = 0; i < s.size(); i += len)
    if (is_unicode_space(decode_at(s, i, len))) return true;
  return false;
}

bool has_control_character(std::string_view s) {
  size_t len = 0;
  for (size_t i = 0; i < s.size(); i += len) {
    char32_t c = decode_at(s, i, len);
    // Counts C0 controls, including tab and newline, as well as DEL and the C1 range 0x80–0x9F.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    size_t end = nl == std::string_view::npos ? s.size() : nl;
    std::string_view line = s.substr(pos, end - pos);
    // Drops the '\r' of a CRLF ending. A final '\n' adds no empty last line, so "a\n\nb" gives
    // "a", "", "b", and empty input gives an empty vector.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

}  // namespace zorvik
