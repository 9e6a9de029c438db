#include "bridge/forwarders.hpp"

#include <chrono>
#include <cstdio>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/memory.hpp"
#include "zorvik/json_write.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik_app {

using nlohmann::ordered_json;

namespace {

constexpr const char* kProjectsChanged = "projects-changed";
// Output lines taken from the channel at once.
constexpr size_t kLogBatch = 4096;
// After lines were handed to a page, the next ones gather this long: while a shown project
// keeps writing, its log is drawn again once a second, not once per line (each drawing
// repaints the whole log box, which without a GPU costs far more than the lines themselves),
// and under a flood the page gets the newest lines once a second. The first line after a
// quiet spell goes over at once.
constexpr auto kShownPause = std::chrono::seconds(1);
// After lines that no page shows, shorter: a project's output costs nothing per line while no
// one looks at it, and a page that starts showing a project fetches what it missed anyway.
constexpr auto kUnshownPause = std::chrono::milliseconds(250);
// After this many lines, memory is given back once the output has been quiet for kQuietBeforeReturn.
constexpr size_t kBurstLines = 20000;
constexpr auto kQuietBeforeReturn = std::chrono::seconds(1);

// What a forwarder does when it lost messages.
struct LagRule {
  const char* line;     // backlog line with "{}" for the count; null: no line
  bool reload_projects;  // emit "projects-changed" after the line
};

void report_lag(Shell& shell, const LagRule& rule, uint64_t lost) {
  if (rule.line) {
    std::string text = rule.line;
    text.replace(text.find("{}"), 2, std::to_string(lost));
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  if (rule.reload_projects) shell.emit(kProjectsChanged, "null");
}

template <class T, class Payload>
boost::asio::awaitable<void> forward(Shell& shell, typename zorvik::Broadcast<T>::Receiver rx, const char* event,
                                     Payload payload, LagRule lag) {
  for (;;) {
    auto r = co_await rx.recv();
    switch (r.kind) {
      case zorvik::Received<T>::Kind::value:
        shell.emit(event, payload_text(payload(*r.value)));
        break;
      case zorvik::Received<T>::Kind::lagged:
        report_lag(shell, lag, r.lagged);
        break;
      case zorvik::Received<T>::Kind::closed:
        co_return;
      case zorvik::Received<T>::Kind::empty:
        break;
    }
  }
}

}  // namespace

std::string payload_text(const ordered_json& payload) {
  return payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json service_event_payload(const zorvik::ServiceEvent& e) {
  ordered_json j;
  j["project_id"] = e.project_id;
  j["state"] = zorvik::status_to_json(e.state);
  return j;
}

ordered_json service_config_payload(const zorvik::ConfigEvent& e) {
  ordered_json j;
  j["project_id"] = e.project_id;
  j["url"] = e.url ? ordered_json(*e.url) : ordered_json(nullptr);
  return j;
}

std::string service_log_text(const zorvik::LogEvent& e) {
  // Text that is not valid UTF-8 takes the general writer, which replaces what does not decode.
  if (!zorvik::is_valid_utf8(e.project_id) || !zorvik::is_valid_utf8(e.line.text))
    return payload_text(service_log_payload(e));
  std::string out;
  out.reserve(72 + e.project_id.size() + e.line.text.size());
  out += "{\"project_id\":";
  zorvik::append_json_string(out, e.project_id);
  out += ",\"line\":{\"ts_ms\":";
  out += std::to_string(e.line.ts_ms);
  out += ",\"seq\":";
  out += std::to_string(e.line.seq);
  out += ",\"stream\":\"";
  out += zorvik::to_string(e.line.stream);
  out += "\",\"text\":";
  zorvik::append_json_string(out, e.line.text);
  out += "}}";
  return out;
}

ordered_json service_log_payload(const zorvik::LogEvent& e) {
  ordered_json j;
  j["project_id"] = e.project_id;
  j["line"] = zorvik::log_line_to_json(e.line);
  return j;
}

ordered_json cli_event_payload(const zorvik::CliEvent& e) {
  ordered_json j;
  j["seq"] = e.seq;
  return j;
}

ordered_json cli_action_log_payload(const zorvik::ActionLogEvent& e) {
  ordered_json j;
  j["key"] = e.key;
  j["kind"] = e.kind;
  j["text"] = e.text;
  j["running"] = e.running;
  j["ok"] = e.ok ? ordered_json(*e.ok) : ordered_json(nullptr);
  return j;
}

boost::asio::awaitable<void> forward_service_events(Shell& shell,
                                                    zorvik::Broadcast<zorvik::ServiceEvent>::Receiver rx) {
  return forward<zorvik::ServiceEvent>(
      shell, std::move(rx), "service-event", service_event_payload,
      {"event broadcast backlog, dropped {}; the frontend self-heals via list_projects", true});
}

boost::asio::awaitable<void> forward_service_config(Shell& shell,
                                                    zorvik::Broadcast<zorvik::ConfigEvent>::Receiver rx) {
  return forward<zorvik::ConfigEvent>(shell, std::move(rx), "service-config", service_config_payload,
                                      {"config event backlog, dropped {}", true});
}

boost::asio::awaitable<void> forward_service_logs(Shell& shell, zorvik::Broadcast<zorvik::LogEvent>::Receiver rx) {
  using namespace boost::asio::experimental::awaitable_operators;
  const LagRule lag{"log broadcast backlog, dropped {} lines", false};
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  std::vector<zorvik::LogEvent> batch;
  size_t since_return = 0;  // lines forwarded since memory was last given back
  for (;;) {
    // Everything waiting goes over together.
    bool took = false, sent = false;
    for (;;) {
      batch.clear();
      auto taken = rx.try_recv_some(batch, kLogBatch);
      if (taken.lagged) {
        report_lag(shell, lag, taken.lagged);
        // Which projects' lines were lost is not known: a page showing any catches up.
        shell.lines_lost();
      }
      if (!batch.empty()) {
        sent |= shell.emit_many(
            "service-log", batch.size(), [&batch](size_t i) { return std::string_view(batch[i].project_id); },
            [&batch](size_t i) { return service_log_text(batch[i]); });
        since_return += batch.size();
        took = true;
      }
      if (taken.closed) co_return;
      if (batch.empty() && !taken.lagged) break;
    }
    if (took) {
      // After a batch the channel gathers for a while, so a flood costs one wake-up per pause,
      // not one per read of the service's output.
      timer.expires_after(sent ? kShownPause : kUnshownPause);
      auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      continue;
    }
    // Quiet now: a flood's large batch is not kept.
    if (batch.capacity() > kLogBatch / 8) batch = {};
    // A burst leaves the heap large: once the output has been quiet for a while, the free
    // part goes back to the system.
    if (since_return >= kBurstLines) {
      timer.expires_after(kQuietBeforeReturn);
      auto woke = co_await zorvik::on_own_strand(rx.ready() || timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
      if (woke.index() == 1) {
        platform::return_free_memory();
        since_return = 0;
      } else if (!std::get<0>(woke)) {
        co_return;
      }
      continue;
    }
    if (!co_await rx.ready()) co_return;
  }
}

boost::asio::awaitable<void> forward_projects_changed(Shell& shell,
                                                      zorvik::Broadcast<zorvik::ProjectsChanged>::Receiver rx) {
  return forward<zorvik::ProjectsChanged>(
      shell, std::move(rx), kProjectsChanged, [](const zorvik::ProjectsChanged&) { return ordered_json(nullptr); },
      {nullptr, true});
}

boost::asio::awaitable<void> forward_cli_events(Shell& shell, zorvik::Broadcast<zorvik::CliEvent>::Receiver rx) {
  return forward<zorvik::CliEvent>(shell, std::move(rx), "cli-event", cli_event_payload,
                                   {"CLI event backlog, dropped {}; the frontend will refetch in full", false});
}

boost::asio::awaitable<void> forward_cli_action_log(Shell& shell,
                                                    zorvik::Broadcast<zorvik::ActionLogEvent>::Receiver rx) {
  return forward<zorvik::ActionLogEvent>(
      shell, std::move(rx), "cli-action-log", cli_action_log_payload,
      {"CLI action output backlog, dropped {} chunks; the persisted log still covers it", false});
}

}  // namespace zorvik_app
