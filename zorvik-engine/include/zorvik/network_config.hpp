#pragma once
// NetworkConfig: the user's network settings (network.json) and the process-wide copy that
// every proxy decision reads.
//
// The mode says how the program and its children reach the network: directly, through a
// proxy found automatically, or through the user's own proxy URL. The bypass list names
// hosts that skip the proxy; pass_to_services says whether services get the proxy
// variables. The process-wide copy starts as the defaults (auto, no bypass, false) until
// set_network_config installs another; its lock is held only to copy or replace it, so
// every call here is safe from any thread and never blocks for long.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorvik/result.hpp"

namespace zorvik {

struct ProxyMode {
  enum class Kind { automatic, direct, custom };
  Kind kind = Kind::automatic;
  std::string url;  // custom only: the proxy URL as the user typed it (untrimmed)

  static ProxyMode automatic() { return {}; }
  static ProxyMode direct() { return {Kind::direct, {}}; }
  static ProxyMode custom(std::string url) { return {Kind::custom, std::move(url)}; }
  friend bool operator==(const ProxyMode&, const ProxyMode&) = default;
};

struct NetworkConfig {
  ProxyMode mode;
  std::vector<std::string> bypass;  // hosts or domains that skip the proxy
  bool pass_to_services = false;    // services get the proxy variables
  friend bool operator==(const NetworkConfig&, const NetworkConfig&) = default;
};

// The JSON form of network.json: "mode", "url" (custom only), "bypass", "pass_to_services"
// in this order. dump() it for the file's compact text.
nlohmann::ordered_json network_config_json(const NetworkConfig& config);

// Reads a NetworkConfig from parsed JSON (keys in any order, unknown keys ignored; "mode"
// required, "url" required for custom, a repeated key refused). The error is the reason,
// e.g. "missing field `mode`", "duplicate field `bypass`", "unknown variant `x`, ...".
// Parse with json_read::parse_json_document so that repeated keys are seen.
Result<NetworkConfig, std::string> network_config_from_json(const nlohmann::json& j);

// Reads a ProxyMode object such as {"mode":"custom","url":"..."} with the same rules.
Result<ProxyMode, std::string> proxy_mode_from_json(const nlohmann::json& j);

// Reads the whole text of network.json: one object and nothing but white space after it.
Result<NetworkConfig, std::string> read_network_config(std::string_view text);

// The process-wide configuration: replace it, copy it, copy its mode.
void set_network_config(NetworkConfig config);
NetworkConfig current_network_config();
ProxyMode current_proxy_mode();

}  // namespace zorvik
