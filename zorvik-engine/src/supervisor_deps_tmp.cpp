// TEMPORARY stand-ins, replaced at merge.
#include <cstdlib>

#include <boost/asio/use_awaitable.hpp>

#include "zorvik/engine.hpp"
#include "zorvik/supervisor_deps.hpp"

namespace zorvik {
namespace asio = boost::asio;
std::string login_shell() {
  const char* s = std::getenv("SHELL");
  return s ? s : "/bin/zsh";
}
asio::awaitable<std::string> login_shell_env() {
  const char* p = std::getenv("PATH");
  co_return p ? p : "/usr/bin:/bin";
}
NetworkConfigTmp current_network_config() { return {}; }
asio::awaitable<std::vector<std::pair<std::string, std::string>>> proxy_env() { co_return std::vector<std::pair<std::string, std::string>>{}; }
}  // namespace zorvik
