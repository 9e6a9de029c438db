#pragma once
// How long ago an accepted TCP connection was set up, as the kernel tells it. A connection
// can wait in the listener's queue for a while before it is taken: the time it waited there
// counts, as the client sees it. Any thread; does not block.

#include <chrono>
#include <optional>

namespace zorvik::api::platform {

// The age of the connection on socket `fd`, for a connection this side has not yet written
// to (the kernel counts from the last data sent, which until then is the set-up). nullopt
// when the system cannot tell.
std::optional<std::chrono::milliseconds> connection_age(int fd);

}  // namespace zorvik::api::platform
