/*
 * Validates and trims UTF-8 through one decoder, which accepts a sequence only when its lead byte
 * and every continuation byte lie in the ranges of well-formed UTF-8.
 */
#include "text.hpp"

#include <cstdint>

namespace zorvik_mcp {
namespace {

// Decodes the well-formed sequence at s[i]; returns its length, or 0 when it is not one.
size_t decode(std::string_view s, size_t i, char32_t& out) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  size_t n;
  // The narrowed second-byte ranges reject overlong forms (E0, F0 leads), surrogates (ED) and
  // values above U+10FFFF (F4); e.g. ED A0 80 is refused since A0 exceeds 9F.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    out = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    out = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    out = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    out = (out << 6) | (b(i + k) & 0x3F);
  }
  return n;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  char32_t c;
  for (size_t i = 0; i < s.size();) {
    size_t n = decode(s, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string trim_unicode(std::string_view s) {
  // Walk forward once, remembering where the first and the last non-space character lie.
  size_t begin = s.size(), end = 0;
  char32_t c;
  for (size_t i = 0; i < s.size();) {
    size_t n = decode(s, i, c);
    bool space = n != 0 && is_space(c);
    // An invalid byte counts as one non-space byte, so "  a\xff " trims to "a\xff".
    if (n == 0) n = 1;
    if (!space) {
      if (begin == s.size()) begin = i;
      end = i + n;
    }
    i += n;
  }
  // begin stays s.size() when every character is space, so empty or all-space input gives the
  // empty text.
  if (begin >= end) return {};
  return std::string(s.substr(begin, end - begin));
}

}  // namespace zorvik_mcp
