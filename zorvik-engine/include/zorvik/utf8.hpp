#pragma once
// UTF-8 helpers. Output of children and files read from disk are decoded lossily: every
// invalid sequence becomes U+FFFD, nothing is rejected for its encoding.

#include <string>
#include <string_view>

namespace zorvik {

bool is_valid_utf8(std::string_view s);

// `s` with every invalid sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view s);

// The first `max_chars` characters (code points) of valid UTF-8 `s`.
std::string truncate_chars(std::string_view s, size_t max_chars);

// The longest prefix of `s` of at most `max_bytes` bytes that ends on a character boundary.
size_t utf8_floor(std::string_view s, size_t max_bytes);

// Unicode White_Space (tab to carriage return, blank, NEL, NBSP, the U+2000 blanks, ...).
bool is_white_space(char32_t c);

// `s` without the White_Space characters at its end / at both ends. `s` is valid UTF-8.
std::string_view trim_end_white_space(std::string_view s);
std::string_view trim_white_space(std::string_view s);

}  // namespace zorvik
