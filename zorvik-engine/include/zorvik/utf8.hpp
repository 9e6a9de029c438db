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

}  // namespace zorvik
