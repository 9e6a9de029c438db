#pragma once
// Runtime: the asynchronous run time (one io_context run by a pool of threads) and the
// blocking pool for file work and blocking probes.
//
// Long-running work is a coroutine spawned with spawn(); it is the one place where a task
// that ends with an exception is reported (a line on standard error naming the task).
// run_blocking() moves a blocking call to the blocking pool and resumes the caller on its
// own executor. stop() ends both pools and joins their threads; the destructor calls it, and
// the io_context, as it goes, waits for calls on other pools to hand back their results.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorvik {

class Runtime {
 public:
  // threads: workers of the run time (0: one per core, at least 2); blocking: threads of the
  // blocking pool.
  explicit Runtime(size_t threads = 0, size_t blocking = 8);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::io_context& io() { return io_; }
  boost::asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a task; an exception that ends it is printed as "task {name} failed: {what}".
  void spawn(boost::asio::awaitable<void> task, std::string name);

  void stop();

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

// Prints the exception that ended the task `name`, if one did, as "task {name} failed: {what}".
// For tasks that run on a strand they were given rather than through spawn_logged.
void report_task_end(std::string_view name, std::exception_ptr e);

// Spawns a task on any executor with the same error reporting as Runtime::spawn.
//
// Every task runs on a strand of its own: the branches of a `||` or `&&` wait inside one
// task then never run at the same time on two workers, so a branch that completes and
// cancels the others never races them (Asio's wait-for-one group is not safe against that).
void spawn_logged(boost::asio::any_io_executor ex, boost::asio::awaitable<void> task, std::string name);

// The run_blocking calls of one io_context that have not yet handed their result back to
// it. The io_context, as it goes, waits until there are none: the pool of a call may be
// someone else's (the engine's save thread) and outlive it, and the result is posted to it.
class PendingCalls : public boost::asio::execution_context::service {
 public:
  using key_type = PendingCalls;
  static inline boost::asio::execution_context::id id;
  explicit PendingCalls(boost::asio::execution_context& ctx) : service(ctx) {}

  // One call, from before its job is queued until the job, run or dropped by its pool, is
  // gone. It also counts as work of the io_context, so that one run until its work is done
  // (block_on_stop_all's) does not end while the call is under way.
  class Ticket {
   public:
    explicit Ticket(const boost::asio::any_io_executor& ex)
        : calls_(&boost::asio::use_service<PendingCalls>(boost::asio::query(ex, boost::asio::execution::context))),
          work_(boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked)) {
      calls_->add(1);
    }
    Ticket(Ticket&& other) noexcept
        : calls_(std::exchange(other.calls_, nullptr)), work_(std::move(other.work_)) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Ticket& operator=(Ticket&&) = delete;
    // The work ends first; the io_context, which may end its run then, still waits for the count.
    ~Ticket() {
      work_ = boost::asio::any_io_executor();
      if (calls_) calls_->add(-1);
    }

   private:
    PendingCalls* calls_;
    boost::asio::any_io_executor work_;
  };

 private:
  void wait_none() {
    std::unique_lock lock(mutex_);
    none_.wait(lock, [this] { return count_ == 0; });
  }
  void add(int n) {
    std::lock_guard lock(mutex_);
    count_ += n;
    if (count_ == 0) none_.notify_all();
  }
  void shutdown() override { wait_none(); }

  std::mutex mutex_;
  std::condition_variable none_;
  long count_ = 0;  // under mutex_
};

// Runs f() on `pool` and resumes the calling coroutine on its own executor with the result
// (or the exception f threw).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(boost::asio::thread_pool& pool, F f) {
  using R = std::invoke_result_t<F>;
  using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
  std::optional<Stored> out;
  std::exception_ptr err;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&](auto handler) {
        PendingCalls::Ticket ticket(boost::asio::get_associated_executor(handler));
        boost::asio::post(pool, [&, handler = std::move(handler), ticket = std::move(ticket)]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              f();
              out.emplace(true);
            } else {
              out.emplace(f());
            }
          } catch (...) {
            err = std::current_exception();
          }
          auto ex = boost::asio::get_associated_executor(handler);
          boost::asio::post(ex, std::move(handler));
        });
      },
      boost::asio::use_awaitable);
  if (err) std::rethrow_exception(err);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out);
}

// Awaits `op` on a strand of its own. Asio's awaitable operators (`a || b`, `a && b`) start
// their operands on the caller's executor; on the run time's pool of threads the operand that
// finishes first would cancel the others from its thread while one of them may be finishing
// on another, and Asio's cancellation slots are not safe for that. On a strand both the
// operands' completions and the cancellation run one at a time. Wrap every such expression:
// `co_await on_own_strand(a || b)`.
template <class T>
boost::asio::awaitable<T> on_own_strand(boost::asio::awaitable<T> op) {
  auto ex = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::co_spawn(boost::asio::make_strand(ex), std::move(op), boost::asio::use_awaitable);
}

}  // namespace zorvik
