/*
 * Builds the menu bar as plain data in Chinese or English, installs it through the window shell,
 * and turns chosen entries into page events. app_menu_model picks a text table by locale and
 * assembles four menus, and build_app_menu feeds it the dotted version before handing it to the
 * shell. setup_app_menu covers start-up, while enable_menu_rebuilds stores a callback in the
 * shared AppState under its mutex so that a later change of language rebuilds the tray and the
 * menu bar. gtk_accelerator stands apart and converts accelerator strings into GTK's syntax.
 */
#include "menu/app_menu.hpp"

#include <cctype>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tray/tray_menu.hpp"

namespace zorvik_app {

namespace {

using P = PredefinedItem;

// One label per text. kChinese and kEnglish fill these fields by position, so a field added here
// needs a string at the same place in both tables, or every later label shifts.
struct MenuTexts {
  const char* edit;
  const char* view;
  const char* window;
  const char* settings;
  const char* toggle_sidebar;
  const char* gallery;
  const char* list;
  // The standard items.
  const char* about;
  const char* quit;
  const char* undo;
  const char* redo;
  const char* cut;
  const char* copy;
  const char* paste;
  const char* select_all;
  const char* minimize;
  const char* zoom;
  const char* bring_all_to_front;
};

constexpr MenuTexts kChinese{"编辑", "显示", "窗口", "设置…", "切换侧栏", "画廊视图", "列表视图",
                             "关于 Zorvik", "退出", "撤销", "重做", "剪切", "复制", "粘贴", "全选",
                             "最小化", "缩放", "前置全部窗口"};
constexpr MenuTexts kEnglish{"Edit", "View", "Window", "Settings…", "Toggle Sidebar", "Gallery View", "List View",
                             "About Zorvik", "Quit", "Undo", "Redo", "Cut", "Copy", "Paste", "Select All",
                             "Minimize", "Zoom", "Bring All to Front"};

}  // namespace

// Only major, minor and patch are joined: {0, 9, 5} gives "0.9.5".
std::string version_text(const SemVer& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

MenuBar app_menu_model(std::string_view locale, std::string version) {
  // Exact comparison: "zh-CN" or "zh_TW" gets the English table.
  const MenuTexts& t = locale == "zh" ? kChinese : kEnglish;
  using M = MenuItem;
  MenuBar bar;
  bar.about_name = "Zorvik";
  bar.about_version = std::move(version);
  // The first menu's title stays "Zorvik" in both languages; only its items are translated.
  bar.menus.push_back({"Zorvik",
                       {M::standard(P::about, t.about), M::separator(),
                        M::entry(kMenuOpenSettings, t.settings, true, "CmdOrCtrl+,"), M::separator(),
                        M::standard(P::quit, t.quit)}});
  bar.menus.push_back({t.edit,
                       {M::standard(P::undo, t.undo), M::standard(P::redo, t.redo), M::separator(),
                        M::standard(P::cut, t.cut), M::standard(P::copy, t.copy), M::standard(P::paste, t.paste),
                        M::standard(P::select_all, t.select_all)}});
  bar.menus.push_back({t.view,
                       {M::entry(kMenuToggleSidebar, t.toggle_sidebar, true, "Ctrl+Cmd+S"), M::separator(),
                        M::entry(kMenuViewGallery, t.gallery, true, "CmdOrCtrl+1"),
                        M::entry(kMenuViewList, t.list, true, "CmdOrCtrl+2")}});
  bar.menus.push_back({t.window,
                       {M::standard(P::minimize, t.minimize), M::standard(P::zoom, t.zoom), M::separator(),
                        M::standard(P::bring_all_to_front, t.bring_all_to_front)}});
  return bar;
}

zorvik::Result<void> build_app_menu(App& app, std::string_view locale) {
  // The version is read from the configuration on every build, so a rebuild for another locale
  // shows the same version.
  return app.shell.install_menu_bar(app_menu_model(locale, version_text(app.config.version)));
}

void setup_app_menu(App& app, std::string_view locale) {
  // The error is printed and not returned, so start-up goes on without a menu bar.
  if (auto built = build_app_menu(app, locale); !built) {
    std::fprintf(stderr, "menu bar build failed: %s\n", built.error().detail.c_str());
  }
  // The handler is registered even after a failed build, because rebuild_menus_for_locale never
  // registers one. It captures app by reference, so App must live as long as the shell's handlers.
  app.shell.add_menu_handler([&app](const std::string& id) { on_menu_event(app, id); });
}

zorvik::Result<void> rebuild_menus_for_locale(App& app, std::string_view locale) {
  // The tray is built first; if it fails, its error is returned and the menu bar is not touched.
  if (auto tray = build_tray_menu(app); !tray) return tray;
  return build_app_menu(app, locale);
}

void enable_menu_rebuilds(App& app) {
  auto state = app.states.get();
  // With no AppState registered, no callback is stored and a change of locale rebuilds nothing.
  if (!state) return;
  std::lock_guard lock(state->mutex);
  // The callback captures app by reference and is stored under the state's mutex, like every other
  // access to the shared AppState.
  state->rebuild_menus = [&app](const std::string& locale) { return rebuild_menus_for_locale(app, locale); };
}

void on_menu_event(App& app, const std::string& id) {
  // Linear check over the four own ids. Any other id, such as a tray entry or an unknown one,
  // returns without doing anything.
  for (const char* own : {kMenuViewList, kMenuViewGallery, kMenuOpenSettings, kMenuToggleSidebar}) {
    if (id == own) {
      // The payload is the id encoded as JSON, so "view-list" is sent as the quoted string
      // "\"view-list\"".
      app.shell.emit("menu-action", nlohmann::json(id).dump());
      return;
    }
  }
}

// Every part before the last '+' must be a known modifier and the last part a single key. For
// "CmdOrCtrl+,", '+' is found at 9, so part "CmdOrCtrl" gives "<Primary>". The remaining "," is
// the last part and gives "comma", which makes "<Primary>comma".
std::string gtk_accelerator(std::string_view accelerator) {
  std::string out;
  while (!accelerator.empty()) {
    size_t plus = accelerator.find('+', 1);  // a lone "+" key stays a key
    std::string_view part = accelerator.substr(0, plus);
    accelerator = plus == std::string_view::npos ? std::string_view() : accelerator.substr(plus + 1);
    // last means nothing follows this part. With "Ctrl+", the rest after the '+' is empty, so
    // "Ctrl" is taken as the key and rejected by the size check.
    bool last = accelerator.empty();
    if (!last) {
      if (part == "CmdOrCtrl" || part == "CommandOrControl") {
        out += "<Primary>";
      } else if (part == "Ctrl" || part == "Control") {
        out += "<Control>";
      } else if (part == "Cmd" || part == "Command" || part == "Super") {
        out += "<Super>";
      } else if (part == "Shift") {
        out += "<Shift>";
      } else if (part == "Alt" || part == "Option") {
        out += "<Alt>";
      } else {
        // An unknown modifier rejects the whole accelerator rather than being skipped.
        return {};
      }
      continue;
    }
    // Named keys such as "F5" or "Space" are longer than one character and give an empty result.
    if (part.size() != 1) return {};
    unsigned char key = static_cast<unsigned char>(part[0]);
    if (std::isalnum(key)) {
      // Letters are lowercased ("S" gives "s"); digits are kept as they are.
      out += static_cast<char>(std::tolower(key));
    } else if (key == ',') {
      out += "comma";
    } else if (key == '.') {
      out += "period";
    } else {
      return {};
    }
    return out;
  }
  // Reached only when the input was empty to begin with.
  return {};
}

}  // namespace zorvik_app
