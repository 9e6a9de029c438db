#pragma once
// Shell: what the program asks of its window shell, without any toolkit type, so that the
// start-up steps and the invoke commands can be tested without a window.
//
// The GTK implementation (gtk_shell.hpp) owns the windows, the web views and the main loop.
// post() and emit() may be called from any thread; everything else runs on the main thread.
// No worker ever waits for the main thread: post() only queues.

#include <functional>
#include <string>

#include "zorvik/result.hpp"

namespace zorvik_app {

class Shell {
 public:
  virtual ~Shell() = default;

  // Queues `fn` to run on the main thread. Any thread.
  virtual void post(std::function<void()> fn) = 0;

  // Sends the event `event` with `payload_json` (one JSON value) to the pages of every
  // window. Any thread; delivery happens on the main thread in the order of the calls.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;

  // Whether a window with this label exists. Main thread.
  virtual bool has_window(const std::string& label) = 0;

  // Un-minimises (when asked), shows and focuses (when asked) the window; false when it does
  // not exist. Main thread.
  virtual bool show_window(const std::string& label, bool unminimize, bool focus) = 0;

  // Makes the window's background translucent (the desktop shows through where the page
  // leaves it clear) or solid again. Turning it on fails, with the reason, when the window
  // does not exist or the screen cannot show translucency (no compositing); turning it off
  // never fails. Main thread.
  virtual zorvik::Result<void> set_translucent(const std::string& label, bool on) {
    (void)on;
    return zorvik::Error{"unsupported", "no window " + label, std::nullopt};
  }

  // Asks the window to draw itself again; nothing when it does not exist. Main thread.
  virtual void redraw(const std::string& label) { (void)label; }

  // An exit request: the exit road runs (stop every service), then the program ends with
  // `code`. Main thread.
  virtual void request_exit(int code) = 0;
};

}  // namespace zorvik_app
