/*
 * Tests the coroutines that read a broadcast channel and pass each message to the shell as a named
 * event with a JSON payload. A forwarder runs until its channel is closed and drained. When a
 * receiver has fallen behind, each forwarder writes its own stderr line with the dropped count. It
 * may then emit a follow-up event or call the shell, and after that it forwards the messages the
 * channel still holds, in order. RecordingShell keeps both the events and the other calls so that
 * the tests can compare them.
 */
#include "bridge/forwarders.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app_fixture.hpp"

namespace zorvik_app {
namespace {
using testing::RecordingShell;

// Runs one forwarder on its own run time until its channel closes.
class Forwarder : public ::testing::Test {
 protected:
  // The completion handler fires whether the coroutine ends or throws; waiting at most 60 seconds
  // turns a forwarder that never ends into a failure instead of a hang.
  void run(boost::asio::awaitable<void> task) {
    std::promise<void> ended;
    auto done = ended.get_future();
    boost::asio::co_spawn(runtime.executor(), std::move(task), [&](std::exception_ptr) { ended.set_value(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& e : shell.events()) out.push_back(e.name + " " + e.payload);
    return out;
  }
  zorvik::Runtime runtime{2, 1};
  RecordingShell shell;
};

// Only status and seq are set; the stopped payload below shows that unset fields such as pid are
// left out.
zorvik::ServiceStatus status(zorvik::ServiceState s, uint64_t seq) {
  zorvik::ServiceStatus st;
  st.status = s;
  st.seq = seq;
  return st;
}

// Each block fills a channel, closes it and runs its forwarder to the end; all recorded events are
// then checked together in the order they were sent.
TEST_F(Forwarder, EachEventWithItsPayload) {
  {
    auto channel = std::make_unique<zorvik::Broadcast<zorvik::ServiceEvent>>(256);
    auto rx = channel->subscribe();
    auto st = status(zorvik::ServiceState::running, 3);
    st.pid = 42;
    st.started_at_ms = 1000;
    channel->send({"p1", st});
    channel->send({"p1", status(zorvik::ServiceState::stopped, 4)});
    channel.reset();  // closed after what was sent: the forwarder drains and ends
    run(forward_service_events(shell, std::move(rx)));
  }
  {
    auto channel = std::make_unique<zorvik::Broadcast<zorvik::ConfigEvent>>(64);
    auto rx = channel->subscribe();
    channel->send({"p1", std::string("http://localhost:3000")});
    channel->send({"p2", std::nullopt});
    channel.reset();
    run(forward_service_config(shell, std::move(rx)));
  }
  {
    auto channel = std::make_unique<zorvik::Broadcast<zorvik::LogEvent>>(16);
    auto rx = channel->subscribe();
    // The invalid byte 0xFF reaches the payload as U+FFFD, encoded as EF BF BD.
    channel->send({"p1", zorvik::LogLine{5, 6, zorvik::LogStream::err, "bad \xff byte"}});
    channel.reset();
    run(forward_service_logs(shell, std::move(rx)));
  }
  {
    auto channel = std::make_unique<zorvik::Broadcast<zorvik::ProjectsChanged>>(64);
    auto rx = channel->subscribe();
    // The event carries no data, and its payload is JSON null.
    channel->send({});
    channel.reset();
    run(forward_projects_changed(shell, std::move(rx)));
  }
  {
    auto cli = std::make_unique<zorvik::Broadcast<zorvik::CliEvent>>(16);
    auto rx = cli->subscribe();
    cli->send({7});
    cli.reset();
    run(forward_cli_events(shell, std::move(rx)));
  }
  {
    auto logs = std::make_unique<zorvik::Broadcast<zorvik::ActionLogEvent>>(16);
    auto rx = logs->subscribe();
    logs->send({"npm:x", "update", "", true, std::nullopt});
    logs->send({"npm:x", "update", "chunk\n", true, std::nullopt});
    // The finishing chunk sets running to false and ok to false.
    logs->send({"npm:x", "update", "", false, false});
    logs.reset();
    run(forward_cli_action_log(shell, std::move(rx)));
  }
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         R"(service-event {"project_id":"p1","state":{"status":"running","pid":42,"started_at_ms":1000,"seq":3}})",
                         R"(service-event {"project_id":"p1","state":{"status":"stopped","seq":4}})",
                         R"(service-config {"project_id":"p1","url":"http://localhost:3000"})",
                         R"(service-config {"project_id":"p2","url":null})",
                         "service-log {\"project_id\":\"p1\",\"line\":{\"ts_ms\":5,\"seq\":6,\"stream\":\"err\",\"text\":\"bad \xEF\xBF\xBD byte\"}}",
                         "projects-changed null",
                         R"(cli-event {"seq":7})",
                         R"(cli-action-log {"key":"npm:x","kind":"update","text":"","running":true,"ok":null})",
                         R"(cli-action-log {"key":"npm:x","kind":"update","text":"chunk\n","running":true,"ok":null})",
                         R"(cli-action-log {"key":"npm:x","kind":"update","text":"","running":false,"ok":false})",
                     }));
}

// The direct writer of output lines gives the general writer's bytes, whatever the text holds.
TEST(ServiceLogText, SameBytesAsTheGeneralWriter) {
  // The texts cover JSON escapes, control bytes, an embedded NUL, multibyte UTF-8, invalid and
  // cut-off sequences, and terminal colour codes.
  const std::string texts[] = {
      "",
      "plain line",
      "quote \" backslash \\ slash /",
      std::string("controls \b\f\n\r\t \x01\x1f\x7f end") + '\0' + "after nul",
      "\xc3\xa9t\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x9a\x80 \xe7\x94\x9f",
      "bad \xff byte",
      "cut \xe2\x80",
      "\x1b[31mred\x1b[0m",
  };
  for (const auto& text : texts)
    for (auto stream : {zorvik::LogStream::out, zorvik::LogStream::err}) {
      // seq is 18446744073709551615, the largest uint64 value, so number formatting is tested at
      // its limit.
      zorvik::LogEvent e{"proj-\xc3\xa9\"x", zorvik::LogLine{1797198403452, 18446744073709551615ull, stream, text}};
      EXPECT_EQ(service_log_text(e), payload_text(service_log_payload(e))) << text;
    }
  // An invalid byte in the project id must also come out the same from both writers.
  zorvik::LogEvent bad_id{"p\xfe", zorvik::LogLine{0, 0, zorvik::LogStream::out, "x"}};
  EXPECT_EQ(service_log_text(bad_id), payload_text(service_log_payload(bad_id)));
}

// Holds what one lagged run produced, for the caller to unpack.
struct LaggedRun {
  std::string err;                  // standard error
  std::vector<std::string> events;  // "event payload"
  std::vector<std::string> calls;   // the shell's other calls
};

// A forwarder that fell behind: its line with the count, its follow-up, then the rest in order.
template <class T>
LaggedRun lagged_run(
    boost::asio::awaitable<void> (*forwarder)(Shell&, typename zorvik::Broadcast<T>::Receiver), T message,
    size_t capacity, size_t sent) {
  zorvik::Runtime runtime{1, 1};
  RecordingShell shell;
  auto channel = std::make_unique<zorvik::Broadcast<T>>(capacity);
  auto rx = channel->subscribe();
  for (size_t i = 0; i < sent; ++i) channel->send(message);
  channel.reset();
  ::testing::internal::CaptureStderr();
  std::promise<void> ended;
  auto done = ended.get_future();
  boost::asio::co_spawn(runtime.executor(), forwarder(shell, std::move(rx)), [&](std::exception_ptr) { ended.set_value(); });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> names;
  for (const auto& e : shell.events()) names.push_back(e.name + " " + e.payload);
  return {err, names, shell.calls()};
}

// Service and config forwarders emit one projects-changed event before the kept messages (1 + 256
// = 257, 1 + 64 = 65). The log forwarder adds no event and calls the shell instead.
// Projects-changed writes nothing to stderr, and the CLI forwarders only report their drop count.
TEST(ForwarderLag, LinesAndFollowUps) {
  {
    auto [err, events, calls] = lagged_run<zorvik::ServiceEvent>(forward_service_events, {"p", status(zorvik::ServiceState::running, 1)}, 256, 260);
    EXPECT_EQ(err, "event broadcast backlog, dropped 4; the frontend self-heals via list_projects\n");
    ASSERT_EQ(events.size(), 257u);
    EXPECT_EQ(events[0], "projects-changed null");
    EXPECT_EQ(events[1].rfind("service-event ", 0), 0u);
  }
  {
    auto [err, events, calls] = lagged_run<zorvik::ConfigEvent>(forward_service_config, {"p", std::nullopt}, 64, 70);
    EXPECT_EQ(err, "config event backlog, dropped 6\n");
    ASSERT_EQ(events.size(), 65u);
    EXPECT_EQ(events[0], "projects-changed null");
  }
  {
    auto [err, events, calls] = lagged_run<zorvik::LogEvent>(forward_service_logs, {"p", zorvik::LogLine{1, 1, zorvik::LogStream::out, "x"}}, 4096, 4100);
    EXPECT_EQ(err, "log broadcast backlog, dropped 4 lines\n");
    ASSERT_EQ(events.size(), 4096u);
    EXPECT_EQ(events[0].rfind("service-log ", 0), 0u);
    // The pages hear of the loss through the shell, which knows which projects they show.
    EXPECT_EQ(calls, std::vector<std::string>{"lines lost"});
  }
  {
    auto [err, events, calls] = lagged_run<zorvik::ProjectsChanged>(forward_projects_changed, {}, 64, 66);
    EXPECT_EQ(err, "");
    EXPECT_EQ(events.size(), 65u);  // one for the lag, then the 64 kept
  }
  {
    auto [err, events, calls] = lagged_run<zorvik::CliEvent>(forward_cli_events, {1}, 8, 10);
    EXPECT_EQ(err, "CLI event backlog, dropped 2; the frontend will refetch in full\n");
    EXPECT_EQ(events.size(), 8u);
  }
  {
    auto [err, events, calls] = lagged_run<zorvik::ActionLogEvent>(forward_cli_action_log, {"k", "update", "t", true, std::nullopt}, 8, 11);
    EXPECT_EQ(err, "CLI action output backlog, dropped 3 chunks; the persisted log still covers it\n");
    EXPECT_EQ(events.size(), 8u);
  }
}

}  // namespace
}  // namespace zorvik_app
