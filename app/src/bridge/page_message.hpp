#pragma once
// A message a page posts on the "zorvik" script message handler, read from its JSON text:
//   {kind: "invoke", id, command, args}, {kind: "emit", event, payload}, {kind: "listen", event}
//   or {kind: "narrow", event, keys}: keys is a list of texts (the page takes only the events
//   of that name whose project_id is one of them) or null (every one again)
// Anything else (other kinds, members of the wrong type, text that is not JSON) is no message.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/page_queue.hpp"

namespace zorvik_app {

struct PageMessage {
  enum class Kind { kInvoke, kEmit, kListen, kNarrow };
  Kind kind = Kind::kInvoke;
  std::string id;       // invoke: the page's reply id
  std::string command;  // invoke
  nlohmann::json args;  // invoke: the args member as sent (an empty object when absent)
  std::string event;    // emit, listen, narrow
  nlohmann::json payload;  // emit: null when absent
  std::optional<EventKeys> keys;  // narrow: none for every key
};

std::optional<PageMessage> read_page_message(std::string_view text);

}  // namespace zorvik_app
