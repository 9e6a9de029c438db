#pragma once
// Desktop notifications of service status changes: a service that comes up, recovers after
// a failure, fails to start or crashes is announced with its project's name, in English when
// the locale is exactly "en", else in Chinese.
//
// service_notification_task owns its receiver of service_events and a map of the last state
// seen per project (private to the task). Showing goes through a Notifier; a notification
// that cannot be shown is dropped without a word.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app.hpp"
#include "zorvik/broadcast.hpp"
#include "zorvik/engine.hpp"

namespace zorvik_app {

enum class NoticeKind { started, auto_recovered, failed_to_start, crashed };

// The notification a change from `previous` (none: never seen) to `now` calls for, if any.
std::optional<NoticeKind> notice_kind(std::optional<zorvik::ServiceState> previous, zorvik::ServiceState now);

struct Notice {
  std::string title;
  std::string body;
  friend bool operator==(const Notice&, const Notice&) = default;
};

// Title "Zorvik · {name} ..." and body: the project's URL (started, auto-recovered) or the
// status message (failed to start, crashed), else the kind's default text.
Notice build_notice(NoticeKind kind, bool english, const std::string& name, const std::optional<std::string>& url,
                    const std::optional<std::string>& message);

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification; failures are the notifier's to swallow. Any thread.
  virtual void show(const Notice& notice) = 0;
};

boost::asio::awaitable<void> service_notification_task(App& app, std::shared_ptr<zorvik::Engine> engine,
                                                       zorvik::Broadcast<zorvik::ServiceEvent>::Receiver rx,
                                                       std::shared_ptr<Notifier> notifier);

}  // namespace zorvik_app
