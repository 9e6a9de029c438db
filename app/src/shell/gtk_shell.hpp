#pragma once
// GtkShell: the window shell on GTK 3 + WebKitGTK 4.1. Owns the GtkApplication (which is
// also the single-instance guard, over D-Bus), the windows "main" and "settings" with their
// web views, the "zorvik://localhost/" scheme that serves the embedded pages, the page bridge
// and the shell commands ("plugin:..."), each checked against the capability first.
//
// Every GTK call happens on the main thread; post() and emit() queue work for it from any
// thread. Windows never close: closing hides them.

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge/page_queue.hpp"
#include "commands/dispatcher.hpp"
#include "config/app_config.hpp"
#include "shell/gtk_menus.hpp"
#include "shell/shell.hpp"
#include "zorvik/result.hpp"

namespace zorvik_app {

class GtkShell final : public Shell {
 public:
  // Handles one invoke of the program's own commands; false for an unknown name.
  using InvokeHandler = std::function<bool(const std::string& window, const std::string& command,
                                           nlohmann::json args, Responder respond)>;
  using SetupHook = std::function<zorvik::Result<void>()>;

  GtkShell(const AppConfig& config, InvokeHandler invoke, std::function<void()> exit_road);
  ~GtkShell() override;

  // Sets what the web processes inherit from this one. Call first thing in main, before any
  // thread starts (it changes the environment).
  static void prepare_web_processes();

  // Runs the application: on the first activation creates the windows, then calls `setup`
  // (a failure is fatal: status 101); later activations (a second launch) bring "main"
  // forward. Returns the exit code once the main loop ends.
  int run(SetupHook setup);

  void post(std::function<void()> fn) override;
  void emit(const std::string& event, const std::string& payload_json) override;
  bool emit_many(const std::string& event, size_t count, const std::function<std::string_view(size_t)>& key,
                 const std::function<std::string(size_t)>& payload_json) override;
  void lines_lost() override;
  bool has_window(const std::string& label) override;
  bool show_window(const std::string& label, bool unminimize, bool focus) override;
  void request_exit(int code) override;
  void add_menu_handler(std::function<void(const std::string& id)> handler) override;
  zorvik::Result<void> install_menu_bar(const MenuBar& bar) override;
  zorvik::Result<void> create_tray_icon(const std::string& id) override;
  zorvik::Result<void> install_tray_menu(const std::string& id, const TrayMenu& menu) override;
  void write_clipboard(const std::string& text) override;
  void open_url(const std::string& url) override;
  void reveal_item(const std::string& path) override;
  zorvik::Result<void> set_translucent(const std::string& label, bool on) override;
  void redraw(const std::string& label) override;

  // Internal entry points of the GTK callbacks.
  void on_activate();
  void on_script_message(const std::string& label, WebKitWebView* view, const std::string& text);
  void serve_scheme_request(WebKitURISchemeRequest* request);
  void reply(WebKitWebView* view, const std::string& id, const InvokeReply& r);

 private:
  struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::set<std::string> listened;  // events the page has listeners for
    std::map<std::string, EventKeys> narrowed;  // event -> the only keys the page takes
    int scripts_running = 0;         // event scripts handed over and not yet finished
  };
  void create_windows();
  // Hands everything queued for the pages to every window as one script, once the pages
  // have finished the previous one (until then the queue waits, bounded). Main thread.
  void deliver_page_events();
  void schedule_page_events();
  // Tells the queue which keys of `event` the pages take: those of every window that listens
  // to it and has narrowed it, or all as soon as one listening window has not. Main thread.
  void update_narrowing(const std::string& event);
  static constexpr guint kFrameMs = 16;
  void handle_shell_command(const std::string& label, WebKitWebView* view, const std::string& id,
                            const std::string& command, const nlohmann::json& args);

  const AppConfig& config_;
  InvokeHandler invoke_;
  std::function<void()> exit_road_;
  SetupHook setup_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, Window> windows_;  // by label; main thread only
  std::unique_ptr<GtkMenus> menus_;        // from run() on; main thread only
  std::vector<std::function<void(const std::string&)>> menu_handlers_;  // main thread only
  PageQueue page_events_;
  bool activated_ = false;
  int exit_code_ = 0;
};

}  // namespace zorvik_app
