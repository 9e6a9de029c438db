/*
 * Checks the tray menu model and its live refresh. view() builds project snapshots and lines()
 * flattens a menu into text, so whole menus compare as string vectors in table tests: title, URL
 * filter, ordering, full layouts, Open URL enabling, ids and the glyph. TrayLive runs
 * tray_refresh_task on the engine's own channels and checks the shell's newest installed menu.
 * TrayRefresh gives the task standalone channels, so a test controls the backlog the task finds
 * and when its channels close.
 */
#include "tray/tray_menu.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "app_fixture.hpp"
#include "tray/tray_glyph.hpp"

namespace zorvik_app {
namespace {

using zorvik::ServiceState;
using S = ServiceState;

// Sets what the cases vary: id, name, state and an optional URL. The path and command are fixed.
zorvik::ProjectView view(const std::string& id, const std::string& name, S state,
                         std::optional<std::string> url = std::nullopt) {
  zorvik::ProjectView v;
  v.config.id = id;
  v.config.name = name;
  v.config.path = "/srv/" + id;
  v.config.command = "true";
  v.config.url = std::move(url);
  v.state.status = state;
  return v;
}

// The menu as lines: "[x] text #id" for entries ("[ ]" when disabled), "---", and a submenu
// as "> text" followed by its items indented.
void append_lines(const std::vector<MenuItem>& items, const std::string& indent, std::vector<std::string>& out) {
  // Walks the items recursively, adding two spaces of indent per submenu level. A submenu "✓ api"
  // with an enabled Stop child gives "> ✓ api" and then "  [x] Stop #toggle.api".
  for (const auto& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::separator: out.push_back(indent + "---"); break;
      case MenuItem::Kind::entry:
        out.push_back(indent + (item.enabled ? "[x] " : "[ ] ") + item.text + " #" + item.id);
        break;
      case MenuItem::Kind::submenu:
        out.push_back(indent + "> " + item.text);
        append_lines(item.children, indent + "  ", out);
        break;
      case MenuItem::Kind::predefined: out.push_back(indent + "predefined"); break;
    }
  }
}
// The first line holds the menu title, which the fake shell receives apart from the items.
std::vector<std::string> lines(const TrayMenu& menu) {
  std::vector<std::string> out{"title " + menu.title};
  append_lines(menu.items, "", out);
  return out;
}

// With no projects the title is just "Zorvik". Otherwise it is "Zorvik · active/total" and a word
// from the locale's texts. Only the exact locale "en" gives English, so "EN" gets the Chinese
// text.
TEST(TrayMenu, TitleTable) {
  struct Case {
    size_t active, total;
    const char* locale;
    std::string title;
  };
  const Case cases[] = {
      {0, 0, "en", "Zorvik"},
      {0, 0, "zh", "Zorvik"},
      {1, 3, "zh", "Zorvik · 1/3 正常运行"},
      {2, 2, "en", "Zorvik · 2/2 Running"},
      {0, 12, "en", "Zorvik · 0/12 Running"},
      {1, 1, "EN", "Zorvik · 1/1 正常运行"},  // English only for exactly "en"
  };
  for (const auto& c : cases) EXPECT_EQ(tray_title(c.active, c.total, tray_texts(c.locale)), c.title) << c.title;
}

// Accepts http and https in any case when a host follows. Rejects a missing host, whitespace or
// control characters, a leading space, other schemes and bare host:port.
TEST(TrayMenu, WebUrlsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:5173", true}, {"https://example.test/a?b=c#d", true}, {"HTTP://LOCALHOST", true},
      {"http://", false},              {"https:///path", false},                {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},  {"mailto:a@b.c", false},                 {"localhost:3000", false},
      {"", false},                     {"http://a b", false},                   {"http://a\nb", false},
      {" http://a", false},            {"--help", false},                       {"httpx://a", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_web_url(url), ok) << url;
}

// Running and starting projects come first; stopped and error projects come after them. Within
// each group, names are lower-cased and compared by bytes, and equal keys keep the engine's order.
// In the second case, the error project "Alpha" comes after the running "zeta" but before "beta".
TEST(TrayMenu, OrderActiveFirstThenLowerCasedNames) {
  struct Case {
    std::vector<zorvik::ProjectView> projects;  // in the engine's order
    std::vector<std::string> names;             // in menu order
  };
  const Case cases[] = {
      {{view("1", "beta", S::stopped), view("2", "Alpha", S::stopped), view("3", "alpha2", S::stopped)},
       {"Alpha", "alpha2", "beta"}},
      {{view("1", "beta", S::stopped), view("2", "Alpha", S::error), view("3", "zeta", S::running)},
       {"zeta", "Alpha（Error）", "beta"}},
      // Equal lower-cased names keep the engine's order, both ways round.
      {{view("1", "Api", S::stopped), view("2", "api", S::stopped)}, {"Api", "api"}},
      {{view("1", "api", S::stopped), view("2", "Api", S::stopped)}, {"api", "Api"}},
      // Starting counts as active; upper case does not sort first.
      {{view("1", "Zed", S::stopped), view("2", "apple", S::stopped), view("3", "web", S::starting)},
       {"web", "apple", "Zed"}},
      // A name that is a prefix of another sorts first.
      {{view("1", "web2", S::stopped), view("2", "Web", S::stopped)}, {"Web", "web2"}},
      // Unicode lower-casing: É and Ω become é and ω before the bytes are compared.
      {{view("1", "Éclair", S::stopped), view("2", "éa", S::stopped)}, {"éa", "Éclair"}},
      {{view("1", "ΩMEGA", S::stopped), view("2", "ωa", S::stopped), view("3", "Zoo", S::stopped)},
       {"Zoo", "ωa", "ΩMEGA"}},
  };
  for (const auto& c : cases) {
    // The English locale is used, so names in error carry the "（Error）" suffix seen in the
    // expected names.
    TrayMenu menu = tray_menu_model(c.projects, "en");
    std::vector<std::string> names;
    for (const auto& item : menu.items) {
      if (item.id.starts_with("toggle.")) names.push_back(item.text);
      // Active projects are submenus titled "✓ " plus the name. substr drops the byte length of
      // that prefix: three UTF-8 bytes for ✓ and one for the space.
      if (item.kind == MenuItem::Kind::submenu) names.push_back(item.text.substr(std::string("✓ ").size()));
    }
    EXPECT_EQ(names, c.names) << c.names.front();
  }
}

// Each layout has a disabled header repeating the title, Open, the project entries (or a disabled
// placeholder when there are none), and Quit, with separators between them. Inactive projects are
// single toggle entries, even with a URL, as for "db". Active ones open a submenu: Open URL, Stop,
// Show in Files and Copy Path. Each entry's id is an action prefix, a dot and the project id.
TEST(TrayMenu, MenuForProjectSets) {
  struct Case {
    const char* what;
    std::vector<zorvik::ProjectView> projects;
    const char* locale;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"none, English", {}, "en",
       {"title Zorvik", "[ ] Zorvik #noop", "---", "[x] Open Zorvik #open", "---", "[ ] No projects #noop-empty", "---",
        "[x] Quit Zorvik #quit"}},
      {"none, Chinese", {}, "zh",
       {"title Zorvik", "[ ] Zorvik #noop", "---", "[x] 打开 Zorvik #open", "---", "[ ] 暂无项目 #noop-empty", "---",
        "[x] 退出 Zorvik #quit"}},
      {"stopped and error, English",
       {view("web", "web", S::error), view("db", "db", S::stopped, "http://localhost:1")}, "en",
       {"title Zorvik · 0/2 Running", "[ ] Zorvik · 0/2 Running #noop", "---", "[x] Open Zorvik #open", "---",
        "[x] db #toggle.db", "[x] web（Error） #toggle.web", "---", "[x] Quit Zorvik #quit"}},
      {"error, Chinese", {view("web", "web", S::error)}, "zh",
       {"title Zorvik · 0/1 正常运行", "[ ] Zorvik · 0/1 正常运行 #noop", "---", "[x] 打开 Zorvik #open", "---",
        "[x] web（无法启动） #toggle.web", "---", "[x] 退出 Zorvik #quit"}},
      {"running with a URL, one stopped, Chinese",
       {view("s", "stopped one", S::stopped), view("api", "api", S::running, "http://localhost:8080")}, "zh",
       {"title Zorvik · 1/2 正常运行", "[ ] Zorvik · 1/2 正常运行 #noop", "---", "[x] 打开 Zorvik #open", "---",
        "> ✓ api", "  [x] 打开访问入口 #openurl.api", "  ---", "  [x] 停止 #toggle.api", "  ---",
        "  [x] 在文件管理器中显示 #reveal.api", "  [x] 复制路径 #copy.api", "[x] stopped one #toggle.s", "---",
        "[x] 退出 Zorvik #quit"}},
      {"starting with a URL: Open URL waits for running", {view("w", "w", S::starting, "http://localhost:3000")}, "en",
       {"title Zorvik · 1/1 Running", "[ ] Zorvik · 1/1 Running #noop", "---", "[x] Open Zorvik #open", "---", "> ✓ w",
        "  [ ] Open URL #openurl.w", "  ---", "  [x] Stop #toggle.w", "  ---", "  [x] Show in Files #reveal.w",
        "  [x] Copy Path #copy.w", "---", "[x] Quit Zorvik #quit"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(tray_menu_model(c.projects, c.locale)), c.lines) << c.what;
}

// A starting project with a valid URL still has Open URL disabled; so does a running one with no
// URL, an empty URL or a URL that is not http(s).
TEST(TrayMenu, OpenUrlEnabledOnlyForRunningWebUrls) {
  struct Case {
    S state;
    std::optional<std::string> url;
    bool enabled;
  };
  const Case cases[] = {
      {S::running, "http://localhost:5173", true}, {S::running, "https://x.test", true},
      {S::running, std::nullopt, false},           {S::running, "", false},
      {S::running, "file:///etc/passwd", false},   {S::running, "javascript:alert(1)", false},
      {S::starting, "http://localhost:5173", false}, {S::stopped, "http://localhost:5173", false},
  };
  for (const auto& c : cases) {
    // tray_entry gives one project's flags without building the whole menu.
    EXPECT_EQ(tray_entry(view("p", "p", c.state, c.url)).open_url_enabled, c.enabled) << c.url.value_or("(none)");
  }
}

// Index 4 comes after the header, separator, Open and separator. Within the submenu, Open URL is
// child 0 and Stop is child 2, past a separator. The id keeps its dot and space unchanged after
// the prefix.
TEST(TrayMenu, IdsAreNotEscaped) {
  TrayMenu menu = tray_menu_model({view("a.b c", "n", S::running, "http://h")}, "en");
  const auto& sub = menu.items[4];
  ASSERT_EQ(sub.kind, MenuItem::Kind::submenu);
  EXPECT_EQ(sub.children[2].id, "toggle.a.b c");
  EXPECT_EQ(sub.children[0].id, "openurl.a.b c");
}

// 64 × 64 pixels at 4 bytes each is 16384 bytes. Alpha is every fourth byte from index 3. More
// than 200 pixels must be opaque but fewer than 2048 (half of 4096), and the alpha of pixel (x, y)
// sits at (y*64 + x)*4 + 3.
TEST(TrayMenu, GlyphIsA64By64RgbaImage) {
  auto pixels = tray_glyph_rgba();
  ASSERT_EQ(pixels.size(), 16384u);
  size_t opaque = 0;
  for (size_t i = 3; i < pixels.size(); i += 4) opaque += pixels[i] == 255;
  EXPECT_GT(opaque, 200u);
  EXPECT_LT(opaque, 64u * 64u / 2);
  EXPECT_EQ(pixels[(20 * 64 + 19) * 4 + 3], 255) << "the arrow starts at the upper left";
  EXPECT_EQ(pixels[(63 * 64 + 63) * 4 + 3], 0);
}

// ---- The live menu: AppState, the engine's list and the refresh task.

class TrayLive : public testing::AppFixture {
 protected:
  // The refresh task runs on a strand of its own and is cancelled before the fixture goes:
  // a task still waiting on the engine's channels while the run time is torn down would be
  // woken by a channel that dies in that teardown.
  void start_refresh() {
    // The task subscribes to both engine channels and runs on strand_. stop_'s slot is bound so
    // the destructor can cancel it.
    task_ = boost::asio::co_spawn(
        strand_, tray_refresh_task(app, engine->service_events().subscribe(), engine->projects_changed().subscribe()),
        boost::asio::bind_cancellation_slot(stop_.slot(), boost::asio::use_future));
  }
  // Tests that never started the task hold an invalid future and skip this. emit is posted to
  // strand_ because a cancellation_signal must be used from the context of the operation it
  // cancels. The fixture then waits up to 60 s for the task to finish.
  ~TrayLive() override {
    if (!task_.valid()) return;
    boost::asio::post(strand_, [this] { stop_.emit(boost::asio::cancellation_type::terminal); });
    EXPECT_EQ(task_.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }

  // Unlike the id, the name is what the title-bearing submenus display.
  void add(const std::string& id, const std::string& name, const std::string& command = "exec sleep 600") {
    zorvik::ProjectConfig c;
    c.id = id;
    c.name = name;
    c.path = folder(id);
    c.command = command;
    ASSERT_TRUE(engine->add_project(c).ok());
  }
  // Waits until the newest installed tray menu satisfies `pred`.
  template <class Pred>
  bool wait_menu(Pred pred) {
    // Each installation is a pair of tray id and menu. Only the most recent one is tested.
    return shell.wait_for_calls([&](const auto&, const auto& menus) { return !menus.empty() && pred(menus.back().second); });
  }
  static bool has_line(const TrayMenu& menu, const std::string& line) {
    auto all = lines(menu);
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  // runtime belongs to the base fixture, so it is built before this member uses its executor.
  boost::asio::strand<boost::asio::any_io_executor> strand_ = boost::asio::make_strand(runtime.executor());
  boost::asio::cancellation_signal stop_;
  std::future<void> task_;
};

// The App is built with an empty fourth argument. The build still reports success, but nothing is
// installed and there is no current menu.
TEST_F(TrayLive, WithoutAppStateNothingIsBuilt) {
  App bare{runtime, shell, config, {}};
  EXPECT_TRUE(build_tray_menu(bare).ok());
  EXPECT_FALSE(current_tray_menu(bare));
  EXPECT_TRUE(shell.tray_menus().empty());
}

// setup_tray installs the first menu synchronously: exactly one install and the icon call before
// any event arrives. Later menus come from the refresh task.
TEST_F(TrayLive, SetupInstallsAndRebuildsAfterServiceAndListEvents) {
  add("one", "One");
  ASSERT_TRUE(setup_tray(app).ok());
  start_refresh();
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"tray icon zorvik-tray"}));
  ASSERT_EQ(shell.tray_menus().size(), 1u);
  EXPECT_EQ(shell.tray_menus()[0].first, "zorvik-tray");
  EXPECT_EQ(shell.tray_menus()[0].second.title, "Zorvik · 0/1 Running");

  // A project-list change.
  add("two", "Two");
  ASSERT_TRUE(wait_menu([](const TrayMenu& m) { return m.title == "Zorvik · 0/2 Running"; }));
  // Service events: the running state shows as a submenu with the counts in the title.
  ASSERT_TRUE(boost::asio::co_spawn(runtime.executor(), engine->start("two", zorvik::Actor::gui), boost::asio::use_future)
                  .get()
                  .ok());
  ASSERT_TRUE(wait_menu([](const TrayMenu& m) { return m.title == "Zorvik · 1/2 Running" && has_line(m, "> ✓ Two"); }));
  // Removal is a list change too.
  ASSERT_TRUE(boost::asio::co_spawn(runtime.executor(), engine->remove_project("one"), boost::asio::use_future)
                  .get()
                  .ok());
  ASSERT_TRUE(wait_menu([](const TrayMenu& m) { return m.title == "Zorvik · 1/1 Running"; }));
}

// Ten starts run at once. Whatever the order of their events, the last installed menu must count
// all ten as running.
TEST_F(TrayLive, StartingTenServicesEndsWithAllActive) {
  for (int i = 0; i < 10; ++i) add("s" + std::to_string(i), "S" + std::to_string(i));
  ASSERT_TRUE(setup_tray(app).ok());
  start_refresh();
  std::vector<std::future<zorvik::EngineResult<zorvik::ServiceStatus>>> starts;
  for (int i = 0; i < 10; ++i) {
    starts.push_back(boost::asio::co_spawn(runtime.executor(), engine->start("s" + std::to_string(i), zorvik::Actor::gui),
                                           boost::asio::use_future));
  }
  for (auto& s : starts) ASSERT_TRUE(s.get().ok());
  ASSERT_TRUE(wait_menu([](const TrayMenu& m) { return m.title == "Zorvik · 10/10 Running"; }));
}

// Standalone channels let the test decide what the task finds when it first looks.
class TrayRefresh : public testing::AppFixture {
 protected:
  // The receivers are moved into the task, so each fixture can spawn it only once.
  std::future<void> spawn_task() {
    return boost::asio::co_spawn(runtime.executor(), tray_refresh_task(app, std::move(status_rx), std::move(list_rx)),
                                 boost::asio::use_future);
  }
  size_t installs() { return shell.tray_menus().size(); }
  bool wait_installs(size_t n) {
    return shell.wait_for_calls([n](const auto&, const auto& menus) { return menus.size() >= n; });
  }

