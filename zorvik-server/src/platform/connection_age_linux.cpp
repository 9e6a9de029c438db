#include "platform/connection_age.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace zorvik::api::platform {

std::optional<std::chrono::milliseconds> connection_age(int fd) {
  tcp_info info{};
  socklen_t size = sizeof(info);
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  if (size < offsetof(tcp_info, tcpi_last_data_sent) + sizeof(info.tcpi_last_data_sent)) return std::nullopt;
  // A connection taken from the listener's queue starts with its "last sent" time at the
  // moment it was set up; nothing is sent to a waiting connection before it is judged.
  return std::chrono::milliseconds(info.tcpi_last_data_sent);
}

}  // namespace zorvik::api::platform
