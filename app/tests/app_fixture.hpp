#pragma once
// A desktop program without a window: the real engine in a temporary home, the real run time,
// and a Shell that records the events it is asked to emit.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app.hpp"
#include "commands/dispatcher.hpp"
#include "test_env.hpp"
#include "zorvik/data_dir.hpp"
#include "zorvik/supervisor.hpp"

namespace zorvik_app::testing {

class RecordingShell final : public Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  void post(std::function<void()> fn) override { fn(); }
  void emit(const std::string& event, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload_json});
    changed_.notify_all();
  }
  bool has_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    return windows.count(label) != 0;
  }
  bool show_window(const std::string& label, bool unminimize, bool focus) override {
    std::lock_guard lock(mutex_);
    if (!windows.count(label)) return false;
    shown.push_back(label + (unminimize ? " unminimized" : "") + (focus ? " focused" : ""));
    return true;
  }
  zorvik::Result<void> set_translucent(const std::string& label, bool on) override {
    std::lock_guard lock(mutex_);
    translucency.push_back(label + (on ? " on" : " off"));
    if (on && !can_be_translucent) return zorvik::Error{"unsupported", "the screen is not composited", std::nullopt};
    return {};
  }
  void lines_lost() override { record("lines lost"); }
  void request_exit(int code) override {
    record("exit " + std::to_string(code));
    if (on_exit) on_exit();
  }

  // Menus and the tray's system facilities: every call is recorded as a line of calls();
  // installs keep the model and fail with menu_error / tray_error when those are set.
  void add_menu_handler(std::function<void(const std::string&)> handler) override {
    std::lock_guard lock(mutex_);
    menu_handlers_.push_back(std::move(handler));
  }
  zorvik::Result<void> install_menu_bar(const MenuBar& bar) override {
    std::lock_guard lock(mutex_);
    if (menu_error) return *menu_error;
    menu_bars_.push_back(bar);
    return {};
  }
  zorvik::Result<void> create_tray_icon(const std::string& id) override {
    record("tray icon " + id);
    return {};
  }
  zorvik::Result<void> install_tray_menu(const std::string& id, const TrayMenu& menu) override {
    std::lock_guard lock(mutex_);
    if (tray_error) return *tray_error;
    tray_menus_.push_back({id, menu});
    changed_.notify_all();
    return {};
  }
  void write_clipboard(const std::string& text) override { record("clipboard " + text); }
  void open_url(const std::string& url) override { record("open_url " + url); }
  void reveal_item(const std::string& path) override { record("reveal " + path); }

  // Hands `id` to every registered menu handler, as a chosen menu entry does.
  void choose(const std::string& id) {
    std::vector<std::function<void(const std::string&)>> handlers;
    {
      std::lock_guard lock(mutex_);
      handlers = menu_handlers_;
    }
    for (auto& h : handlers) h(id);
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<MenuBar> menu_bars() {
    std::lock_guard lock(mutex_);
    return menu_bars_;
  }
  std::vector<std::pair<std::string, TrayMenu>> tray_menus() {
    std::lock_guard lock(mutex_);
    return tray_menus_;
  }
  // Waits (up to a generous time) until `pred(calls, tray menus)` holds; false on time-out.
  template <class Pred>
  bool wait_for_calls(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return pred(calls_, tray_menus_); });
  }

  std::function<void()> on_exit;                         // set before use
  std::optional<zorvik::Error> menu_error, tray_error;  // set before use

  // Windows that exist, and what was asked of them (under the recorder's lock).
  std::set<std::string> windows;
  std::vector<std::string> shown;
  std::vector<std::string> translucency;
  bool can_be_translucent = true;
  std::vector<std::string> translucency_calls() {
    std::lock_guard lock(mutex_);
    return translucency;
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits (up to a generous time) until `pred(events)` holds; false on time-out.
  template <class Pred>
  bool wait_until(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return pred(events_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
    changed_.notify_all();
  }

  std::vector<Event> events_;
  std::vector<std::string> calls_;
  std::vector<MenuBar> menu_bars_;
  std::vector<std::pair<std::string, TrayMenu>> tray_menus_;
  std::vector<std::function<void(const std::string&)>> menu_handlers_;
};

// A reply as one line for tables: "ok " or "err " and the JSON value.
inline std::string text(const InvokeReply& r) { return (r.ok ? "ok " : "err ") + r.value.dump(); }

// Runs one invoke and waits for its answer (task commands answer from the run time).
inline InvokeReply invoke(App& app, const std::string& command, nlohmann::json args = nlohmann::json::object()) {
  std::promise<InvokeReply> answer;
  auto got = answer.get_future();
  bool known = invoke_dispatch(app, command, std::move(args), [&answer](InvokeReply r) { answer.set_value(r); });
  if (!known) return InvokeReply{false, unknown_command_text(command)};
  if (got.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << command << " did not answer";
    return {};
  }
  return got.get();
}

class AppFixture : public ::testing::Test {
 protected:
  AppFixture() {
    ::setenv("SHELL", "/bin/sh", 1);
    auto data = zorvik::data_dir();
    (void)zorvik::ensure_private_dir(*data);
    engine = zorvik::Engine::create(*data / "projects.json", *data / "logs");
    engine->stop_grace_ms = 1500;
    app.states.set(std::make_shared<AppState>(*data / "agent-token", "en", "Terminal", engine, 0));
  }
  ~AppFixture() override {
    zorvik::block_on_stop_all(*engine);
    runtime.stop();
  }

  InvokeReply call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return invoke(app, command, std::move(args));
  }
  std::string folder(const std::string& name) {
    auto p = home.root() / name;
    std::filesystem::create_directories(p);
    return p.string();
  }

  zorvik::testing::TempHome home;
  zorvik::Runtime runtime{2, 2};
  RecordingShell shell;
  AppConfig config = *generated_config(embedded_assets());
  App app{runtime, shell, config, {}};
  std::shared_ptr<zorvik::Engine> engine;
};

}  // namespace zorvik_app::testing
