/*
 * Converts proxy settings between JSON and NetworkConfig, and keeps the process-wide current
 * config behind one mutex. read_network_config parses text and passes it to
 * network_config_from_json. That function checks for duplicate keys, reads the optional bypass and
 * pass_to_services fields, and then reads the mode through read_mode_fields, which
 * proxy_mode_from_json also uses. network_config_json writes the keys back in a fixed order and
 * writes url only for custom mode. The setter and getters copy the value while holding the lock.
 */
#include "zorvik/network_config.hpp"

#include <mutex>

#include "zorvik/json_read.hpp"

namespace zorvik {
using nlohmann::json;
using namespace json_read;

namespace {

std::mutex config_mutex;
NetworkConfig config_value;  // under config_mutex

const char* mode_name(ProxyMode::Kind k) {
  switch (k) {
    case ProxyMode::Kind::automatic: return "auto";
    case ProxyMode::Kind::direct: return "direct";
    case ProxyMode::Kind::custom: return "custom";
  }
  // Reached only for a value outside the three enumerators, which is then written as auto.
  return "auto";
}

// A repeated key among `known` is an error; repeats of other keys are ignored with them.
Result<void, std::string> refuse_duplicates(const json& j, std::initializer_list<const char*> known) {
  if (auto dup = duplicate_key(j))
    for (const char* k : known)
      if (*dup == k) return fail("duplicate field `" + *dup + "`");
  return {};
}

Result<ProxyMode, std::string> read_mode_fields(const json& j) {
  auto tag = j.find("mode");
  if (tag == j.end()) return fail(std::string("missing field `mode`"));
  // The tag must be a JSON string; a number or an object fails with a type error.
  if (!tag->is_string()) return fail(invalid_type(*tag, "variant identifier"));
  const auto& name = tag->get_ref<const std::string&>();
  if (name == "auto") return ProxyMode::automatic();
  if (name == "direct") return ProxyMode::direct();
  // The comparisons are case-sensitive, so "Auto" is refused as an unknown variant.
  if (name != "custom") return fail("unknown variant `" + name + "`, expected one of `auto`, `direct`, `custom`");
  // url is looked at only in custom mode; a url beside auto or direct is ignored.
  auto url = j.find("url");
  if (url == j.end()) return fail(std::string("missing field `url`"));
  auto s = read_string(*url);
  if (!s) return fail(s.error());
  return ProxyMode::custom(std::move(*s));
}

}  // namespace

nlohmann::ordered_json network_config_json(const NetworkConfig& config) {
  nlohmann::ordered_json j;
  j["mode"] = mode_name(config.mode.kind);
  // Mirrors read_mode_fields, which reads url only for custom, so the written output reads back
  // the same.
  if (config.mode.kind == ProxyMode::Kind::custom) j["url"] = config.mode.url;
  j["bypass"] = config.bypass;
  j["pass_to_services"] = config.pass_to_services;
  return j;
}

Result<ProxyMode, std::string> proxy_mode_from_json(const json& j) {
  if (!j.is_object()) return fail(invalid_type(j, "internally tagged enum ProxyMode"));
  // Checked before any field is read, so a repeated mode or url fails even when either value would
  // parse.
  if (auto r = refuse_duplicates(j, {"mode", "url"}); !r) return fail(r.error());
  return read_mode_fields(j);
}

Result<NetworkConfig, std::string> network_config_from_json(const json& j) {
  if (!j.is_object()) return fail(invalid_type(j, "struct NetworkConfig"));
  // The config is flat: mode and url sit in the same object as bypass, so all four names are
  // guarded.
  if (auto r = refuse_duplicates(j, {"mode", "url", "bypass", "pass_to_services"}); !r) return fail(r.error());
  NetworkConfig out;
  // A missing bypass keeps the default list; the first element that is not a string stops the
  // read.
  if (auto it = j.find("bypass"); it != j.end()) {
    if (!it->is_array()) return fail(invalid_type(*it, "a sequence"));
    for (const auto& e : *it) {
      auto s = read_string(e);
      if (!s) return fail(s.error());
      out.bypass.push_back(std::move(*s));
    }
  }
  // An absent pass_to_services keeps the default in out.
  if (auto it = j.find("pass_to_services"); it != j.end()) {
    auto b = read_bool(*it);
    if (!b) return fail(b.error());
    out.pass_to_services = *b;
  }
  // Mode is read last, so {"bypass":1} reports the sequence type error rather than the missing
  // mode.
  auto mode = read_mode_fields(j);
  if (!mode) return fail(mode.error());
  out.mode = std::move(*mode);
  return out;
}

Result<NetworkConfig, std::string> read_network_config(std::string_view text) {
  auto doc = parse_json_document(text);
  if (!doc) return fail(doc.error());
  return network_config_from_json(*doc);
}

void set_network_config(NetworkConfig config) {
  std::lock_guard lock(config_mutex);
  config_value = std::move(config);
}

NetworkConfig current_network_config() {
  // Returns a copy taken under the lock, so a caller never sees a config that is half assigned.
  std::lock_guard lock(config_mutex);
  return config_value;
}

ProxyMode current_proxy_mode() {
  std::lock_guard lock(config_mutex);
  return config_value.mode;
}

}  // namespace zorvik
