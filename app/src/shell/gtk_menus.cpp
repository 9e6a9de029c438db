#include "shell/gtk_menus.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <string_view>

#include "menu/app_menu.hpp"
#include "shell/program_icon.hpp"

namespace zorvik_app {

namespace {

// The window shell's default labels and the shortcuts of the standard items.
struct Standard {
  PredefinedItem item;
  const char* action;  // application action, without "app."
  const char* label;   // when the menu brings none
  const char* accel;   // GTK syntax; null for none
  // The shortcut is the focused page's: the menu shows it, but the key goes to the web view,
  // which edits by the same keys itself. A window accelerator would take the key before the
  // page sees it, and the pages give some of these keys a meaning of their own (Ctrl+A
  // selects every project or tool of a gallery or list).
  bool page_key;
};

constexpr Standard kStandard[] = {
    {PredefinedItem::about, "about", "About Zorvik", nullptr, false},
    {PredefinedItem::quit, "quit", "Quit", "<Primary>q", false},
    {PredefinedItem::undo, "undo", "Undo", "<Primary>z", true},
    {PredefinedItem::redo, "redo", "Redo", "<Primary><Shift>z", true},
    {PredefinedItem::cut, "cut", "Cut", "<Primary>x", true},
    {PredefinedItem::copy, "copy", "Copy", "<Primary>c", true},
    {PredefinedItem::paste, "paste", "Paste", "<Primary>v", true},
    {PredefinedItem::select_all, "select-all", "Select All", "<Primary>a", true},
    {PredefinedItem::minimize, "minimize", "Minimize", "<Primary>m", false},
    {PredefinedItem::zoom, "zoom", "Zoom", nullptr, false},
    {PredefinedItem::bring_all_to_front, "bring-all-to-front", "Bring All to Front", nullptr, false},
};

constexpr const char* kOwnAction = "menu-item";  // parameter: the entry's id
constexpr const char* kIdKey = "zorvik-menu-id";

const Standard& standard(PredefinedItem item) {
  for (const auto& s : kStandard) {
    if (s.item == item) return s;
  }
  return kStandard[0];
}

struct StandardAction {
  GtkMenus* menus;
  PredefinedItem item;
};

void on_standard_action(GSimpleAction*, GVariant*, gpointer data) {
  auto* a = static_cast<StandardAction*>(data);
  a->menus->predefined(a->item);
}

void on_own_action(GSimpleAction*, GVariant* parameter, gpointer data) {
  static_cast<GtkMenus*>(data)->dispatch(g_variant_get_string(parameter, nullptr));
}

std::string detailed_own_action(const std::string& id) {
  GVariant* target = g_variant_ref_sink(g_variant_new_string(id.c_str()));
  gchar* name = g_action_print_detailed_name((std::string("app.") + kOwnAction).c_str(), target);
  std::string out = name;
  g_free(name);
  g_variant_unref(target);
  return out;
}

// One menu of the bar: separators split it into sections, as GMenu draws separators.
GMenu* build_menu(GtkApplication* app, const std::vector<MenuItem>& items) {
  GMenu* menu = g_menu_new();
  GMenu* section = g_menu_new();
  auto close_section = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    section = g_menu_new();
  };
  for (const auto& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::separator:
        close_section();
        break;
      case MenuItem::Kind::predefined: {
        const Standard& s = standard(item.predefined);
        GMenuItem* m = g_menu_item_new(item.text.empty() ? s.label : item.text.c_str(),
                                       (std::string("app.") + s.action).c_str());
        if (s.accel) g_menu_item_set_attribute(m, "accel", "s", s.accel);
        g_menu_append_item(section, m);
        g_object_unref(m);
        break;
      }
      case MenuItem::Kind::entry: {
        GMenuItem* m = g_menu_item_new(item.text.c_str(), nullptr);
        g_menu_item_set_action_and_target_value(m, (std::string("app.") + kOwnAction).c_str(),
                                                g_variant_new_string(item.id.c_str()));
        std::string accel = gtk_accelerator(item.accelerator);
        if (!accel.empty()) {
          const char* accels[] = {accel.c_str(), nullptr};
          gtk_application_set_accels_for_action(app, detailed_own_action(item.id).c_str(), accels);
        }
        g_menu_append_item(section, m);
        g_object_unref(m);
        break;
      }
      case MenuItem::Kind::submenu: {
        GMenu* sub = build_menu(app, item.children);
        g_menu_append_submenu(section, item.text.c_str(), G_MENU_MODEL(sub));
        g_object_unref(sub);
        break;
      }
    }
  }
  close_section();
  g_object_unref(section);
  return menu;
}

void on_tray_item_activate(GtkMenuItem* item, gpointer data) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (id) static_cast<GtkMenus*>(data)->dispatch(id);
}

GtkWidget* build_gtk_menu(GtkMenus* menus, const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* w = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::separator:
        w = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::entry:
        w = gtk_menu_item_new_with_label(item.text.c_str());
        g_object_set_data_full(G_OBJECT(w), kIdKey, g_strdup(item.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(on_tray_item_activate), menus);
        break;
      case MenuItem::Kind::submenu:
        w = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_gtk_menu(menus, item.children));
        break;
      case MenuItem::Kind::predefined:
        continue;  // the tray has none
    }
    gtk_widget_set_sensitive(w, item.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  return menu;
}