  // The channels use the engine's own capacities and sit in optionals, so that reset() destroys a
  // channel while the task still holds its receiver.
  std::optional<zorvik::Broadcast<zorvik::ServiceEvent>> status{std::in_place, zorvik::Engine::kServiceEventCapacity};
  std::optional<zorvik::Broadcast<zorvik::ProjectsChanged>> list{std::in_place,
                                                                  zorvik::Engine::kProjectsChangedCapacity};
  // The receivers are subscribed at construction, before any send, so everything a test sends
  // queues for them, up to capacity.
  zorvik::Broadcast<zorvik::ServiceEvent>::Receiver status_rx = status->subscribe();
  zorvik::Broadcast<zorvik::ProjectsChanged>::Receiver list_rx = list->subscribe();
};

// The sends overflow both receivers before the task starts. The task reports each channel's loss
// in one stderr line and rebuilds once for the whole backlog: one extra signal then brings the
// count to exactly two installs.
TEST_F(TrayRefresh, LostMessagesPrintOneLineAndABurstCostsOneRebuild) {
  for (int i = 0; i < 300; ++i) status->send(zorvik::ServiceEvent{"p", {}});
  for (int i = 0; i < 100; ++i) list->send(zorvik::ProjectsChanged{});
  ::testing::internal::CaptureStderr();
  auto task = spawn_task();
  ASSERT_TRUE(wait_installs(1));
  // One more signal gives exactly one more rebuild: the burst above cost one.
  list->send(zorvik::ProjectsChanged{});
  ASSERT_TRUE(wait_installs(2));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(installs(), 2u);
  EXPECT_NE(err.find("tray status event backlog, dropped 44\n"), std::string::npos) << err;
  EXPECT_NE(err.find("tray structural event backlog, dropped 36\n"), std::string::npos) << err;

  // A closed channel ends the task without another rebuild.
  list.reset();
  EXPECT_EQ(task.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(installs(), 2u);
}

// One status event causes one rebuild. Closing the status channel alone ends the task, while the
// list channel stays open.
TEST_F(TrayRefresh, EndsWhenTheStatusChannelCloses) {
  auto task = spawn_task();
  status->send(zorvik::ServiceEvent{"p", {}});
  ASSERT_TRUE(wait_installs(1));
  status.reset();
  EXPECT_EQ(task.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
}  // namespace zorvik_app
