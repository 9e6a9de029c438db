#pragma once
// A message a page posts on the "zorvik" script message handler, read from its JSON text:
//   {kind: "invoke", id, command, args}, {kind: "emit", event, payload} or {kind: "listen", event}
// Anything else (other kinds, members of the wrong type, text that is not JSON) is no message.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorvik_app {

struct PageMessage {
  enum class Kind { kInvoke, kEmit, kListen };
  Kind kind = Kind::kInvoke;
  std::string id;       // invoke: the page's reply id
  std::string command;  // invoke
  nlohmann::json args;  // invoke: the args member as sent (an empty object when absent)
  std::string event;    // emit, listen
  nlohmann::json payload;  // emit: null when absent
};

std::optional<PageMessage> read_page_message(std::string_view text);

}  // namespace zorvik_app
