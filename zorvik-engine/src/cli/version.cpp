/*
 * Orders version strings such as "1.10.0-rc.2". Text before the first '-' is the core and text
 * after it the pre-release, and each is split on '.' and compared part by part. A part starting
 * with a digit compares by the value of its leading digits, and any other part by its bytes. A
 * version with a pre-release sorts below the same core without one.
 */
#include "zorvik/cli/version.hpp"

#include <cstdint>
#include <optional>

namespace zorvik {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of the part's leading digits; none without digits or above 2^64-1.
std::optional<uint64_t> numeric_value(std::string_view part) {
  // Only a leading digit makes a part numeric: "1rc" is worth 1, while "rc1" has no value.
  if (part.empty() || !is_digit(part[0])) return std::nullopt;
  uint64_t value = 0;
  for (char c : part) {
    if (!is_digit(c)) break;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // value * 10 + d fits in 64 bits exactly when value <= (UINT64_MAX - d) / 10, so a longer run
    // of digits gives no value.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::strong_ordering compare_bytes(std::string_view x, std::string_view y) {
  int c = x.compare(y);  // char_traits<char> compares as unsigned bytes
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::strong_ordering compare_part(std::string_view x, std::string_view y) {
  auto vx = numeric_value(x), vy = numeric_value(y);
  if (vx && !vy) return std::strong_ordering::greater;
  if (!vx && vy) return std::strong_ordering::less;
  // Numbers beat bytes: "10" > "9" here, though '1' < '9'.
  if (vx && vy && *vx != *vy) return *vx <=> *vy;
  // Equal values or two non-numeric parts fall back to bytes, so "01" < "1" and "1" < "1a".
  return compare_bytes(x, y);
}

// Takes the next "."-separated part off the front of `rest`; false once the text is used
// up. Every text yields at least one (possibly empty) part.
bool next_part(std::string_view& rest, bool& done, std::string_view& part) {
  if (done) return false;
  auto dot = rest.find('.');
  if (dot == std::string_view::npos) {
    part = rest;
    done = true;
  } else {
    part = rest.substr(0, dot);
    rest.remove_prefix(dot + 1);
  }
  return true;
}

std::strong_ordering compare_parts(std::string_view x, std::string_view y) {
  bool x_done = false, y_done = false;
  for (;;) {
    std::string_view px, py;
    bool hx = next_part(x, x_done, px), hy = next_part(y, y_done, py);
    if (!hx && !hy) return std::strong_ordering::equal;
    // "1.0" > "1": after the equal first parts, only x has another part.
    if (hx && !hy) return std::strong_ordering::greater;
    if (!hx && hy) return std::strong_ordering::less;
    if (auto c = compare_part(px, py); c != 0) return c;
  }
}

}  // namespace

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  auto ha = a.find('-'), hb = b.find('-');
  std::string_view core_a = a.substr(0, ha), core_b = b.substr(0, hb);
  if (auto c = compare_parts(core_a, core_b); c != 0) return c;
  bool pa = ha != std::string_view::npos, pb = hb != std::string_view::npos;
  if (pa && pb) return compare_parts(a.substr(ha + 1), b.substr(hb + 1));
  // With the same core, "1.0-rc" < "1.0".
  if (pa) return std::strong_ordering::less;
  if (pb) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace zorvik