// Writes the glyph as "zorvik-tray.png" into a folder of the user's runtime folder and
// returns the file's path; empty when it cannot be written.
std::string write_glyph() {
  std::string dir = std::string(g_get_user_runtime_dir()) + "/zorvik";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return {};
  bool saved = gdk_pixbuf_save(program_icon(), (dir + "/zorvik-tray.png").c_str(), "png", nullptr, nullptr);
  return saved ? dir + "/zorvik-tray.png" : std::string();
}

}  // namespace

GtkMenus::GtkMenus(GtkApplication* app, Dispatch dispatch, ViewOf view_of)
    : app_(app), bar_(g_menu_new()), dispatch_(std::move(dispatch)), view_of_(std::move(view_of)) {
  // A menu bar needs a registered application: it is set on start-up, before the first
  // activation creates the windows.
  g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication* app, gpointer bar) {
                     gtk_application_set_menubar(GTK_APPLICATION(app), G_MENU_MODEL(bar));
                   }),
                   bar_);
}

GtkMenus::~GtkMenus() {
  g_object_unref(bar_);
  for (auto& [id, indicator] : trays_) g_object_unref(indicator);
}

void GtkMenus::add_actions() {
  if (actions_added_) return;
  actions_added_ = true;
  for (const auto& s : kStandard) {
    GSimpleAction* action = g_simple_action_new(s.action, nullptr);
    g_signal_connect_data(action, "activate", G_CALLBACK(on_standard_action), new StandardAction{this, s.item},
                          [](gpointer d, GClosure*) { delete static_cast<StandardAction*>(d); }, GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
    if (s.accel && !s.page_key) {
      const char* accels[] = {s.accel, nullptr};
      gtk_application_set_accels_for_action(app_, (std::string("app.") + s.action).c_str(), accels);
    }
  }
  GSimpleAction* own = g_simple_action_new(kOwnAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(own, "activate", G_CALLBACK(on_own_action), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(own));
  g_object_unref(own);
}

zorvik::Result<void> GtkMenus::install_menu_bar(const MenuBar& bar) {
  add_actions();
  std::vector<std::pair<std::string, GMenu*>> menus;
  for (const auto& menu : bar.menus) menus.emplace_back(menu.title, build_menu(app_, menu.items));
  g_menu_remove_all(bar_);
  for (auto& [title, sub] : menus) {
    g_menu_append_submenu(bar_, title.c_str(), G_MENU_MODEL(sub));
    g_object_unref(sub);
  }
  about_name_ = bar.about_name;
  about_version_ = bar.about_version;
  return {};
}

void GtkMenus::predefined(PredefinedItem item) {
  GtkWindow* active = gtk_application_get_active_window(app_);
  auto edit = [&](const char* command) {
    if (WebKitWebView* view = active ? view_of_(active) : nullptr) webkit_web_view_execute_editing_command(view, command);
  };
  switch (item) {
    case PredefinedItem::about: {
      GtkWidget* dialog = gtk_about_dialog_new();
      gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), about_name_.c_str());
      gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), about_version_.c_str());
      // Without a logo of its own the box would draw GTK's "missing image" in its place.
      gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(dialog), program_icon());
      if (active) gtk_window_set_transient_for(GTK_WINDOW(dialog), active);
      g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_window_present(GTK_WINDOW(dialog));
      break;
    }
    case PredefinedItem::quit:
      // The system's quit: the main loop ends without an exit request, so no service is
      // stopped; the engine adopts the running ones at the next start.
      g_application_quit(G_APPLICATION(app_));
      break;
    case PredefinedItem::undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case PredefinedItem::redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case PredefinedItem::cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case PredefinedItem::copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case PredefinedItem::paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case PredefinedItem::select_all: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case PredefinedItem::minimize:
      if (active) gtk_window_iconify(active);
      break;
    case PredefinedItem::zoom:
      if (active) {
        if (gtk_window_is_maximized(active)) {
          gtk_window_unmaximize(active);
        } else {
          gtk_window_maximize(active);
        }
      }
      break;
    case PredefinedItem::bring_all_to_front:
      for (GList* w = gtk_application_get_windows(app_); w; w = w->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(w->data))) gtk_window_present(GTK_WINDOW(w->data));
      }
      break;
  }
}

zorvik::Result<void> GtkMenus::create_tray_icon(const std::string& id) {
  if (trays_.count(id)) return {};
  // The glyph goes by its absolute path: an icon theme path of the indicator's own breaks its
  // fallback to the X tray (it reads past the theme's search path). Without the glyph file
  // the icon falls back to a themed one rather than failing the start.
  std::string glyph = write_glyph();
  AppIndicator* indicator = app_indicator_new(id.c_str(), glyph.empty() ? "application-x-executable" : glyph.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return zorvik::Error{"internal", "the tray icon could not be created", std::nullopt};
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  trays_[id] = indicator;
  return {};
}

zorvik::Result<void> GtkMenus::install_tray_menu(const std::string& id, const TrayMenu& menu) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return {};
  GtkWidget* gtk_menu = build_gtk_menu(this, menu.items);
  gtk_widget_show_all(gtk_menu);
  // The indicator owns the menu from here on and frees the one it showed before.
  app_indicator_set_menu(it->second, GTK_MENU(gtk_menu));
  app_indicator_set_title(it->second, menu.title.c_str());
  return {};
}

}  // namespace zorvik_app
