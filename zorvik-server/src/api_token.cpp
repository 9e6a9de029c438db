/*
 * Loads the local API's access token from its private file, or makes and stores a new one. A file
 * that reads as valid UTF-8 and holds something besides Unicode blanks gives its trimmed text.
 * Otherwise 32 secure random bytes become a 64-character lowercase hex token, which is written
 * back to the same path. Trimming decodes one UTF-8 sequence at a time from each end of the text.
 */
#include "zorvik/api/api_token.hpp"

#include <array>

#include "platform/private_file.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik::api {
namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a continuation byte).
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Expects `s` to hold exactly one sequence of 1 to 4 bytes; every size from 4 up is decoded from
// its first four bytes.
char32_t decode(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  switch (s.size()) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    size_t len = std::min(sequence_length(static_cast<unsigned char>(s.front())), s.size());
    if (!is_unicode_space(decode(s.substr(0, len)))) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    if (!is_unicode_space(decode(s.substr(start)))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

Result<std::string> load_or_create_api_token(const std::filesystem::path& path) {
  // A failed read or non-UTF-8 content falls through to making a new token instead of returning an
  // error, and so does a file holding only blanks.
  if (auto text = platform::read_private_file(path); text && is_valid_utf8(*text)) {
    auto token = trim_unicode_space(*text);
    if (!token.empty()) return std::string(token);
  }
  std::array<unsigned char, 32> bytes{};
  if (auto r = platform::secure_random(bytes.data(), bytes.size()); !r) return fail(r.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  // Each byte gives two hex digits, high nibble first: 0xA7 becomes "a7".
  for (auto b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0F]);
  }
  // The new token is returned only after it is written, so a failed write gives the caller an
  // error rather than a token the file does not hold.
  if (auto r = platform::write_private_file(path, token); !r) return fail(r.error());
  return token;
}

}  // namespace zorvik::api
