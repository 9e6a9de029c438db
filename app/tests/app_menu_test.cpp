/*
 * Tests the application menu bar. app_menu_model is checked as a pure model in each language, and
 * accelerators are checked in their conversion to GTK syntax. The windowless fixture then covers
 * the menu handler that turns the bar's own ids into menu-action events, the install of the bar
 * and its rebuild together with the tray on a language change, and what happens when the shell
 * fails to install a menu.
 */
#include "menu/app_menu.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "tray/tray_menu.hpp"

namespace zorvik_app {
namespace {

using P = PredefinedItem;

// One line per item: "about", "---", "open-settings Settings… [CmdOrCtrl+,]", ...
std::vector<std::string> lines(const Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items) {
    switch (item.kind) {
      case MenuItem::Kind::separator: out.push_back("---"); break;
      case MenuItem::Kind::predefined:
        // Predefined items are keyed by the enum's integer value, so a swapped standard item shows
        // up as a different line.
        out.push_back("std " + std::to_string(static_cast<int>(item.predefined)) + " " + item.text);
        break;
      case MenuItem::Kind::entry:
        // Entries print id, label and the accelerator in brackets, adding " disabled" only when
        // not enabled, so an entry without an accelerator still shows "[]".
        out.push_back(item.id + " " + item.text + " [" + item.accelerator + "]" + (item.enabled ? "" : " disabled"));
        break;
      case MenuItem::Kind::submenu: out.push_back("submenu " + item.text); break;
    }
  }
  return out;
}

// The expected line for a predefined item, in the same form lines() produces.
std::string std_item(P p, const char* text) { return "std " + std::to_string(static_cast<int>(p)) + " " + text; }

TEST(AppMenu, ModelInBothLanguages) {
  struct Case {
    const char* locale;
    std::vector<std::string> titles;
    const char *settings, *sidebar, *gallery, *list;
    // The standard items speak the menu's language too.
    const char *about, *quit, *undo, *redo, *cut, *copy, *paste, *select_all, *minimize, *zoom, *to_front;
  };
  const Case cases[] = {
      {"en", {"Zorvik", "Edit", "View", "Window"}, "Settings…", "Toggle Sidebar", "Gallery View", "List View",
       "About Zorvik", "Quit", "Undo", "Redo", "Cut", "Copy", "Paste", "Select All", "Minimize", "Zoom",
       "Bring All to Front"},
      {"zh", {"Zorvik", "编辑", "显示", "窗口"}, "设置…", "切换侧栏", "画廊视图", "列表视图", "关于 Zorvik", "退出",
       "撤销", "重做", "剪切", "复制", "粘贴", "全选", "最小化", "缩放", "前置全部窗口"},
      // Only "zh" chooses Chinese for the menu bar.
      {"fr", {"Zorvik", "Edit", "View", "Window"}, "Settings…", "Toggle Sidebar", "Gallery View", "List View",
       "About Zorvik", "Quit", "Undo", "Redo", "Cut", "Copy", "Paste", "Select All", "Minimize", "Zoom",
       "Bring All to Front"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    // The version argument goes straight into about_version, and about_name stays the product name
    // in every locale.
    MenuBar bar = app_menu_model(c.locale, "0.9.5");
    EXPECT_EQ(bar.about_name, "Zorvik");
    EXPECT_EQ(bar.about_version, "0.9.5");
    ASSERT_EQ(bar.menus.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(bar.menus[i].title, c.titles[i]);
    EXPECT_EQ(lines(bar.menus[0]), (std::vector<std::string>{std_item(P::about, c.about), "---",
                                                              std::string("open-settings ") + c.settings + " [CmdOrCtrl+,]",
                                                              "---", std_item(P::quit, c.quit)}));
    EXPECT_EQ(lines(bar.menus[1]),
              (std::vector<std::string>{std_item(P::undo, c.undo), std_item(P::redo, c.redo), "---",
                                        std_item(P::cut, c.cut), std_item(P::copy, c.copy), std_item(P::paste, c.paste),
                                        std_item(P::select_all, c.select_all)}));
    // Apart from settings, only the View menu holds this program's own entries; these are the ids
    // the event test below expects to become menu-action events.
    EXPECT_EQ(lines(bar.menus[2]), (std::vector<std::string>{std::string("toggle-sidebar ") + c.sidebar + " [Ctrl+Cmd+S]",
                                                              "---",
                                                              std::string("view-gallery ") + c.gallery + " [CmdOrCtrl+1]",
                                                              std::string("view-list ") + c.list + " [CmdOrCtrl+2]"}));
    EXPECT_EQ(lines(bar.menus[3]), (std::vector<std::string>{std_item(P::minimize, c.minimize), std_item(P::zoom, c.zoom),
                                                              "---", std_item(P::bring_all_to_front, c.to_front)}));
  }
}

TEST(AppMenu, AcceleratorsInGtkSyntax) {
  // An empty input, an unknown modifier, a named key with no mapping such as Space, and a modifier
  // with no key all give an empty string; punctuation keys become GTK key names such as comma and
  // period.
  const std::pair<const char*, const char*> cases[] = {
      {"CmdOrCtrl+,", "<Primary>comma"}, {"Ctrl+Cmd+S", "<Control><Super>s"}, {"CmdOrCtrl+1", "<Primary>1"},
      {"CmdOrCtrl+2", "<Primary>2"},     {"Shift+Alt+.", "<Shift><Alt>period"}, {"", ""},
      {"Hyper+X", ""},                   {"CmdOrCtrl+Space", ""},               {"CmdOrCtrl+", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(gtk_accelerator(in), out) << in;
}

class AppMenuEvents : public testing::AppFixture {};

TEST_F(AppMenuEvents, OwnEntriesBecomeMenuActionsOthersAreIgnored) {
  // Every chosen id goes to every registered handler, so the handler itself must drop ids that are
  // not its own.
  setup_app_menu(app, "en");
  // The ignored ids show the match is exact: a different case, a trailing space and the empty id
  // produce no event.
  for (const char* id : {"open-settings", "toggle-sidebar", "view-gallery", "view-list",
                         // ignored: the tray's ids, other spellings, nothing
                         "open", "quit", "toggle.api", "noop", "View-List", "view-list ", ""}) {
    shell.choose(id);
  }
  std::vector<std::string> got;
  for (const auto& e : shell.events()) got.push_back(e.name + " " + e.payload);
  // Payloads are JSON strings, hence the quoted ids, and the events keep the order of the choose
  // calls.
  EXPECT_EQ(got, (std::vector<std::string>{"menu-action \"open-settings\"", "menu-action \"toggle-sidebar\"",
                                           "menu-action \"view-gallery\"", "menu-action \"view-list\""}));
  // The tray's actions were not registered, so the tray ids did nothing either.
  EXPECT_TRUE(shell.calls().empty());
}

// Three installs are expected, the initial zh bar and one per rebuild, each equal to the model
// built for that locale with the configured version 0.9.5.
TEST_F(AppMenuEvents, InstallsTheConfiguredVersionAndReplacesOnLanguageChange) {
  setup_app_menu(app, "zh");
  ASSERT_TRUE(rebuild_menus_for_locale(app, "en").ok());
  ASSERT_TRUE(rebuild_menus_for_locale(app, "zh").ok());
  auto bars = shell.menu_bars();
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0], app_menu_model("zh", "0.9.5"));
  EXPECT_EQ(bars[1], app_menu_model("en", "0.9.5"));
  EXPECT_EQ(bars[2], app_menu_model("zh", "0.9.5"));
  // Each language change rebuilt the tray first.
  EXPECT_EQ(shell.tray_menus().size(), 2u);
}

TEST_F(AppMenuEvents, SetLocaleRebuildsTheTrayAndTheMenuBar) {
  setup_app_menu(app, "en");
  ASSERT_TRUE(setup_tray(app).ok());
  enable_menu_rebuilds(app);
  ASSERT_TRUE(call("set_locale", {{"locale", "zh"}}).ok);
  EXPECT_EQ(shell.menu_bars().back(), app_menu_model("zh", "0.9.5"));
  EXPECT_EQ(shell.tray_menus().back().second, tray_menu_model({}, "zh"));
  ASSERT_TRUE(call("set_locale", {{"locale", "en"}}).ok);
  EXPECT_EQ(shell.menu_bars().back(), app_menu_model("en", "0.9.5"));
  EXPECT_EQ(shell.tray_menus().back().second, tray_menu_model({}, "en"));
  // Three bars: the initial install plus exactly one per set_locale call.
  EXPECT_EQ(shell.menu_bars().size(), 3u);
}

// setup_app_menu reports the failed install on stderr instead of returning an error, and still
// registers its handler.
TEST_F(AppMenuEvents, FailedBuildsKeepTheOldMenuBar) {
  shell.menu_error = zorvik::Error{"internal", "no menu today", std::nullopt};
  ::testing::internal::CaptureStderr();
  setup_app_menu(app, "en");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "menu bar build failed: no menu today\n");
  // The handler is registered even so.
  shell.choose("view-list");
  ASSERT_EQ(shell.events().size(), 1u);

  shell.menu_error.reset();
  shell.tray_error = zorvik::Error{"internal", "no tray today", std::nullopt};
  // With menu_error cleared, the failure comes from the tray alone: the rebuild returns the tray's
  // error and never reaches the menu bar, which stays empty.
  auto failed = rebuild_menus_for_locale(app, "zh");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().detail, "no tray today");
  EXPECT_TRUE(shell.menu_bars().empty()) << "a failed tray rebuild leaves the menu bar alone";
}

}  // namespace
}  // namespace zorvik_app
