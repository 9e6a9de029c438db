/*
 * Runs one io_context on a pool of threads, next to a separate blocking pool, and starts each
 * coroutine on its own strand, writing any exception it ends with to stderr.
 */
#include "zorvik/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

namespace zorvik {

// The blocking pool has at least one thread; a thread count of 0 means the hardware concurrency,
// with a floor of 2.
Runtime::Runtime(size_t threads, size_t blocking) : blocking_(std::max<size_t>(blocking, 1)) {
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  // The work guard keeps io_.run() from returning while no task is queued, so it is set before the
  // threads start.
  work_.emplace(io_.get_executor());
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(boost::asio::awaitable<void> task, std::string name) {
  spawn_logged(executor(), std::move(task), std::move(name));
}

void Runtime::stop() {
  // Safe to call twice: the destructor calls it again after an explicit stop.
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  blocking_.stop();
  blocking_.join();
}

void report_task_end(std::string_view name, std::exception_ptr e) {
  if (!e) return;
  const std::string label(name);
  try {
    // The exception is rethrown only to reach its what() text.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "task %s failed: %s\n", label.c_str(), ex.what());
  } catch (...) {
    std::fprintf(stderr, "task %s failed\n", label.c_str());
  }
}

void spawn_logged(boost::asio::any_io_executor ex, boost::asio::awaitable<void> task, std::string name) {
  // Each task gets its own strand, so its handlers never run concurrently with each other.
  boost::asio::co_spawn(boost::asio::make_strand(ex), std::move(task),
                        [name = std::move(name)](std::exception_ptr e) { report_task_end(name, e); });
}

}  // namespace zorvik
