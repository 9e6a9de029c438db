/*
 * Sets the main window's translucent background from the system's reduce-transparency setting at
 * start-up, then follows later changes of that setting by polling on the run time. The coroutines
 * hand window work to the main thread through Shell::post, and each change is also emitted to the
 * pages. Two one-shot coroutines redraw the window after fixed delays.
 */
#include "window_appearance.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>

#include "platform/appearance.hpp"

namespace zorvik_app {
namespace asio = boost::asio;

namespace {
// A fresh timer on the calling coroutine's own executor, so waiting suspends only this coroutine.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}
}  // namespace

void apply_vibrancy(Shell& shell, const std::string& label, bool on) {
  auto applied = shell.set_translucent(label, on);
  // Only a failed insert is reported; a failed removal (on false) passes silently.
  if (on && !applied) {
    std::fprintf(stderr, "vibrancy apply failed (falling back to solid color): %s\n", applied.error().detail.c_str());
  }
}

asio::awaitable<void> reduce_transparency_watcher(Shell& shell, std::string label, bool initial,
                                                  std::function<bool()> read_setting,
                                                  std::chrono::milliseconds interval) {
  bool last = initial;
  for (;;) {
    co_await sleep_for(interval);
    bool reduce = read_setting();
    // Work happens only when the value differs from the last one acted on, so an unchanged setting
    // costs one read per interval.
    if (reduce == last) continue;
    last = reduce;
    // The label is captured by value, and reduce true turns translucency off.
    shell.post([&shell, label, reduce] { apply_vibrancy(shell, label, !reduce); });
    shell.emit("reduce-transparency", reduce ? "true" : "false");
  }
}

asio::awaitable<void> redraw_after_delay(Shell& shell, std::string label, std::chrono::milliseconds delay) {
  co_await sleep_for(delay);
  shell.post([&shell, label] { shell.redraw(label); });
}

void start_window_appearance(App& app) {
  if (!app.shell.has_window(kMainWindow)) return;
  bool reduce = platform::reduce_transparency_setting();
  apply_vibrancy(app.shell, kMainWindow, !reduce);
  app.runtime.spawn(reduce_transparency_watcher(app.shell, kMainWindow, reduce, platform::reduce_transparency_setting),
                    "reduce-transparency watcher");
}

void schedule_redraws(App& app) {
  if (!app.shell.has_window(kMainWindow)) return;
  app.runtime.spawn(redraw_after_delay(app.shell, kMainWindow, std::chrono::milliseconds(600)), "redraw");
  app.runtime.spawn(redraw_after_delay(app.shell, kMainWindow, std::chrono::milliseconds(2000)), "redraw");
}

}  // namespace zorvik_app
