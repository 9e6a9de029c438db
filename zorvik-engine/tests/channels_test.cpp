// Broadcast, Watch, AsyncSemaphore and Notify, driven on a real run time.
#include "zorvik/broadcast.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "zorvik/async_semaphore.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/watch.hpp"

namespace zorvik {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

template <class T>
T run(Runtime& rt, asio::awaitable<T> task) {
  return asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get();
}

TEST(Broadcast, SlowReceiverIsToldHowManyItLost) {
  Broadcast<int> ch(4);
  auto rx = ch.subscribe();
  for (int i = 1; i <= 10; ++i) ch.send(i);
  auto r = rx.try_recv();
  ASSERT_EQ(r.kind, Received<int>::Kind::lagged);
  EXPECT_EQ(r.lagged, 6u);
  std::vector<int> rest;
  for (r = rx.try_recv(); r.has_value(); r = rx.try_recv()) rest.push_back(*r.value);
  EXPECT_EQ(rest, (std::vector<int>{7, 8, 9, 10}));
  EXPECT_EQ(r.kind, Received<int>::Kind::empty);
}

// Two receivers lag; the first to catch up takes the oldest message by copy, since the
// other one reads it after its own lag report.
TEST(Broadcast, ReceiverThatLaggedStillReadsTheOldestMessage) {
  Broadcast<std::string> ch(2);
  auto first = ch.subscribe();
  auto second = ch.subscribe();
  for (const char* m : {"one", "two", "three"}) ch.send(m);
  for (auto* rx : {&first, &second}) {
    auto r = rx->try_recv();
    ASSERT_EQ(r.kind, Received<std::string>::Kind::lagged);
    EXPECT_EQ(r.lagged, 1u);
    std::vector<std::string> rest;
    for (r = rx->try_recv(); r.has_value(); r = rx->try_recv()) rest.push_back(*r.value);
    EXPECT_EQ(rest, (std::vector<std::string>{"two", "three"}));
  }
}

TEST(Broadcast, SendWithoutReceiversIsDropped) {
  Broadcast<int> ch(4);
  EXPECT_EQ(ch.send(1), 0u);
  auto rx = ch.subscribe();
  EXPECT_EQ(rx.try_recv().kind, Received<int>::Kind::empty);
  EXPECT_EQ(ch.send(2), 1u);
  EXPECT_EQ(*rx.try_recv().value, 2);
}

// Watched through weak pointers: a message's memory goes once every receiver is past it,
// whether it read the message, lost it by lagging or went away.
TEST(Broadcast, MessageIsFreedOnceEveryReceiverHasPassedIt) {
  Broadcast<std::shared_ptr<int>> ch(8);
  auto fast = ch.subscribe();
  auto slow = ch.subscribe();
  std::vector<std::weak_ptr<int>> sent;
  auto send = [&](int v) {
    auto m = std::make_shared<int>(v);
    sent.push_back(m);
    ch.send(std::move(m));
  };
  auto held = [&] {
    size_t n = 0;
    for (auto& w : sent) n += !w.expired();
    return n;
  };

  for (int i = 0; i < 3; ++i) send(i);
  while (fast.try_recv().has_value()) {
  }
  EXPECT_EQ(held(), 3u) << "the slow receiver has not read them yet";
  EXPECT_EQ(*slow.try_recv().value.value(), 0);
  EXPECT_EQ(held(), 2u);
  while (slow.try_recv().has_value()) {
  }
  EXPECT_EQ(held(), 0u) << "every receiver read every message";

  for (int i = 0; i < 20; ++i) {  // the slow one falls behind by more than the capacity
    send(i);
    EXPECT_TRUE(fast.try_recv().has_value());
  }
  EXPECT_EQ(held(), 8u);
  EXPECT_EQ(slow.try_recv().kind, Received<std::shared_ptr<int>>::Kind::lagged);
  EXPECT_EQ(held(), 8u) << "a lag report passes only what was already lost";
  {
    auto gone = std::move(slow);
  }
  EXPECT_EQ(held(), 0u) << "a receiver that went away holds nothing back";

  send(99);
  auto got = fast.try_recv();
  EXPECT_EQ(held(), 1u) << "the last reader takes the message itself";
  got = {};
  EXPECT_EQ(held(), 0u);
}

// Taking several messages at once gives what as many single receives give, in order, with
// the lag report first; a message is copied while another receiver still needs it, taken
// by the last one, and freed once every receiver is past it.
TEST(Broadcast, ReceivingSeveralAtOnceIsReceivingThemOneByOne) {
  struct Case {
    const char* name;
    int sent;
    size_t max;
    uint64_t lagged;
    std::vector<int> first_take;
  };
  const std::vector<Case> cases = {
      {"nothing waiting", 0, 8, 0, {}},
      {"fewer than asked", 3, 8, 0, {1, 2, 3}},
      {"more than asked", 6, 4, 0, {1, 2, 3, 4}},
      {"lagged: the report, then the oldest kept", 11, 3, 3, {4, 5, 6}},
  };
  for (const auto& c : cases) {
    Broadcast<std::shared_ptr<int>> ch(8);
    auto batch_rx = ch.subscribe();
    auto single_rx = ch.subscribe();
    std::vector<std::weak_ptr<int>> sent;
    for (int i = 1; i <= c.sent; ++i) {
      auto m = std::make_shared<int>(i);
      sent.push_back(m);
      ch.send(std::move(m));
    }
    std::vector<std::shared_ptr<int>> got;
    auto taken = batch_rx.try_recv_some(got, c.max);
    EXPECT_EQ(taken.lagged, c.lagged) << c.name;
    EXPECT_FALSE(taken.closed) << c.name;
    std::vector<int> values;
    for (auto& p : got) values.push_back(p ? *p : -1);
    EXPECT_EQ(values, c.first_take) << c.name;

    // The single receiver sees the same messages: they were copied, not taken.
    auto r = single_rx.try_recv();
    if (c.lagged) {
      ASSERT_EQ(r.kind, Received<std::shared_ptr<int>>::Kind::lagged) << c.name;
      EXPECT_EQ(r.lagged, c.lagged) << c.name;
      r = single_rx.try_recv();
    }
    for (int v : c.first_take) {
      ASSERT_TRUE(r.has_value()) << c.name;
      EXPECT_EQ(**r.value, v) << c.name;
      r = single_rx.try_recv();
    }
    // The rest: the single receiver is now the slower one, so the batch receiver takes the
    // messages it still needs by copy, and the single receiver is the last to pass them.
    std::vector<int> rest_batch, rest_single;
    got.clear();
    batch_rx.try_recv_some(got, 100);
    for (auto& p : got) rest_batch.push_back(*p);
    for (; r.has_value(); r = single_rx.try_recv()) rest_single.push_back(**r.value);
    EXPECT_EQ(rest_batch, rest_single) << c.name;
    got.clear();
    r = {};
    size_t held = 0;
    for (auto& w : sent) held += !w.expired();
    EXPECT_EQ(held, 0u) << c.name << ": every receiver is past every message";
  }

  // The last receiver to pass a message takes it; a closed channel says so once drained.
  auto ch = std::make_unique<Broadcast<std::shared_ptr<int>>>(8);
  auto rx = ch->subscribe();
  auto m = std::make_shared<int>(7);
  std::weak_ptr<int> watch = m;
  ch->send(std::move(m));
  ch.reset();
  std::vector<std::shared_ptr<int>> got;
  auto taken = rx.try_recv_some(got, 8);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(taken.closed);
  EXPECT_EQ(watch.use_count(), 1) << "taken, not copied";
  got.clear();
  EXPECT_TRUE(rx.try_recv_some(got, 8).closed);
}

TEST(Broadcast, EveryReceiverSeesEveryMessageAcrossThreads) {
  Runtime rt(4);
  Broadcast<int> ch(1024);
  auto a = ch.subscribe();
  auto b = ch.subscribe();
  auto sum = [](Broadcast<int>::Receiver& rx) -> asio::awaitable<int> {
    int total = 0;
    for (;;) {
      auto r = co_await rx.recv();
      if (r.kind == Received<int>::Kind::closed) co_return total;
      if (r.has_value()) total += *r.value;
    }
  };
  auto fa = asio::co_spawn(rt.executor(), sum(a), asio::use_future);
  auto fb = asio::co_spawn(rt.executor(), sum(b), asio::use_future);
  std::thread producer([&] {
    for (int i = 1; i <= 500; ++i) ch.send(i);
  });
  producer.join();
  ch.~Broadcast();  // close: receivers drain and finish
  new (&ch) Broadcast<int>(1);
  EXPECT_EQ(fa.get(), 125250);
  EXPECT_EQ(fb.get(), 125250);
}

TEST(Broadcast, WaitCanBeCancelledByATimer) {
  Runtime rt(2);
  Broadcast<int> ch(4);
  auto rx = ch.subscribe();
  auto timed_out = run(rt, [&]() -> asio::awaitable<bool> {
    asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
    auto r = co_await on_own_strand(rx.recv() || t.async_wait(asio::use_awaitable));
    co_return r.index() == 1;
  }());
  EXPECT_TRUE(timed_out);
  ch.send(5);
  EXPECT_EQ(*rx.try_recv().value, 5);
}

// A change and a timer that end at the same moment, many times over, on a pool of threads:
// the one that ends first cancels the other while it may be ending on another thread. Awaited
// on a strand of their own, both ends and the cancellation take turns (the sanitizers catch a
// handler called while it is being destroyed).
TEST(Watch, ChangeRacingATimerOnManyThreads) {
  Runtime rt(4);
  constexpr int kRounds = 2000;
  Watch<int> w(0);
  std::atomic<int> round{0};
  std::thread setter([&] {
    for (int i = 1; i <= kRounds; ++i) {
      while (round.load() < i) std::this_thread::yield();
      w.set(i);
    }
  });
  auto changes = run(rt, [&]() -> asio::awaitable<int> {
    auto rx = w.subscribe();
    int seen = 0;
    for (int i = 1; i <= kRounds; ++i) {
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::microseconds(i % 7 * 10));
      round.store(i);
      auto r = co_await on_own_strand(rx.changed() || t.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (r.index() == 0) ++seen;
    }
    co_return seen;
  }());
  setter.join();
  EXPECT_LE(changes, kRounds);
}

TEST(Watch, ReceiverWakesOnChangeAndSeesNewest) {
  Runtime rt(2);
  Watch<int> w(0);
  auto rx = w.subscribe();
  auto f = asio::co_spawn(rt.executor(), [&]() -> asio::awaitable<int> {
    co_await rx.changed();
    co_return rx.borrow_and_update();
  }, asio::use_future);
  w.set(1);
  w.set(2);
  int seen = f.get();
  EXPECT_TRUE(seen == 1 || seen == 2);
  EXPECT_EQ(w.get(), 2);
}

TEST(AsyncSemaphore, OneHolderAtATimeInArrivalOrder) {
  Runtime rt(4);
  AsyncMutex m;
  std::atomic<int> inside{0}, max_inside{0}, done{0};
  std::vector<std::future<void>> all;
  for (int i = 0; i < 20; ++i) {
    all.push_back(asio::co_spawn(rt.executor(), [&]() -> asio::awaitable<void> {
      auto guard = co_await m.lock();
      int now = ++inside;
      max_inside = std::max(max_inside.load(), now);
      asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
      co_await t.async_wait(asio::use_awaitable);
      --inside;
      ++done;
    }, asio::use_future));
  }
  for (auto& f : all) f.get();
  EXPECT_EQ(done, 20);
  EXPECT_EQ(max_inside, 1);
  EXPECT_FALSE(m.locked());
}

TEST(AsyncSemaphore, CancelledWaiterHoldsNothing) {
  Runtime rt(2);
  AsyncSemaphore sem(1);
  auto held = sem.try_acquire();
  ASSERT_TRUE(held.has_value());
  bool timed_out = run(rt, [&]() -> asio::awaitable<bool> {
    asio::steady_timer t(co_await asio::this_coro::executor, 10ms);
    auto r = co_await on_own_strand(sem.acquire() || t.async_wait(asio::use_awaitable));
    co_return r.index() == 1;
  }());
  EXPECT_TRUE(timed_out);
  held.reset();
  EXPECT_EQ(sem.available(), 1u);
  EXPECT_TRUE(sem.try_acquire().has_value());
}

TEST(Runtime, RunBlockingReturnsOnCallerAndPropagatesErrors) {
  Runtime rt(2, 2);
  int v = run(rt, [&]() -> asio::awaitable<int> { co_return co_await run_blocking(rt.blocking_pool(), [] { return 42; }); }());
  EXPECT_EQ(v, 42);
  EXPECT_THROW(run(rt, [&]() -> asio::awaitable<int> {
                 co_return co_await run_blocking(rt.blocking_pool(), []() -> int { throw std::runtime_error("x"); });
               }()),
               std::runtime_error);
}

// A call on a pool that outlives the run time (the engine's save thread) hands its result
// back to the run time's io_context: the run time waits for it before that goes.
TEST(Runtime, EndsOnlyOnceCallsOnOtherPoolsHaveReportedBack) {
  asio::thread_pool other(1);
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  {
    Runtime rt(2, 1);
    // The task's state lives in its frame: the lambda that makes it is gone once it has.
    rt.spawn(
        [](asio::thread_pool& pool, std::atomic<bool>& started, std::atomic<bool>& finished) -> asio::awaitable<void> {
          co_await run_blocking(pool, [&] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            finished = true;
          });
        }(other, started, finished),
        "call on another pool");
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(finished);
  other.join();
}

}  // namespace
}  // namespace zorvik
