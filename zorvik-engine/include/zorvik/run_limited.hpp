#pragma once
// run_limited: the program's one bounded runner (tool scan probes, registry lookups, update
// checks). Runs count tasks (make(0) ... make(count - 1)), at most `in_flight` at a time,
// started in index order, and gives each task's result at its index. A task that throws
// leaves its slot empty; the others go on. Waits for all before it returns; a cancelled
// caller returns at once with no results while the started tasks run to their end.
//
// The tasks share one state with the caller (results, the next index, the callable) that
// the last of them frees, so `make` must not refer to the caller's locals: capture what it
// needs by value.
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "zorvik/notify.hpp"
#include "zorvik/runtime.hpp"

namespace zorvik {

template <class R, class MakeTask>
struct LimitedRun {
  LimitedRun(boost::asio::any_io_executor ex, size_t count, MakeTask m)
      : results(count), make(std::move(m)), done(std::move(ex)) {}
  std::vector<std::optional<R>> results;  // slot i written only by the worker that took i
  std::atomic<size_t> next{0};
  std::atomic<size_t> live{0};  // workers still running
  MakeTask make;
  Notify done;
};

// Each worker takes the next index as soon as its previous task ends, so a slot frees up
// exactly when one task finishes.
template <class R, class MakeTask>
boost::asio::awaitable<void> limited_worker(std::shared_ptr<LimitedRun<R, MakeTask>> run) {
  for (size_t i; (i = run->next.fetch_add(1)) < run->results.size();) {
    try {
      run->results[i] = co_await run->make(i);
    } catch (...) {
      // This task's slot stays empty; the others go on.
    }
  }
  if (run->live.fetch_sub(1) == 1) run->done.notify();
}

template <class R, class MakeTask>
boost::asio::awaitable<std::vector<std::optional<R>>> run_limited(size_t count, size_t in_flight, MakeTask make) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto run = std::make_shared<LimitedRun<R, MakeTask>>(ex, count, std::move(make));
  const size_t workers = std::min(in_flight, count);
  run->live.store(workers);
  for (size_t w = 0; w < workers; ++w) spawn_logged(ex, limited_worker<R, MakeTask>(run), "bounded task");
  while (run->live.load() > 0)
    if (!co_await run->done.wait()) co_return std::vector<std::optional<R>>{};  // cancelled: the workers keep the state
  co_return std::move(run->results);
}

}  // namespace zorvik
