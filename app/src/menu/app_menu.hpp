#pragma once
// The application menu bar: four menus (the application menu "Zorvik", Edit, View, Window)
// in Chinese or English. Four entries are the program's own; choosing one only sends the
// page event "menu-action" with the entry's id, and the main window's page acts on it.
// Everything else is a predefined item that the window shell carries out itself (the menu
// bar's Quit ends the program without the exit road: no service is stopped).

#include <string>
#include <string_view>

#include "app.hpp"
#include "menu/menu_model.hpp"
#include "zorvik/result.hpp"

namespace zorvik_app {

// The ids of the four own entries, the same in both languages.
inline constexpr const char* kMenuOpenSettings = "open-settings";
inline constexpr const char* kMenuToggleSidebar = "toggle-sidebar";
inline constexpr const char* kMenuViewGallery = "view-gallery";
inline constexpr const char* kMenuViewList = "view-list";

// The menu bar for `locale`: Chinese texts for "zh", English for any other locale.
// `version` is the dotted application version shown by the about item.
MenuBar app_menu_model(std::string_view locale, std::string version);

// "0.9.5" from the configuration's version.
std::string version_text(const SemVer& v);

// Builds the menu bar for `locale` and installs it for the whole application, replacing the
// one before. Main thread. On failure the menu bar installed before stays.
zorvik::Result<void> build_app_menu(App& app, std::string_view locale);

// Start-up: builds the menu bar for `locale` (a failure prints "menu bar build failed: {}"
// and leaves the menu bar installed before), then registers on_menu_event either way.
void setup_app_menu(App& app, std::string_view locale);

// After a change of language (AppState already holds the new locale): rebuilds the tray
// menu and, only when that succeeded, the menu bar in `locale`. The first failure is
// returned; a failed tray rebuild leaves the menu bar in the old language. Main thread.
zorvik::Result<void> rebuild_menus_for_locale(App& app, std::string_view locale);

// Start-up, once the tray and the menu bar exist: from now on set_locale rebuilds both
// (AppState::rebuild_menus). Nothing before AppState is registered.
void enable_menu_rebuilds(App& app);

// The menu handler: the four own ids become "menu-action" events to every page; every other
// id (the tray's among them) is ignored. Main thread.
void on_menu_event(App& app, const std::string& id);

// An accelerator as the menus write it ("CmdOrCtrl+,", "Ctrl+Cmd+S", "CmdOrCtrl+1") in GTK's
// syntax ("<Primary>comma", "<Control><Super>s", "<Primary>1"). CmdOrCtrl is the primary
// modifier (Control here), Cmd the Super key. Empty for an empty or unreadable accelerator.
std::string gtk_accelerator(std::string_view accelerator);

}  // namespace zorvik_app
