#include "zorvik/api/stream_message.hpp"

#include <charconv>
#include <cstring>

#include "zorvik/api/envelope.hpp"
#include "zorvik/api/json_forms.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik::api {

std::string stream_message(std::string_view type, nlohmann::json payload) {
  nlohmann::json j = nlohmann::json::object();
  j["payload"] = std::move(payload);
  j["type"] = type;
  return dump_json(j);
}

std::string snapshot_message(const std::vector<ProjectView>& views) {
  return stream_message("snapshot", project_views_json(views));
}

std::string snapshot_message_text(std::string_view views) {
  // The members in the order dump_json writes them: "payload", then "type".
  std::string out;
  out.reserve(views.size() + 32);
  out += "{\"payload\":";
  out += views;
  out += ",\"type\":\"snapshot\"}";
  return out;
}

std::string service_event_message(const ServiceEvent& e) {
  nlohmann::json payload = {{"project_id", e.project_id}};
  state_member_json(payload, e.state);
  return stream_message("service-event", std::move(payload));
}

std::string log_event_message(const LogEvent& e) {
  return stream_message("service-log", {{"line", log_line_json(e.line)}, {"project_id", e.project_id}});
}

namespace {

// A JSON string of valid UTF-8, escaped as dump_json escapes it: the quote, the backslash
// and the control characters, those with a short form in it.
// True when none of the 8 bytes of `w` needs an escape (no control byte, quote or backslash).
bool plain_word(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  return !(below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')));
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    uint64_t w;
    while (i + 8 <= s.size() && (std::memcpy(&w, s.data() + i, 8), plain_word(w))) i += 8;
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s, plain, s.size() - plain);
  out += '"';
}

void append_number(std::string& out, uint64_t n) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

}  // namespace

void append_log_event_message(std::string& out, const LogEvent& e) {
  // Invalid UTF-8 is replaced by the JSON writer; that rare case goes through it.
  if (!is_valid_utf8(e.line.text) || !is_valid_utf8(e.project_id)) {
    out += log_event_message(e);
    return;
  }
  out += "{\"payload\":{\"line\":{\"seq\":";
  append_number(out, e.line.seq);
  out += ",\"stream\":\"";
  out += to_string(e.line.stream);
  out += "\",\"text\":";
  append_json_string(out, e.line.text);
  out += ",\"ts_ms\":";
  append_number(out, e.line.ts_ms);
  out += "},\"project_id\":";
  append_json_string(out, e.project_id);
  out += "},\"type\":\"service-log\"}";
}

std::string config_event_message(const ConfigEvent& e) {
  nlohmann::json url = e.url ? nlohmann::json(*e.url) : nlohmann::json(nullptr);
  return stream_message("service-config", {{"project_id", e.project_id}, {"url", std::move(url)}});
}

std::string cli_event_message(const CliEvent& e) { return stream_message("cli-event", {{"seq", e.seq}}); }

}  // namespace zorvik::api
