/*
 * Turns the text that gsettings prints into an EffectiveProxy. parse_gnome_proxy first maps each
 * line to "schema.key" and its raw value. It then reads the mode and the host and port pairs
 * through unquote and parse_port. read_system_proxy runs gsettings under kSystemProxyLimit and
 * decodes its output lossily before parsing it.
 */
#include "platform/system_proxy.hpp"

#include <charconv>
#include <map>

#include "zorvik/process.hpp"
#include "zorvik/text.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace platform {
namespace {

// A GVariant text value as gsettings prints it: 'text' or "text" with backslash escapes.
std::string unquote(std::string_view v) {
  // A value without matching quotes at both ends comes back unchanged, such as a port printed as
  // 8080.
  if (v.size() < 2 || (v.front() != '\'' && v.front() != '"') || v.back() != v.front()) return std::string(v);
  v = v.substr(1, v.size() - 2);
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash drops out and the character after it is kept as is, so 'a\'b' becomes a'b; a
    // lone backslash at the end stays.
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

std::optional<unsigned> parse_port(std::string_view v) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
  // The whole text must be digits, so "80x", an empty port or 70000 gives nothing.
  if (ec != std::errc() || end != v.data() + v.size() || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

EffectiveProxy parse_gnome_proxy(std::string_view listing) {
  // "schema key value" per line, e.g. "org.gnome.system.proxy.http host '127.0.0.1'".
  std::map<std::string, std::string, std::less<>> values;
  for (std::string_view line : split_lines(listing)) {
    size_t a = line.find(' ');
    if (a == std::string_view::npos) continue;
    size_t b = line.find(' ', a + 1);
    if (b == std::string_view::npos) continue;
    std::string key(line.substr(0, a));
    key += '.';
    key += line.substr(a + 1, b - a - 1);
    // emplace keeps the first value when a key repeats.
    values.emplace(std::move(key), std::string(trim_space(line.substr(b + 1))));
  }
  auto get = [&](const std::string& key) -> std::optional<std::string> {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return unquote(it->second);
  };
  auto entry = [&](const char* scheme, const char* kind) -> std::optional<std::string> {
    const std::string base = std::string("org.gnome.system.proxy.") + kind;
    auto host = get(base + ".host");
    auto port = get(base + ".port");
    if (!host || host->empty() || !port) return std::nullopt;
    auto n = parse_port(*port);
    if (!n) return std::nullopt;
    return std::string(scheme) + "://" + *host + ":" + std::to_string(*n);
  };

  EffectiveProxy out;
  // A missing mode compares unequal to "manual" as well, so it also yields the direct proxy.
  if (get("org.gnome.system.proxy.mode") != "manual") return out;
  out.http = entry("http", "http");
  out.https = entry("http", "https");
  if (!out.https) out.https = out.http;
  out.all = entry("socks5", "socks");
  if (out.any()) out.source = ProxySource::system_proxy;
  return out;
}

}  // namespace platform

boost::asio::awaitable<EffectiveProxy> read_system_proxy() {
  ProcessSpec spec;
  spec.program = "gsettings";
  spec.args = {"list-recursively", "org.gnome.system.proxy"};
  auto run = co_await run_process(std::move(spec), platform::kSystemProxyLimit);
  if (!run || !run->success()) co_return EffectiveProxy{};
  co_return platform::parse_gnome_proxy(utf8_lossy(run->out));
}

}  // namespace zorvik
