#pragma once
// The one way zorvik-mcp reads JSON text, from the assistant and from the local API alike.
//
// A document nested deeper than kMaxJsonDepth arrays and objects is refused before anything
// is built: a document is copied, compared and written by recursion, so a deep one (a
// single 10 KB line of "[") would overflow the stack wherever it went. No message of the
// protocol or reply of the local API comes close to the limit. Pure; any thread.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorvik_mcp {

inline constexpr std::size_t kMaxJsonDepth = 128;

// True when no value of `text` lies deeper than `max_depth` nested arrays and objects
// (brackets inside strings do not count). Says nothing else about whether `text` is JSON.
bool nesting_within(std::string_view text, std::size_t max_depth);

// The parsed document; a discarded value (is_discarded()) when `text` is not JSON or is
// nested too deep. Never throws.
nlohmann::json parse_json(std::string_view text);

}  // namespace zorvik_mcp
