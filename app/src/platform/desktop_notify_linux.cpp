#include "platform/desktop_notify.hpp"

#include <libnotify/notify.h>

namespace zorvik_app::platform {

namespace {

// Main thread: creates, shows and releases one notification. The show is a D-Bus round trip
// on the session bus; without a notification service it fails at once.
void show_now(const Notice& notice) {
  if (!notify_is_initted()) return;
  NotifyNotification* n = notify_notification_new(notice.title.c_str(), notice.body.c_str(), nullptr);
  GError* error = nullptr;
  notify_notification_show(n, &error);  // no service, no permission: dropped
  if (error) g_error_free(error);
  g_object_unref(n);
}

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(Shell& shell) : shell_(shell) {}

  void show(const Notice& notice) override {
    shell_.post([notice] { show_now(notice); });
  }

 private:
  Shell& shell_;
};

}  // namespace

zorvik::Result<void> init_notifications(const std::string& app_id) {
  if (notify_is_initted() || notify_init(app_id.c_str())) return {};
  return zorvik::Error{"internal", "libnotify could not be initialised", std::nullopt};
}

std::shared_ptr<Notifier> desktop_notifier(Shell& shell) { return std::make_shared<LibnotifyNotifier>(shell); }

}  // namespace zorvik_app::platform
