#include "tray/tray_menu.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tray/tray_actions.hpp"

namespace zorvik_app {

using zorvik::ServiceState;

namespace {

// The reveal entry says what it does here: the folder is shown in the file manager, as the
// pages' own "Show in Files" does.
constexpr TrayTexts kChinese{"正常运行", "无法启动", "打开 Zorvik", "退出 Zorvik", "打开访问入口",
                             "停止", "在文件管理器中显示", "复制路径", "暂无项目"};
constexpr TrayTexts kEnglish{"Running", "Error", "Open Zorvik", "Quit Zorvik", "Open URL",
                             "Stop", "Show in Files", "Copy Path", "No projects"};

// Full Unicode lower-casing (GLib applies the special casings, such as İ to i̇). Names are
// valid UTF-8; anything else is compared as it is.
std::string lower_name(const std::string& name) {
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return name;
  gchar* lower = g_utf8_strdown(name.data(), static_cast<gssize>(name.size()));
  std::string out = lower ? lower : name;
  g_free(lower);
  return out;
}

std::string with_prefix(std::string_view prefix, const std::string& id) { return std::string(prefix) + id; }

MenuItem project_element(const TrayEntry& e, const TrayTexts& t) {
  using M = MenuItem;
  switch (e.state) {
    case ServiceState::starting:
    case ServiceState::running:
      return M::submenu("✓ " + e.name,
                        {M::entry(with_prefix(kTrayOpenUrl, e.id), t.open_url, e.open_url_enabled), M::separator(),
                         M::entry(with_prefix(kTrayToggle, e.id), t.stop), M::separator(),
                         M::entry(with_prefix(kTrayReveal, e.id), t.reveal),
                         M::entry(with_prefix(kTrayCopy, e.id), t.copy_path)});
    case ServiceState::error:
      return M::entry(with_prefix(kTrayToggle, e.id), e.name + "（" + t.error + "）");
    case ServiceState::stopped:
      break;
  }
  return M::entry(with_prefix(kTrayToggle, e.id), e.name);
}

}  // namespace

bool is_active(ServiceState state) { return state == ServiceState::starting || state == ServiceState::running; }

bool is_web_url(std::string_view url) {
  auto starts_with_nocase = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (g_ascii_tolower(url[i]) != prefix[i]) return false;
    }
    return true;
  };
  size_t rest;
  if (starts_with_nocase("http://")) {
    rest = 7;
  } else if (starts_with_nocase("https://")) {
    rest = 8;
  } else {
    return false;
  }
  if (rest == url.size() || url[rest] == '/' || url[rest] == '?' || url[rest] == '#') return false;  // no host
  return std::none_of(url.begin(), url.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

TrayEntry tray_entry(const zorvik::ProjectView& view) {
  TrayEntry e;
  e.id = view.config.id;
  e.name = view.config.name;
  e.state = view.state.status;
  e.open_url_enabled = e.state == ServiceState::running && view.config.url && is_web_url(*view.config.url);
  return e;
}

const TrayTexts& tray_texts(std::string_view locale) { return locale == "en" ? kEnglish : kChinese; }

std::string tray_title(size_t active, size_t total, const TrayTexts& texts) {
  if (total == 0) return "Zorvik";
  return "Zorvik · " + std::to_string(active) + "/" + std::to_string(total) + " " + texts.running;
}

bool tray_entry_order(const TrayEntry& a, const TrayEntry& b) {
  bool a_active = is_active(a.state), b_active = is_active(b.state);
  if (a_active != b_active) return a_active;
  return lower_name(a.name) < lower_name(b.name);  // std::string compares bytes as unsigned char
}

TrayMenu tray_menu_model(const std::vector<zorvik::ProjectView>& projects, std::string_view locale) {
  const TrayTexts& t = tray_texts(locale);
  std::vector<TrayEntry> entries;
  entries.reserve(projects.size());
  size_t active = 0;
  for (const auto& view : projects) {
    entries.push_back(tray_entry(view));
    if (is_active(entries.back().state)) ++active;
  }
  std::stable_sort(entries.begin(), entries.end(), tray_entry_order);

  using M = MenuItem;
  TrayMenu menu;
  menu.title = tray_title(active, entries.size(), t);
  menu.items = {M::entry(kTrayHeader, menu.title, false), M::separator(), M::entry(kTrayOpen, t.open), M::separator()};
  if (entries.empty()) menu.items.push_back(M::entry(kTrayEmpty, t.empty, false));
  for (const auto& e : entries) menu.items.push_back(project_element(e, t));
  menu.items.push_back(M::separator());
  menu.items.push_back(M::entry(kTrayQuit, t.quit));
  return menu;
}

std::optional<TrayMenu> current_tray_menu(App& app) {
  auto state = app.states.get();
  if (!state) return std::nullopt;
  std::vector<zorvik::ProjectView> projects;
  std::string locale;
  {
    std::lock_guard lock(state->mutex);
    projects = state->engine->list_projects();
    locale = state->locale;
  }
  return tray_menu_model(projects, locale);
}

zorvik::Result<void> build_tray_menu(App& app) {
  auto menu = current_tray_menu(app);
  if (!menu) return {};
  return app.shell.install_tray_menu(kTrayId, *menu);
}

zorvik::Result<void> setup_tray(App& app) {
  if (auto icon = app.shell.create_tray_icon(kTrayId); !icon) return icon;
  app.shell.add_menu_handler([&app](const std::string& id) { on_tray_menu_event(app, id); });
  return build_tray_menu(app);
}

void spawn_tray_refresh(App& app, zorvik::Engine& engine) {
  auto status_rx = engine.service_events().subscribe();
  auto list_rx = engine.projects_changed().subscribe();
  app.runtime.spawn(tray_refresh_task(app, std::move(status_rx), std::move(list_rx)), "tray refresh");
}

namespace {

constexpr auto kRebuildSpacing = std::chrono::milliseconds(200);
constexpr const char* kStatusBacklog = "tray status event backlog, dropped %llu\n";
constexpr const char* kListBacklog = "tray structural event backlog, dropped %llu\n";

enum class Got { nothing, change, closed };

// What one receive brought: a message or a lag report is a change (a lag report prints its
// line); a close is a close only for the receive that finished first, since a cancelled
// receive also ends as closed. A real close is seen again by the next receive.
template <class T>
Got take(const zorvik::Received<T>& r, bool first, const char* backlog_line) {
  using Kind = typename zorvik::Received<T>::Kind;
  switch (r.kind) {
    case Kind::value: return Got::change;
    case Kind::lagged:
      std::fprintf(stderr, backlog_line, static_cast<unsigned long long>(r.lagged));
      return Got::change;
    case Kind::closed: return first ? Got::closed : Got::nothing;
    case Kind::empty: break;
  }
  return Got::nothing;
}

// Takes the messages already waiting, up to the first one that is not a message. A lag
// report met here is printed too; a close is left for the next wait, which sees it again.
template <class Rx>
void drain(Rx& rx, const char* backlog_line) {
  for (;;) {
    auto r = rx.try_recv();
    if (r.has_value()) continue;
    if (r.kind == std::decay_t<decltype(r)>::Kind::lagged) take(r, false, backlog_line);
    return;
  }
}

}  // namespace

boost::asio::awaitable<void> tray_refresh_task(App& app, zorvik::Broadcast<zorvik::ServiceEvent>::Receiver status_rx,
                                               zorvik::Broadcast<zorvik::ProjectsChanged>::Receiver list_rx) {
  namespace asio = boost::asio;
  using Clock = std::chrono::steady_clock;
  auto ex = co_await asio::this_coro::executor;
  Clock::time_point last_rebuild{};
  for (;;) {
    // Both receives run until the first ends; the other is cancelled. Both results are
    // looked at, so a message or lag report the other took just before its cancellation is
    // not lost.
    auto [order, status_error, status_got, list_error, list_got] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, status_rx.recv(), asio::deferred),
                                                         asio::co_spawn(ex, list_rx.recv(), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (status_error) std::rethrow_exception(status_error);
    if (list_error) std::rethrow_exception(list_error);
    Got from_status = take(status_got, order[0] == 0, kStatusBacklog);
    Got from_list = take(list_got, order[0] == 1, kListBacklog);
    if (from_status == Got::closed || from_list == Got::closed) co_return;
    // Rebuilds are spaced: the changes of a burst (twenty services starting) that come
    // within the spacing wait and share one rebuild, which costs the main thread far more
    // than the wait costs anyone.
    if (auto wait = last_rebuild + kRebuildSpacing - Clock::now(); wait > Clock::duration::zero()) {
      asio::steady_timer pause(ex, wait);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    drain(status_rx, kStatusBacklog);
    drain(list_rx, kListBacklog);
    // The snapshot is taken here; the main thread only installs it. Posts run in order, so
    // the latest snapshot is the one that stays.
    if (auto menu = current_tray_menu(app)) {
      app.shell.post([&app, menu = std::move(*menu)] { (void)app.shell.install_tray_menu(kTrayId, menu); });
    }
    last_rebuild = Clock::now();
  }
}

}  // namespace zorvik_app
