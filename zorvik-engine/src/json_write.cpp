/*
 * Writes a string into an output buffer as a quoted JSON string literal, escaping quotes,
 * backslashes and bytes below 0x20 and copying every other byte, including those at 0x80 and
 * above, unchanged. A word-wide test skips eight plain bytes at a time, and each run of plain
 * bytes is copied with one append when an escape or the end is reached.
 */
#include "zorvik/json_write.hpp"

#include <cstdint>
#include <cstring>

namespace zorvik {
namespace {

// True when none of the 8 bytes of `w` needs an escape (no control byte, quote or backslash).
bool plain_word(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  // Each byte below 0x20 borrows into its own high bit here; ~w masks bytes that already had the
  // high bit set, so the result is nonzero exactly when some byte is below 0x20.
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  // XOR with a repeated quote or backslash turns matching bytes into zero, which has_zero then
  // detects.
  return !(below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')));
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    uint64_t w;
    while (i + 8 <= s.size() && (std::memcpy(&w, s.data() + i, 8), plain_word(w))) i += 8;
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // The pending plain run ends just before the escaped byte.
    out.append(s, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s, plain, s.size() - plain);
  out += '"';
}

}  // namespace zorvik
