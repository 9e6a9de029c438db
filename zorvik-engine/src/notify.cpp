/*
 * Awaits the next channel signal, yielding false, not throwing, when the receive fails.
 */
#include "zorvik/notify.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorvik {

boost::asio::awaitable<bool> Notify::wait() {
  auto [ec] = co_await ch_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !ec;
}

}  // namespace zorvik
