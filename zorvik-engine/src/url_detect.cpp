/*
 * Learns the local web address of a running service in two ways. detect_url checks each output
 * line with find_local_url, and probe_ports waits three seconds and then asks lsof which TCP ports
 * the service's process group is listening on. Both change the config through update_config_if
 * only while the handle's group still equals the given pid, and only over a URL that is empty or
 * was set automatically (url_auto). After a change they publish a ConfigEvent through
 * send_unless_removed. detect_url sets url_learned, which makes probe_ports give way to an address
 * printed by the service itself.
 */
#include "zorvik/url_detect.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zorvik/process.hpp"
#include "zorvik/supervisor.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr std::array<std::string_view, 5> kDisqualifying = {"inspect", "debugger", "devtools", "docs", "hmr"};
constexpr std::array<std::string_view, 4> kLocalHosts = {"localhost", "127.0.0.1", "0.0.0.0", "::1"};
// Characters that end the host-and-port part; '/' is among them, so any path after the port is
// dropped.
constexpr std::string_view kAuthorityEnd = "\t \"'(),/<>`";
constexpr std::string_view kSentencePunctuation = ".,;!?";

// Only ASCII letters change, so the lowered copy keeps the same byte offsets as the original text.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Returns true for an empty view.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> find_local_url(std::string_view text) {
  const std::string lower = ascii_lower(text);
  for (auto word : kDisqualifying)
    if (lower.find(word) != std::string::npos) return std::nullopt;

  // Tries every occurrence of "http", stepping one byte past each failed match.
  for (size_t at = lower.find("http"); at != std::string::npos; at = lower.find("http", at + 1)) {
    std::string_view scheme;
    if (lower.compare(at, 8, "https://") == 0) scheme = "https://";
    else if (lower.compare(at, 7, "http://") == 0) scheme = "http://";
    else continue;
    size_t begin = at + scheme.size();
    size_t end = lower.find_first_of(kAuthorityEnd, begin);
    // Slices the original text at offsets found in the lowered copy; they match because lowering
    // keeps every byte in place.
    std::string_view authority = std::string_view(text).substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    while (!authority.empty() && kSentencePunctuation.find(authority.back()) != std::string_view::npos)
      authority.remove_suffix(1);
    if (authority.empty()) continue;

    std::string_view host;
    std::optional<std::string_view> port;
    // A bracketed IPv6 host such as "[::1]:8080" gives host "::1" and port "8080". A port is read
    // only when ':' follows ']' directly.
    if (authority.front() == '[') {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) continue;
      host = authority.substr(1, close - 1);
      if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
    } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    } else {
      host = authority;
    }
    const std::string h = ascii_lower(host);
    // Only exact matches of the lowered host against the four local names are accepted.
    if (std::find(kLocalHosts.begin(), kLocalHosts.end(), h) == kLocalHosts.end()) continue;
    // A port part that is not a number could smuggle in another host ("localhost:@evil").
    if (port && !all_digits(*port)) continue;
    std::string url(scheme);
    url += "localhost";
    if (port) {
      url += ':';
      url += *port;
    }
    // The first qualifying URL in the line wins.
    return url;
  }
  return std::nullopt;
}

void detect_url(ServiceHandle& handle, uint32_t pid, std::string_view text) {
  auto candidate = find_local_url(text);
  if (!candidate) return;
  std::optional<std::string> id;
  handle.update_config_if([&](ProjectConfig& config) {
    auto pgid = handle.pgid();
    // Ignores lines from a process that no longer owns the handle's group, and lines from projects
    // marked no_ui.
    if (!pgid || *pgid != pid || config.no_ui) return false;
    // Marked even when the URL below is left unchanged, so the lsof probe no longer replaces it.
    handle.url_learned = true;
    // A URL the user set (url_auto false) is never overwritten, and an unchanged URL sends no
    // event.
    if (config.url && (*config.url == *candidate || !config.url_auto)) return false;
    config.url = *candidate;
    config.url_auto = true;
    // id is set only when the config changed, and that is what gates the event below.
    id = config.id;
    return true;
  });
  if (id) handle.send_unless_removed([&](const std::string& project_id) {
    handle.links().config_events->send(ConfigEvent{project_id, *candidate});
  });
}

std::vector<uint16_t> parse_lsof_ports(std::string_view text) {
  std::vector<uint16_t> ports;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() != 'n') continue;
    size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) continue;
    std::string_view num = line.substr(colon + 1);
    if (!num.empty() && num.front() == '+') num.remove_prefix(1);
    // At most five digits, so stoul cannot overflow; values above 65535, such as 99999, are then
    // dropped.
    if (num.empty() || num.size() > 5 || !all_digits(num)) continue;
    unsigned long v = std::stoul(std::string(num));
    if (v <= 65535) ports.push_back(static_cast<uint16_t>(v));
  }
  return ports;
}

std::string lsof_program() {
  std::error_code ec;
  // Prefers /usr/sbin/lsof and otherwise falls back to the bare name; the error_code overload
  // keeps exists from throwing.
  return std::filesystem::exists("/usr/sbin/lsof", ec) ? "/usr/sbin/lsof" : "lsof";
}

asio::awaitable<std::optional<std::vector<uint16_t>>> listening_ports(uint32_t pgid) {
  // -a joins the conditions, so only TCP sockets that are listening and belong to process group
  // pgid are listed. -nP skips name and port lookups, and "-F n" prints name fields only.
  ProcessSpec spec{lsof_program(), {"-a", "-nP", "-g" + std::to_string(pgid), "-iTCP", "-sTCP:LISTEN", "-F", "n"}};
  // The lsof run is limited to 10 seconds.
  auto out = co_await run_process(std::move(spec), 10s);
  // lsof exits 1 when it finds nothing; a failure or an overrun gives nothing too.
  if (!out || !out->success()) co_return std::nullopt;
  co_return parse_lsof_ports(utf8_lossy(out->out));
}

asio::awaitable<void> probe_ports(std::shared_ptr<ServiceHandle> handle, uint32_t pid) {
  // Waits three seconds so the service has time to bind its ports.
  asio::steady_timer wait(co_await asio::this_coro::executor, 3s);
  co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
  ProjectConfig config = handle->config();
  // Checked on a copy first so that lsof is not run when no URL may be set; the same conditions
  // are checked again under the update.
  if (config.no_ui || (config.url && !config.url_auto)) co_return;
  // The service must still be running in the same process group that this probe was started for.
  if (handle->current_status().status != ServiceState::running || handle->pgid() != pid) co_return;
  auto ports = co_await listening_ports(pid);
  if (!ports || ports->empty()) co_return;
  const std::string candidate = "http://localhost:" + std::to_string(*std::min_element(ports->begin(), ports->end()));
  bool changed = handle->update_config_if([&](ProjectConfig& c) {
    auto pgid = handle->pgid();
    // Repeats the group and user-URL checks at the moment of writing, and gives way to any URL
    // already learned from the output.
    if (!pgid || *pgid != pid || handle->url_learned || c.url == candidate || (c.url && !c.url_auto)) return false;
    c.url = candidate;
    c.url_auto = true;
    return true;
  });
  if (changed) handle->send_unless_removed([&](const std::string& project_id) {
    handle->links().config_events->send(ConfigEvent{project_id, candidate});
  });
}

}  // namespace zorvik
