#pragma once
// What the registry lookups share: one JSON GET with the status rules of the registries,
// and a runner that works through a list with a bounded number of tasks at once.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "zorvik/registry/registry_settings.hpp"

namespace zorvik::registry_detail {

struct Fetched {
  enum class Kind { json, not_found, too_large, failed };
  Kind kind = Kind::failed;
  nlohmann::json doc;  // for json
};

// GET `url`: 2xx with a readable JSON body gives the document, a 2xx body over the cap
// too_large, 404 not_found, anything else failed.
boost::asio::awaitable<Fetched> fetch_json(RegistrySettings& settings, std::shared_ptr<const HttpClient> client,
                                           std::string url);

// Runs job(i) for every i below count, at most `limit` at a time, and returns when all have
// ended. A job that throws ends only itself.
template <class Job>
boost::asio::awaitable<void> run_bounded(size_t count, size_t limit, Job job) {
  if (count == 0) co_return;
  auto ex = co_await boost::asio::this_coro::executor;
  auto next = std::make_shared<std::atomic<size_t>>(0);
  auto worker = [next, count, &job]() -> boost::asio::awaitable<void> {
    for (size_t i; (i = next->fetch_add(1)) < count;) {
      try {
        co_await job(i);
      } catch (...) {
        // An item that ends abnormally is dropped; the others go on.
      }
    }
  };
  using Op = decltype(boost::asio::co_spawn(ex, worker, boost::asio::deferred));
  std::vector<Op> ops;
  for (size_t w = 0; w < std::min(count, limit); ++w) ops.push_back(boost::asio::co_spawn(ex, worker, boost::asio::deferred));
  auto group = boost::asio::experimental::make_parallel_group(std::move(ops));
  co_await group.async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
}

}  // namespace zorvik::registry_detail
