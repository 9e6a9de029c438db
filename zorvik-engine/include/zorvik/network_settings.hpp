#pragma once
// The network settings operations behind the settings window: read the settings with what
// they resolve to, validate and store new ones, and try a proxy out.
//
// These are the bodies of the desktop app's invoke commands get_network_settings,
// set_network_settings and test_proxy; the invoke layer decodes the arguments (with
// network_config_from_json / proxy_mode_from_json), runs these on the run time and turns
// an Error into the command's error reply {code, detail}. They may overlap each other and
// service starts; they share only the process-wide configuration and the auto-proxy cache.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "zorvik/network_config.hpp"
#include "zorvik/proxy.hpp"
#include "zorvik/result.hpp"

namespace zorvik {

inline constexpr const char* kNetworkFileName = "network.json";
// network.json is read at start when it holds at most this many bytes; a save keeps a file it
// could not read (this larger, a FIFO, a dangling link, ...) or refused as "network.json.bak".
inline constexpr size_t kNetworkFileLimit = 1024 * 1024;
inline constexpr const char* kNetworkChangedEvent = "network-changed";
// The document test_proxy fetches: a public HTTPS JSON document.
inline constexpr const char* kProxyTestUrl = "https://formulae.brew.sh/api/formula/gh.json";
inline constexpr std::chrono::milliseconds kProxyTestTimeout{10000};
inline constexpr size_t kProxyTestBodyLimit = 256 * 1024;

struct NetworkSettingsView {
  NetworkConfig config;
  ProxySource effective_source = ProxySource::direct;
  std::optional<std::string> effective_address;
  std::optional<std::string> auto_shell;
  std::optional<std::string> auto_system;
};

// {"config", "effective_source", "effective_address", "auto_shell", "auto_system"}, in this
// order; absent values are null.
nlohmann::ordered_json network_settings_view_json(const NetworkSettingsView& view);

struct ProxyTestResult {
  bool ok = false;
  uint64_t elapsed_ms = 0;            // send to response head; 0 when not ok
  std::optional<std::string> detail;  // the reason when not ok
};

// {"ok", "elapsed_ms", "detail"}, in this order.
nlohmann::ordered_json proxy_test_result_json(const ProxyTestResult& result);

// The stored settings, the source and address they resolve to now, and what automatic
// detection finds (probed in every mode). Never fails.
boost::asio::awaitable<NetworkSettingsView> get_network_settings();

// The settings that the bytes of network.json hold, when start-up takes them in: UTF-8 text
// that read_network_config reads. Nothing otherwise (start-up keeps the defaults).
std::optional<NetworkConfig> network_config_from_file(std::string_view bytes);

// Called with an event name and its payload after the settings changed.
using NetworkEventSink = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// Validates `config`, writes it to network.json in the data folder (whole file through a
// temporary sibling and a rename, 0600; the folder is not created; a file in its place that
// start-up could not read or did not take in (network_config_from_file) is first moved to
// "network.json.bak", or the next free "network.json.bak.N"), installs it as the
// current configuration and emits "network-changed" with the stored form. The bypass list
// is stored trimmed, without empty entries and repeats. Errors, with nothing stored:
//   "proxy_invalid_scheme" (empty detail): a custom URL with an unsupported scheme;
//   "proxy_bad_no_proxy_entry" (detail: the trimmed entry): a bypass entry with a comma
//     or white space inside;
//   "internal": the data folder cannot be resolved, the file cannot be written, or a file
//     in its place that was never read cannot be moved aside.
// Blocking (file write); call it on the blocking pool.
Result<void> set_network_settings(const NetworkConfig& config, const NetworkEventSink& emit);

// One GET of `test_url` through the proxy that `mode` resolves to (with the stored bypass
// list), with a 10-second time-out; the body is read up to 256 KiB and dropped. Not ok with
// the client's error text (proxy credentials masked) or "HTTP {code} {reason}" for a
// status outside 2xx. The request runs on `blocking`. Never fails.
boost::asio::awaitable<ProxyTestResult> test_proxy(ProxyMode mode, boost::asio::thread_pool& blocking,
                                                   std::string test_url = kProxyTestUrl);

}  // namespace zorvik
