#pragma once
// TEMPORARY: what supervision uses from shell/network; replaced at merge. Output and audit
// come from their own headers.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "zorvik/audit.hpp"
#include "zorvik/service_handle.hpp"
#include "zorvik/service_output.hpp"

namespace zorvik {
std::string login_shell();
boost::asio::awaitable<std::string> login_shell_env();
struct NetworkConfigTmp {
  bool pass_to_services = false;
};
NetworkConfigTmp current_network_config();
boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> proxy_env();
}  // namespace zorvik
