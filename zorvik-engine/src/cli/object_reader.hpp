#pragma once
// ObjectReader: reads the members of one JSON object into a record, keeping the first
// error. Each call names a member and where it goes; after the calls, ok() tells whether
// the record is usable. Unknown members are never looked at.
//
// Rules: a required member must be present and of its type; an optional member may be
// missing or null (absent); a member with a default keeps it when missing, and null is of
// the wrong type. Integers are non-negative whole numbers only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvik::cli_json {

class ObjectReader {
 public:
  explicit ObjectReader(const nlohmann::json& j) : j_(j) {
    if (!j.is_object()) error_ = "expected an object";
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  void required_text(const char* key, std::string& out) {
    if (auto* v = get(key, true)) read_text(key, *v, out);
  }
  void optional_text(const char* key, std::optional<std::string>& out) {
    if (auto* v = get_optional(key)) read_text(key, *v, out.emplace());
  }
  void required_flag(const char* key, bool& out) {
    if (auto* v = get(key, true)) read_flag(key, *v, out);
  }
  void default_flag(const char* key, bool& out) {
    if (auto* v = get(key, false)) read_flag(key, *v, out);
  }
  void optional_flag(const char* key, std::optional<bool>& out) {
    if (auto* v = get_optional(key)) read_flag(key, *v, out.emplace());
  }
  void required_u64(const char* key, uint64_t& out) {
    if (auto* v = get(key, true)) read_u64(key, *v, out);
  }
  void optional_u64(const char* key, std::optional<uint64_t>& out) {
    if (auto* v = get_optional(key)) read_u64(key, *v, out.emplace());
  }
  void optional_text_list(const char* key, std::optional<std::vector<std::string>>& out) {
    auto* v = get_optional(key);
    if (!v) return;
    if (!v->is_array()) return fail(std::string("`") + key + "`: expected a list");
    auto& list = out.emplace();
    for (auto& e : *v) {
      if (!e.is_string()) return fail(std::string("`") + key + "`: expected a list of texts");
      list.push_back(e.get<std::string>());
    }
  }
  // A member read by `read` (which returns an error text, empty when fine). Optional
  // members skip a null value; required ones must be present.
  void custom(const char* key, bool required, const std::function<std::string(const nlohmann::json&)>& read) {
    auto* v = required ? get(key, true) : get_optional(key);
    if (!v) return;
    if (auto e = read(*v); !e.empty()) fail(std::string("`") + key + "`: " + e);
  }

 private:
  const nlohmann::json* get(const char* key, bool required) {
    if (!ok()) return nullptr;
    auto it = j_.find(key);
    if (it == j_.end()) {
      if (required) fail(std::string("missing field `") + key + "`");
      return nullptr;
    }
    return &*it;
  }
  const nlohmann::json* get_optional(const char* key) {
    auto* v = get(key, false);
    return (v && v->is_null()) ? nullptr : v;
  }
  void read_text(const char* key, const nlohmann::json& v, std::string& out) {
    if (!v.is_string()) return fail(std::string("`") + key + "`: expected a text");
    out = v.get<std::string>();
  }
  void read_flag(const char* key, const nlohmann::json& v, bool& out) {
    if (!v.is_boolean()) return fail(std::string("`") + key + "`: expected a flag");
    out = v.get<bool>();
  }
  void read_u64(const char* key, const nlohmann::json& v, uint64_t& out) {
    if (!v.is_number_unsigned()) return fail(std::string("`") + key + "`: expected a non-negative integer");
    out = v.get<uint64_t>();
  }

  const nlohmann::json& j_;
  std::string error_;
};

}  // namespace zorvik::cli_json
