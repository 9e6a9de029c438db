#pragma once
// GtkMenus: the menu models (menu/menu_model.hpp) on GTK. The menu bar becomes the
// GtkApplication's menu model with application actions and accelerators; the tray becomes an
// AyatanaAppIndicator (a StatusNotifierItem whose menu is exported over D-Bus) with a GtkMenu.
//
// Owned by GtkShell; main thread only. A chosen own entry is handed to `dispatch` with its
// id; the predefined items act here: about dialog, quit (ends the main loop without the exit
// road), editing commands of the active window's web view, minimise, zoom, bring to front.

#include <functional>
#include <map>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "menu/menu_model.hpp"
#include "zorvik/result.hpp"

typedef struct _AppIndicator AppIndicator;

namespace zorvik_app {

class GtkMenus {
 public:
  using Dispatch = std::function<void(const std::string& id)>;
  using ViewOf = std::function<WebKitWebView*(GtkWindow*)>;

  GtkMenus(GtkApplication* app, Dispatch dispatch, ViewOf view_of);
  ~GtkMenus();
  GtkMenus(const GtkMenus&) = delete;
  GtkMenus& operator=(const GtkMenus&) = delete;

  zorvik::Result<void> install_menu_bar(const MenuBar& bar);
  zorvik::Result<void> create_tray_icon(const std::string& id);
  zorvik::Result<void> install_tray_menu(const std::string& id, const TrayMenu& menu);

  // Internal entry points of the GTK callbacks.
  void dispatch(const std::string& id) { dispatch_(id); }
  void predefined(PredefinedItem item);

 private:
  void add_actions();

  GtkApplication* app_;
  // The application's menu bar for its whole life, set before any window exists: a window
  // takes the application's menu bar model when it is first shown and keeps that model, so
  // a new menu bar replaces this model's content rather than the model.
  GMenu* bar_;
  Dispatch dispatch_;
  ViewOf view_of_;
  bool actions_added_ = false;
  std::string about_name_, about_version_;      // of the installed menu bar
  std::map<std::string, AppIndicator*> trays_;  // by id; owned
};

}  // namespace zorvik_app
