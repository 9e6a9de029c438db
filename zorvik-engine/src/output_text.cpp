// Text helpers of service output: escape-sequence stripping and failure classification.
#include <array>
#include <utility>

#include "zorvik/service_output.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

// Byte length of the character that starts with `lead` (1 for a stray byte).
size_t char_len(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Byte index just past the character at `i` (clamped to the text).
size_t next_char(std::string_view s, size_t i) {
  return std::min(s.size(), i + char_len(static_cast<unsigned char>(s[i])));
}

// Checked newest line first; within a line, the first needle of the table decides.
constexpr std::array<std::pair<std::string_view, FailReason::Kind>, 8> kFailurePatterns{{
    {"eaddrinuse", FailReason::Kind::port_in_use},
    {"address already in use", FailReason::Kind::port_in_use},
    {"cannot find module", FailReason::Kind::missing_dependency},
    {"command not found", FailReason::Kind::command_not_found},
    {"no such file or directory", FailReason::Kind::path_not_found},
    {"enoent", FailReason::Kind::path_not_found},
    {"permission denied", FailReason::Kind::permission_denied},
    {"eacces", FailReason::Kind::permission_denied},
}};

// The needles are ASCII without "k", and the only non-ASCII characters whose lower case
// holds ASCII letters are KELVIN SIGN (to "k") and the dotted capital I (to "i" plus a
// combining dot, which no needle can match through), so ASCII lower-casing finds exactly
// what full Unicode lower-casing would.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string strip_ansi(std::string_view s) {
  if (s.find(kEsc) == std::string_view::npos) return std::string(trim_end_white_space(s));
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != kEsc) {
      size_t j = next_char(s, i);
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    if (i + 1 >= s.size()) break;  // a lone ESC at the end
    const char kind = s[i + 1];
    if (kind == ']') {
      // Operating-system command: ends at BEL, or at the next ESC and the character after it.
      size_t j = i + 2;
      while (j < s.size() && s[j] != kBel && s[j] != kEsc) j = next_char(s, j);
      if (j >= s.size()) break;
      i = s[j] == kBel ? j + 1 : (j + 1 < s.size() ? next_char(s, j + 1) : s.size());
    } else if (kind == '[') {
      // Control sequence: ends at its final character, '@' to '~'.
      size_t j = i + 2;
      while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) j = next_char(s, j);
      if (j >= s.size()) break;
      i = j + 1;
    } else {
      i = next_char(s, i + 1);
    }
  }
  out.resize(trim_end_white_space(out).size());
  return out;
}

std::optional<FailReason> classify_failure(const std::vector<LogLine>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string lower = ascii_lower(it->text);
    for (const auto& [needle, kind] : kFailurePatterns)
      if (lower.find(needle) != std::string::npos) return FailReason{kind};
  }
  return std::nullopt;
}

}  // namespace zorvik
