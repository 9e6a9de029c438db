/*
 * Turns the engine's service status events into desktop notices. notice_kind decides from the
 * previous and the new status whether a change deserves a notice, and build_notice words it.
 * service_notification_task loops over the broadcast receiver, keeps the last status per project
 * id, takes the project's name and URL from the engine, and reads the locale from AppState before
 * handing the notice to the Notifier.
 */
#include "notifications.hpp"

#include <cstdio>

namespace zorvik_app {

using zorvik::ServiceState;

// Only changes into running or error produce a notice, and a repeated status gives nothing.
// none→running gives started, error→running gives auto_recovered, running→error gives crashed, and
// none or any other status→error gives failed_to_start.
std::optional<NoticeKind> notice_kind(std::optional<ServiceState> previous, ServiceState now) {
  if (now == ServiceState::running) {
    if (previous == ServiceState::running) return std::nullopt;
    return previous == ServiceState::error ? NoticeKind::auto_recovered : NoticeKind::started;
  }
  if (now == ServiceState::error) {
    if (previous == ServiceState::error) return std::nullopt;
    return previous == ServiceState::running ? NoticeKind::crashed : NoticeKind::failed_to_start;
  }
  return std::nullopt;
}

Notice build_notice(NoticeKind kind, bool english, const std::string& name, const std::optional<std::string>& url,
                    const std::optional<std::string>& message) {
  // The name is followed by a space, so the kind's text reads "Zorvik · Blog started".
  std::string head = "Zorvik · " + name + " ";
  switch (kind) {
    case NoticeKind::started:
      return {head + (english ? "started" : "已启动"), url ? *url : english ? "Service is running" : "服务正常运行"};
    case NoticeKind::auto_recovered:
      return {head + (english ? "auto-recovered" : "已自动恢复"),
              url ? *url : english ? "Restarted automatically after a crash" : "崩溃后已自动重启"};
    case NoticeKind::failed_to_start:
      return {head + (english ? "failed to start" : "无法启动"),
              message ? *message : english ? "Open Zorvik for details" : "打开 Zorvik 查看详情"};
    case NoticeKind::crashed:
      return {head + (english ? "crashed" : "已崩溃退出"),
              message ? *message : english ? "Open Zorvik for details" : "打开 Zorvik 查看详情"};
  }
  return {};
}

boost::asio::awaitable<void> service_notification_task(App& app, std::shared_ptr<zorvik::Engine> engine,
                                                       zorvik::Broadcast<zorvik::ServiceEvent>::Receiver rx,
                                                       std::shared_ptr<Notifier> notifier) {
  std::map<std::string, ServiceState> last;
  for (;;) {
    auto r = co_await rx.recv();
    if (r.kind == zorvik::Received<zorvik::ServiceEvent>::Kind::closed) co_return;
    // Events lost to the lag are never seen, so the next event may be compared with an older
    // status. The count is printed and the loop goes on.
    if (r.kind == zorvik::Received<zorvik::ServiceEvent>::Kind::lagged) {
      std::fprintf(stderr, "notification event backlog, dropped %llu\n", static_cast<unsigned long long>(r.lagged));
      continue;
    }
    if (!r.has_value()) continue;
    const auto& event = *r.value;
    std::optional<ServiceState> previous;
    // The previous status is read before it is overwritten.
    if (auto it = last.find(event.project_id); it != last.end()) previous = it->second;
    // Stored even when no notice follows, so the next change is compared with this status.
    last[event.project_id] = event.state.status;
    auto kind = notice_kind(previous, event.state.status);
    if (!kind) continue;

    // If the project is no longer listed, the id stands in as the name and url stays empty, so the
    // body falls back to the kind's default text.
    std::string name = event.project_id;
    std::optional<std::string> url;
    for (const auto& view : engine->list_projects()) {
      if (view.config.id == event.project_id) {
        name = view.config.name;
        url = view.config.url;
        break;
      }
    }
    // The locale is read for each notice, so a change of language applies from the next one.
    // Without an AppState the notice is in Chinese.
    auto state = app.states.get();
    bool english = state && current_locale(*state) == "en";
    notifier->show(build_notice(*kind, english, name, url, event.state.message));
  }
}

}  // namespace zorvik_app
