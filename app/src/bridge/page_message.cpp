/*
 * Parses a page's posted JSON text into a PageMessage. It checks member types per kind and returns
 * nullopt for anything malformed, so callers never see a partly filled message.
 */
#include "bridge/page_message.hpp"

#include "zorvik/json_read.hpp"

namespace zorvik_app {
namespace {

const std::string* string_member(const nlohmann::json& msg, const char* key) {
  auto it = msg.find(key);
  // Points into msg only when the member exists and is a string; a missing member or one of
  // another type gives null.
  return it != msg.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::optional<PageMessage> read_page_message(std::string_view text) {
  // Strict parsing keeps a repeated member visible to the argument readers.
  auto parsed = zorvik::json_read::parse_json_document(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& msg = *parsed;
  const std::string* kind = string_member(msg, "kind");
  if (!kind) return std::nullopt;

  PageMessage out;
  if (*kind == "emit" || *kind == "listen") {
    const std::string* event = string_member(msg, "event");
    if (!event) return std::nullopt;
    out.kind = *kind == "emit" ? PageMessage::Kind::kEmit : PageMessage::Kind::kListen;
    out.event = *event;
    // The payload is copied only for emit; a listen message's payload member is ignored and stays
    // null.
    if (auto it = msg.find("payload"); it != msg.end() && *kind == "emit") out.payload = *it;
    return out;
  }
  if (*kind == "narrow") {
    const std::string* event = string_member(msg, "event");
    auto keys = msg.find("keys");
    // keys must be present: an absent member rejects the message, while an explicit null means
    // every key again.
    if (!event || keys == msg.end() || !(keys->is_null() || keys->is_array())) return std::nullopt;
    out.kind = PageMessage::Kind::kNarrow;
    out.event = *event;
    if (keys->is_array()) {
      out.keys.emplace();
      for (const auto& key : *keys) {
        // One non-string element rejects the whole message; repeated strings collapse into one set
        // entry.
        if (!key.is_string()) return std::nullopt;
        out.keys->insert(key.get<std::string>());
      }
    }
    return out;
  }
  // Any kind besides the four gives no message.
  if (*kind != "invoke") return std::nullopt;
  const std::string* id = string_member(msg, "id");
  const std::string* command = string_member(msg, "command");
  if (!id || !command) return std::nullopt;
  out.id = *id;
  out.command = *command;
  auto it = msg.find("args");
  // args keeps whatever JSON type was sent; only its absence becomes an empty object.
  out.args = it != msg.end() ? *it : nlohmann::json::object();
  return out;
}

}  // namespace zorvik_app
