/*
 * Checks how service status changes become desktop notices. notice_kind decides from the previous
 * and current state whether to announce, and build_notice turns a kind into title and body text in
 * English or Chinese. service_notification_task ties them to a broadcast channel of service events
 * and a Notifier. The task test queues events, closes the channel, runs the task on the runtime
 * and compares what a recording notifier received.
 */
#include "notifications.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app_fixture.hpp"

namespace zorvik_app {
namespace {
using zorvik::ServiceState;
using S = ServiceState;

TEST(Notifications, KindTable) {
  struct Case {
    std::optional<S> previous;
    S now;
    std::optional<NoticeKind> kind;
  };
  const std::optional<S> none;
  // Only entering running or error is announced, and only on a change. Running after error is an
  // auto-recovery, otherwise a start. Error after running is a crash; after anything else, or
  // nothing, it is a failure to start. Starting and stopped are never announced.
  const Case cases[] = {
      {none, S::starting, std::nullopt},       {S::running, S::starting, std::nullopt},
      {none, S::running, NoticeKind::started}, {S::starting, S::running, NoticeKind::started},
      {S::running, S::running, std::nullopt},  {S::stopped, S::running, NoticeKind::started},
      {S::error, S::running, NoticeKind::auto_recovered},
      {none, S::stopped, std::nullopt},        {S::running, S::stopped, std::nullopt},
      {none, S::error, NoticeKind::failed_to_start},    {S::starting, S::error, NoticeKind::failed_to_start},
      {S::running, S::error, NoticeKind::crashed},      {S::stopped, S::error, NoticeKind::failed_to_start},
      {S::error, S::error, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notice_kind(c.previous, c.now), c.kind)
        << (c.previous ? static_cast<int>(*c.previous) : -1) << " -> " << static_cast<int>(c.now);
  }
}

TEST(Notifications, TextsInBothLanguages) {
  const std::optional<std::string> url = "http://localhost:5173", msg = "exit code 1", nothing;
  struct Case {
    NoticeKind kind;
    bool english;
    std::optional<std::string> url, message;
    Notice notice;
  };
  // Titles are "Zorvik · " plus the name and a verb. Started and auto_recovered bodies show the
  // URL when given, else a fixed line. Failed_to_start always points to the app and ignores the
  // URL. Crashed shows the message, else that same pointer.
  const Case cases[] = {
      {NoticeKind::started, true, url, nothing, {"Zorvik · web started", "http://localhost:5173"}},
      {NoticeKind::started, true, nothing, nothing, {"Zorvik · web started", "Service is running"}},
      {NoticeKind::started, false, nothing, nothing, {"Zorvik · web 已启动", "服务正常运行"}},
      {NoticeKind::auto_recovered, true, nothing, nothing, {"Zorvik · web auto-recovered", "Restarted automatically after a crash"}},
      {NoticeKind::auto_recovered, false, url, nothing, {"Zorvik · web 已自动恢复", "http://localhost:5173"}},
      {NoticeKind::auto_recovered, false, nothing, nothing, {"Zorvik · web 已自动恢复", "崩溃后已自动重启"}},
      {NoticeKind::failed_to_start, true, url, nothing, {"Zorvik · web failed to start", "Open Zorvik for details"}},
      {NoticeKind::failed_to_start, false, nothing, nothing, {"Zorvik · web 无法启动", "打开 Zorvik 查看详情"}},
      {NoticeKind::crashed, true, url, msg, {"Zorvik · web crashed", "exit code 1"}},
      {NoticeKind::crashed, false, nothing, msg, {"Zorvik · web 已崩溃退出", "exit code 1"}},
      {NoticeKind::crashed, false, nothing, nothing, {"Zorvik · web 已崩溃退出", "打开 Zorvik 查看详情"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_notice(c.kind, c.english, "web", c.url, c.message), c.notice) << c.notice.title;
  }
}

// Collects notices under a mutex because the task calls show on the runtime's executor, while the
// test reads shown on its own thread afterwards.
class RecordingNotifier final : public Notifier {
 public:
  void show(const Notice& n) override {
    std::lock_guard lock(mutex);
    shown.push_back(n);
  }
  std::mutex mutex;
  std::vector<Notice> shown;
};

class NotificationTask : public testing::AppFixture {};

// Statuses through the task: names and URLs from the project list, the id for an unknown
// project, repeats announced once, the locale read at each notification.
TEST_F(NotificationTask, AnnouncesByTheTable) {
  zorvik::ProjectConfig web;
  web.id = "web";
  web.name = "Web App";
  web.path = folder("web");
  web.command = "true";
  web.url = "http://localhost:3000";
  ASSERT_TRUE(engine->add_project(web));

  // A capacity of 256 holds all eight events, which are queued on the subscription before the task
  // starts.
  auto channel = std::make_unique<zorvik::Broadcast<zorvik::ServiceEvent>>(256);
  auto notifier = std::make_shared<RecordingNotifier>();
  auto rx = channel->subscribe();
  auto send = [&](const char* id, S s, std::optional<std::string> message = std::nullopt) {
    zorvik::ServiceStatus st;
    st.status = s;
    st.message = message;
    channel->send({id, st});
  };
  send("web", S::running);                       // started, body: its URL
  send("web", S::running);                       // repeat: nothing
  send("web", S::error, "exit code 2");          // crashed
  send("web", S::error);                         // repeat: nothing
  send("web", S::running);                       // auto-recovered
  send("web", S::stopped);                       // nothing
  send("gone", S::starting);                     // nothing
  send("gone", S::error);                        // failed to start, the id as name
  std::promise<void> ended;
  auto done = ended.get_future();
  channel.reset();  // the task drains what was sent, then sees the channel closed and ends
  boost::asio::co_spawn(runtime.executor(), service_notification_task(app, engine, std::move(rx), notifier),
                        [&](std::exception_ptr) { ended.set_value(); });
  // Sixty seconds bounds a hung task, so the test fails instead of blocking.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  std::lock_guard lock(notifier->mutex);
  // The auto-recovered body repeats the project URL. The unknown project "gone" is named by its
  // id, and its starting-then-error sequence counts as a failure to start.
  EXPECT_EQ(notifier->shown, (std::vector<Notice>{
                                 {"Zorvik · Web App started", "http://localhost:3000"},
                                 {"Zorvik · Web App crashed", "exit code 2"},
                                 {"Zorvik · Web App auto-recovered", "http://localhost:3000"},
                                 {"Zorvik · gone failed to start", "Open Zorvik for details"},
                             }));
}

}  // namespace
}  // namespace zorvik_app
