#pragma once
// JSON text written straight, for the hot paths that cannot afford a JSON value per message.

#include <string>
#include <string_view>

namespace zorvik {

// Appends `text`, which must be valid UTF-8, as a JSON string: the quote, the backslash and
// the control characters escaped (those with a short form in it, the others as \u00xx),
// everything else as it is, as the JSON library writes it.
void append_json_string(std::string& out, std::string_view text);

}  // namespace zorvik
