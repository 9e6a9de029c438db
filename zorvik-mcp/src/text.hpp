#pragma once
// Small text helpers of zorvik-mcp: UTF-8 validity and trimming of Unicode white space.
// Pure functions; safe from any thread.

#include <string>
#include <string_view>

namespace zorvik_mcp {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` without the Unicode white-space characters (the White_Space property: tab to carriage
// return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000) at both ends. Bytes that are not valid UTF-8 count as non-space.
std::string trim_unicode(std::string_view s);

}  // namespace zorvik_mcp
