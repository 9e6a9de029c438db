#pragma once
// The main window's appearance: a translucent background unless the system asks to reduce
// transparency, a watcher that follows that setting and tells the pages ("reduce-transparency"
// with true or false), and two delayed redraws after start-up.
//
// apply_vibrancy runs on the main thread; the watcher and the redraws are tasks of the run
// time that hand their window work to the main thread through Shell::post.

#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app.hpp"

namespace zorvik_app {

inline constexpr const char* kMainWindow = "main";
inline constexpr std::chrono::milliseconds kTransparencyPoll{2000};

// Inserts (on) or removes (off) the translucent background. A failure to insert prints
// "vibrancy apply failed (falling back to solid color): {reason}" and leaves the window solid.
void apply_vibrancy(Shell& shell, const std::string& label, bool on);

// Polls `read_setting` every `interval` (a fresh sleep each pass). When the value differs
// from the last one acted on, the background follows on the main thread and the pages get
// "reduce-transparency" with the new value. Never ends.
boost::asio::awaitable<void> reduce_transparency_watcher(Shell& shell, std::string label, bool initial,
                                                         std::function<bool()> read_setting,
                                                         std::chrono::milliseconds interval = kTransparencyPoll);

// Sleeps `delay`, then asks the window to draw itself again.
boost::asio::awaitable<void> redraw_after_delay(Shell& shell, std::string label, std::chrono::milliseconds delay);

// Start-up: the main window's background by the system setting, and its watcher. Nothing
// without a main window.
void start_window_appearance(App& app);
// Start-up: the two redraws of the main window, 600 ms and 2 s later.
void schedule_redraws(App& app);

}  // namespace zorvik_app
