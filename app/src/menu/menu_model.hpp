#pragma once
// The program's native menus as plain data: the menu bar and the tray menu are built whole
// by pure functions (app_menu.hpp, tray/tray_menu.hpp) and handed to the window shell, which
// turns them into toolkit menus on the main thread. Nothing here knows a toolkit type.
//
// A chosen entry reaches the program as its `id` through the shell's menu handlers
// (Shell::add_menu_handler); predefined items are carried out by the shell itself.

#include <string>
#include <vector>

namespace zorvik_app {

// Standard items whose shortcut and action the window shell supplies. Their labels come with
// the menu, in the menu's language: the toolkit here has no texts of its own for them.
enum class PredefinedItem {
  about,
  quit,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  minimize,
  zoom,
  bring_all_to_front,
};

struct MenuItem {
  enum class Kind { entry, separator, submenu, predefined };
  Kind kind = Kind::entry;
  std::string id;           // entry: handed to the menu handlers when chosen
  std::string text;         // the label shown; a predefined item without one takes the shell's
  bool enabled = true;      // entry and submenu
  std::string accelerator;  // entry: "CmdOrCtrl+,", "Ctrl+Cmd+S", ...; empty for none
  PredefinedItem predefined = PredefinedItem::about;  // predefined only
  std::vector<MenuItem> children;                     // submenu only

  static MenuItem entry(std::string id, std::string text, bool enabled = true, std::string accelerator = {}) {
    MenuItem m;
    m.id = std::move(id);
    m.text = std::move(text);
    m.enabled = enabled;
    m.accelerator = std::move(accelerator);
    return m;
  }
  static MenuItem separator() {
    MenuItem m;
    m.kind = Kind::separator;
    return m;
  }
  static MenuItem submenu(std::string text, std::vector<MenuItem> children) {
    MenuItem m;
    m.kind = Kind::submenu;
    m.text = std::move(text);
    m.children = std::move(children);
    return m;
  }
  static MenuItem standard(PredefinedItem which, std::string text = {}) {
    MenuItem m;
    m.kind = Kind::predefined;
    m.predefined = which;
    m.text = std::move(text);
    return m;
  }
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
  friend bool operator==(const Menu&, const Menu&) = default;
};

// The application's menu bar. The about item shows only the name and the version.
struct MenuBar {
  std::vector<Menu> menus;
  std::string about_name;     // "Zorvik"
  std::string about_version;  // dotted, "0.9.5"
  friend bool operator==(const MenuBar&, const MenuBar&) = default;
};

// The tray icon's menu and the title the icon shows where the system shows one.
struct TrayMenu {
  std::string title;
  std::vector<MenuItem> items;
  friend bool operator==(const TrayMenu&, const TrayMenu&) = default;
};

}  // namespace zorvik_app
