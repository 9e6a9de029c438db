/*
 * Validates and repairs UTF-8. is_valid_utf8 and utf8_lossy both skip ASCII runs with
 * ascii_run_end, eight bytes at a time, and check each multibyte sequence with valid_sequence
 * against the well-formed byte ranges. utf8_lossy copies valid bytes in bulk and replaces each
 * maximal invalid subpart, measured by invalid_subpart, with U+FFFD. truncate_chars and utf8_floor
 * shorten text by characters or by bytes without stopping inside a sequence's continuation bytes.
 */
#include "zorvik/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace zorvik {
namespace {

// The end of the run of ASCII bytes that starts at s[i], eight bytes at a time.
size_t ascii_run_end(std::string_view s, size_t i) {
  while (i + 8 <= s.size()) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    // Any byte with its high bit set ends the word step, and the byte loop below finds exactly
    // where the run ends.
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// Length of the valid sequence starting at s[i], or 0 when it is invalid.
size_t valid_sequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes 0xC0, 0xC1 and 0xF5 or higher are rejected outright, because they can only start
  // overlong sequences or code points above U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // E0 requires a second byte of at least A0 (no overlong forms) and ED allows one of at most 9F
    // (no surrogates). F0 requires at least 90 and F4 allows at most 8F, which caps sequences at
    // U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Only the second byte has a narrowed range; later bytes need only be continuation bytes.
  if (i + 1 >= s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

// How many bytes of an invalid sequence at s[i] form one maximal subpart (at least 1).
size_t invalid_subpart(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
  else return 1;
  size_t k = 1;
  // The subpart grows only if the second byte is in range. E2 82 41 gives a subpart of 2, with 41
  // left to be read as ASCII. E0 80 gives 1, so it becomes two replacement characters.
  if (i + k < s.size() && b(i + k) >= lo && b(i + k) <= hi) {
    ++k;
    while (k < n && i + k < s.size() && (b(i + k) & 0xC0) == 0x80) ++k;
  }
  return k;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i = ascii_run_end(s, i);
      continue;
    }
    size_t n = valid_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Valid bytes are appended only when an invalid sequence is met or at the end, in one piece from
  // run.
  size_t run = 0;  // start of the valid bytes not yet copied
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i = ascii_run_end(s, i);
      continue;
    }
    size_t n = valid_sequence(s, i);
    if (n) {
      i += n;
      continue;
    }
    out.append(s.substr(run, i - run));
    // U+FFFD encoded as UTF-8.
    out.append("\xEF\xBF\xBD");
    i += invalid_subpart(s, i);
    run = i;
  }
  out.append(s.substr(run));
  return out;
}

std::string truncate_chars(std::string_view s, size_t max_chars) {
  size_t i = 0, chars = 0;
  // Counts a byte together with the continuation bytes after it as one character: "héllo" with a
  // limit of 2 gives "hé", which is 3 bytes. A limit of 0 gives an empty string.
  while (i < s.size() && chars < max_chars) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(s.substr(0, i));
}

size_t utf8_floor(std::string_view s, size_t max_bytes) {
  if (max_bytes >= s.size()) return s.size();
  size_t i = max_bytes;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace zorvik
