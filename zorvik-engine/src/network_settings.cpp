#include "zorvik/network_settings.hpp"

#include <algorithm>
#include <mutex>

#include "zorvik/atomic_file.hpp"
#include "zorvik/data_file.hpp"
#include "zorvik/data_dir.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/text.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace {

nlohmann::ordered_json or_null(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

Error command_error(std::string code, std::string detail) { return Error{std::move(code), std::move(detail), std::nullopt}; }

// The bypass list trimmed, without empty entries and repeats; the first entry with a comma
// or white space inside is the error.
Result<std::vector<std::string>> normalise_bypass(const std::vector<std::string>& bypass) {
  std::vector<std::string> out;
  for (const auto& raw : bypass) {
    std::string_view e = trim_space(raw);
    if (e.empty()) continue;
    if (e.find(',') != std::string_view::npos || has_space(e))
      return command_error("proxy_bad_no_proxy_entry", std::string(e));
    if (std::find(out.begin(), out.end(), e) == out.end()) out.emplace_back(e);
  }
  return out;
}

}  // namespace

nlohmann::ordered_json network_settings_view_json(const NetworkSettingsView& view) {
  nlohmann::ordered_json j;
  j["config"] = network_config_json(view.config);
  j["effective_source"] = proxy_source_name(view.effective_source);
  j["effective_address"] = or_null(view.effective_address);
  j["auto_shell"] = or_null(view.auto_shell);
  j["auto_system"] = or_null(view.auto_system);
  return j;
}

nlohmann::ordered_json proxy_test_result_json(const ProxyTestResult& result) {
  nlohmann::ordered_json j;
  j["ok"] = result.ok;
  j["elapsed_ms"] = result.elapsed_ms;
  j["detail"] = or_null(result.detail);
  return j;
}

boost::asio::awaitable<NetworkSettingsView> get_network_settings() {
  NetworkSettingsView view;
  view.config = current_network_config();
  EffectiveProxy effective = co_await resolve_proxy(view.config.mode);
  // Probed in every mode so that the page shows what auto would find; in auto mode the
  // resolution above has just filled the cache.
  AutoProxyReport report = co_await auto_proxy_report();
  view.effective_source = effective.source;
  view.effective_address = proxy_address(effective);
  view.auto_shell = report.shell_address;
  view.auto_system = report.system_address;
  co_return view;
}

std::optional<NetworkConfig> network_config_from_file(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  auto config = read_network_config(bytes);
  if (!config) return std::nullopt;
  return std::move(*config);
}

Result<void> set_network_settings(const NetworkConfig& config, const NetworkEventSink& emit) {
  if (config.mode.kind == ProxyMode::Kind::custom && !valid_proxy_scheme(config.mode.url))
    return command_error("proxy_invalid_scheme", "");
  auto bypass = normalise_bypass(config.bypass);
  if (!bypass) return bypass.error();
  NetworkConfig stored{config.mode, std::move(*bypass), config.pass_to_services};

  auto dir = data_dir();
  if (!dir) return command_error("internal", dir.error().detail);
  // Whole file or nothing, private: it can hold proxy credentials. Saves take turns, so
  // the file, the settings in use and the last event sent always come from the same save.
  const nlohmann::ordered_json payload = network_config_json(stored);
  static std::mutex save_turn;
  std::lock_guard turn(save_turn);
  const std::filesystem::path file = *dir / kNetworkFileName;
  // The user's own bytes that start-up refused (a hand edit cut short) are kept, not saved over.
  const AcceptsFile taken_in = [](std::string_view bytes) { return network_config_from_file(bytes).has_value(); };
  if (auto kept = set_aside_unread(file, kNetworkFileLimit, std::filesystem::path(file) += ".bak", taken_in); !kept)
    return command_error("internal", kept.error().detail);
  if (auto w = write_file_atomic(file, payload.dump(), WriteOptions{0600, false}); !w)
    return command_error("internal", w.error().detail);

  set_network_config(std::move(stored));
  if (emit) emit(kNetworkChangedEvent, payload);
  return {};
}

boost::asio::awaitable<ProxyTestResult> test_proxy(ProxyMode mode, boost::asio::thread_pool& blocking,
                                                   std::string test_url) {
  EffectiveProxy effective = co_await resolve_proxy(std::move(mode));
  auto failed = [&](const std::string& text) {
    return ProxyTestResult{false, 0, redact_proxy_credentials(text, effective)};
  };
  auto client = apply_proxy(HttpClientBuilder().timeout(kProxyTestTimeout), effective).build();
  if (!client) co_return failed(client.error().detail);

  HttpRequestOptions options;
  options.body_limit = kProxyTestBodyLimit;
  options.keep_body = false;
  auto response = co_await run_blocking(blocking, [&] { return client->get(test_url, options); });
  if (!response) co_return failed(response.error().detail);
  if (response->status < 200 || response->status > 299) {
    auto phrase = http_reason_phrase(response->status);
    co_return ProxyTestResult{false, 0,
                              "HTTP " + std::to_string(response->status) + " " +
                                  std::string(phrase ? *phrase : "<unknown status code>")};
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(response->head_elapsed).count();
  co_return ProxyTestResult{true, static_cast<uint64_t>(ms), std::nullopt};
}

}  // namespace zorvik
