#include "zorvik/json_read.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace zorvik::json_read {
namespace {

// A key no JSON text can produce by accident: it begins with a NUL character.
const std::string kMarker("\0duplicate", 10);

// Walks a text that the reader refused and keeps where it stopped, as a byte offset. The
// reader's own text has the line and column of a syntax error, but not of a number out of
// range.
struct StopFinder : nlohmann::json_sax<nlohmann::json> {
  size_t stopped_at = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    stopped_at = position;
    return false;
  }
};

// " at line L, column C" of the place where reading `text` stops, counted as the reader
// counts for its syntax errors (bytes of the line read so far).
std::string stop_place(std::string_view text) {
  StopFinder finder;
  (void)nlohmann::json::sax_parse(text.begin(), text.end(), &finder);
  const size_t at = std::min(finder.stopped_at, text.size());
  const std::string_view before = text.substr(0, at);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return " at line " + std::to_string(line) + ", column " + std::to_string(at - line_start);
}

}  // namespace

bool is_marker_key(std::string_view key) { return key == kMarker; }

Result<nlohmann::json, std::string> parse_json_document(std::string_view text) {
  struct Frame {
    bool object;
    std::set<std::string> keys;
    std::optional<std::string> duplicate;
  };
  std::vector<Frame> frames;
  auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
        frames.push_back({true, {}, std::nullopt});
        break;
      case E::array_start:
        frames.push_back({false, {}, std::nullopt});
        break;
      case E::key:
        if (!frames.empty()) {
          auto& f = frames.back();
          const auto& k = parsed.get_ref<const std::string&>();
          if (!f.keys.insert(k).second && !f.duplicate) f.duplicate = k;
        }
        break;
      case E::object_end:
        if (!frames.empty()) {
          if (frames.back().duplicate) parsed[kMarker] = *frames.back().duplicate;
          frames.pop_back();
        }
        break;
      case E::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case E::value:
        break;
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), callback, true, false);
  } catch (const nlohmann::json::parse_error& e) {
    return fail(std::string(e.what()));  // says where
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what() + stop_place(text));  // a number out of range
  }
}

std::optional<std::string> duplicate_key(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(kMarker);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string invalid_type(const nlohmann::json& j, std::string_view expected) {
  std::string what;
  switch (j.type()) {
    case nlohmann::json::value_t::null: what = "null"; break;
    case nlohmann::json::value_t::boolean: what = std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`"; break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: what = "integer `" + j.dump() + "`"; break;
    case nlohmann::json::value_t::number_float: what = "floating point `" + j.dump() + "`"; break;
    case nlohmann::json::value_t::string: what = "string " + j.dump(); break;
    case nlohmann::json::value_t::array: what = "sequence"; break;
    case nlohmann::json::value_t::object: what = "map"; break;
    default: what = "value"; break;
  }
  return "invalid type: " + what + ", expected " + std::string(expected);
}

Result<std::string, std::string> read_string(const nlohmann::json& j) {
  if (!j.is_string()) return fail(invalid_type(j, "a string"));
  return j.get<std::string>();
}

Result<bool, std::string> read_bool(const nlohmann::json& j) {
  if (!j.is_boolean()) return fail(invalid_type(j, "a boolean"));
  return j.get<bool>();
}

}  // namespace zorvik::json_read
