#pragma once
// Small text helpers for line-oriented output of children (environment listings, settings
// dumps) and for user-typed entries. Inputs are UTF-8; white space means Unicode white
// space (blank, tab, line breaks, no-break space, the wide and narrow spaces, ...).

#include <string_view>
#include <vector>

namespace zorvik {

// True for a Unicode white-space code point.
bool is_unicode_space(char32_t c);

// `s` without white space at either end.
std::string_view trim_space(std::string_view s);
// `s` without white space at its end.
std::string_view trim_space_end(std::string_view s);

// True when `s` holds a white-space character anywhere.
bool has_space(std::string_view s);

// True when `s` holds a control character (U+0000 to U+001F, U+007F to U+009F) anywhere.
bool has_control_character(std::string_view s);

// The lines of `s`, split at '\n', each without a '\r' that ends it. A final '\n' does not
// start another line.
std::vector<std::string_view> split_lines(std::string_view s);

}  // namespace zorvik
