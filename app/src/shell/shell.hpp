#pragma once
// Shell: what the program asks of its window shell, without any toolkit type, so that the
// start-up steps and the invoke commands can be tested without a window.
//
// The GTK implementation (gtk_shell.hpp) owns the windows, the web views and the main loop.
// post() and emit() may be called from any thread; everything else runs on the main thread.
// No worker ever waits for the main thread: post() only queues.

#include <functional>
#include <string>
#include <string_view>

#include "menu/menu_model.hpp"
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

  // emit(event, payload_json(i)) for i = 0 .. count - 1, in order, each with the key key(i)
  // (the project of an output line). Any thread. A shell leaves out, without making their
  // payloads, the events whose key no page takes (a page narrows what it is handed) and those
  // it would drop at once (see PageQueue). False when it kept none of them for the pages.
  virtual bool emit_many(const std::string& event, size_t count, const std::function<std::string_view(size_t)>& key,
                         const std::function<std::string(size_t)>& payload_json) {
    (void)key;
    for (size_t i = 0; i < count; ++i) emit(event, payload_json(i));
    return count > 0;
  }

  // Output lines were lost before they reached the shell (its receiver of the output channel
  // fell behind): the pages that show output are told, as of lines the shell dropped itself,
  // and fetch what they miss. Any thread.
  virtual void lines_lost() {}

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

  // ---- Native menus and the system facilities of the tray. A shell without them (a test's
  // recording shell) keeps the defaults below: installs succeed and change nothing, the
  // facilities do nothing.

  // Adds an application-wide menu handler: every chosen entry of the menu bar and of the tray
  // menu reaches every handler with its id. Main thread; call before the menus are used.
  virtual void add_menu_handler(std::function<void(const std::string& id)> handler) { (void)handler; }

  // Installs `bar` as the menu bar of the whole application, replacing the one before; on
  // failure the old one stays. Main thread.
  virtual zorvik::Result<void> install_menu_bar(const MenuBar& bar) { (void)bar; return {}; }

  // Creates the tray icon `id`, without a menu. Main thread.
  virtual zorvik::Result<void> create_tray_icon(const std::string& id) { (void)id; return {}; }

  // Installs `menu` on the tray icon `id` and shows its title where the system shows one.
  // Success without a change when there is no such icon. Main thread.
  virtual zorvik::Result<void> install_tray_menu(const std::string& id, const TrayMenu& menu) {
    (void)id;
    (void)menu;
    return {};
  }

  // Replaces the clipboard's content with `text`. Main thread; failures are dropped.
  virtual void write_clipboard(const std::string& text) { (void)text; }
  // Opens `url` with the system's default handler, handed over as one argument. Main thread;
  // failures are dropped.
  virtual void open_url(const std::string& url) { (void)url; }
  // Shows the item `path` selected in the file manager, else opens its parent folder; never
  // opens the item itself. Main thread; failures are dropped.
  virtual void reveal_item(const std::string& path) { (void)path; }
};

}  // namespace zorvik_app
