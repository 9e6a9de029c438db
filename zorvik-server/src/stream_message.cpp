/*
 * Builds the text frames of the event stream. Each message is a JSON object with "payload" and
 * "type" members. The snapshot and log-line fast paths write these members by hand, in the same
 * order the nlohmann path uses.
 */
#include "zorvik/api/stream_message.hpp"

#include <charconv>

#include "zorvik/api/envelope.hpp"
#include "zorvik/api/json_forms.hpp"
#include "zorvik/json_write.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik::api {

std::string stream_message(std::string_view type, nlohmann::json payload) {
  nlohmann::json j = nlohmann::json::object();
  // nlohmann::json objects keep their keys sorted, so "payload" is written before "type" whatever
  // the insertion order.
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
  // `views` is spliced in unchecked, so it must already be exactly one JSON value.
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

void append_number(std::string& out, uint64_t n) {
  char digits[24];
  // 24 bytes hold any uint64_t, whose largest value has 20 digits.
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
  // The members follow log_event_message's sorted key order: line with seq, stream, text and
  // ts_ms, then project_id.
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
  // A project without a URL sends "url": null rather than leaving the member out.
  nlohmann::json url = e.url ? nlohmann::json(*e.url) : nlohmann::json(nullptr);
  return stream_message("service-config", {{"project_id", e.project_id}, {"url", std::move(url)}});
}

std::string cli_event_message(const CliEvent& e) { return stream_message("cli-event", {{"seq", e.seq}}); }

}  // namespace zorvik::api
