#pragma once
// A desktop program without a window: the real engine in a temporary home, the real run time,
// and a Shell that records the events it is asked to emit.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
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
  void request_exit(int) override {}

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
  std::vector<Event> events_;
};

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

  // Runs one invoke and waits for its answer (task commands answer from the run time).
  InvokeReply call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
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
