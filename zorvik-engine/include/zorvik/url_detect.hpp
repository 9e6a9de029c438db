#pragma once
// Learning a service's access URL: from the local web addresses its output names
// (detect_url) and from the TCP ports its process group listens on (probe_ports).
//
// A learned URL always names the host "localhost" and replaces the project's url only when
// the user has not set one by hand (url absent or url_auto) and the project has a web page
// (no_ui false). Every change goes out as a ConfigEvent. Lines of an earlier run (another
// pid than the handle's group) change nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvik/service_handle.hpp"

namespace zorvik {

// The first local address that `text` names, as "http[s]://localhost[:port]"; nothing when
// the line names none or holds a word of debugging tools ("inspect", "debugger", "devtools",
// "docs", "hmr"). A port part must be empty or all digits; trailing sentence punctuation is
// not part of the address.
std::optional<std::string> find_local_url(std::string_view text);

// Applies find_local_url to one output line of the run led by `pid`.
void detect_url(ServiceHandle& handle, uint32_t pid, std::string_view text);

// Once per run, 3 s after the spawn: the smallest port the group listens on becomes the url
// "http://localhost:{port}" unless the output has already named an address.
boost::asio::awaitable<void> probe_ports(std::shared_ptr<ServiceHandle> handle, uint32_t pid);

// The ports of lsof's field output (-F n): lines beginning "n", the number after the last ':'.
std::vector<uint16_t> parse_lsof_ports(std::string_view text);

// "/usr/sbin/lsof" when it exists, else "lsof" (found on PATH).
std::string lsof_program();

// Runs lsof for the TCP ports that process group `pgid` listens on; nothing when lsof is
// missing, fails, finds none or overruns its 10 s bound. Blocking-free coroutine.
boost::asio::awaitable<std::optional<std::vector<uint16_t>>> listening_ports(uint32_t pgid);

}  // namespace zorvik
