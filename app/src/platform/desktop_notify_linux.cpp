#include "platform/desktop_notify.hpp"

#include <libnotify/notify.h>

#include <boost/asio/post.hpp>

namespace zorvik_app::platform {

namespace {

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(zorvik::Runtime& runtime) : runtime_(runtime) {}

  void show(const Notice& notice) override {
    boost::asio::post(runtime_.blocking_pool(), [notice] {
      if (!notify_is_initted()) return;
      NotifyNotification* n = notify_notification_new(notice.title.c_str(), notice.body.c_str(), nullptr);
      GError* error = nullptr;
      notify_notification_show(n, &error);  // no service, no permission: dropped
      if (error) g_error_free(error);
      g_object_unref(n);
    });
  }

 private:
  zorvik::Runtime& runtime_;
};

}  // namespace

zorvik::Result<void> init_notifications(const std::string& app_id) {
  if (notify_is_initted() || notify_init(app_id.c_str())) return {};
  return zorvik::Error{"internal", "libnotify could not be initialised", std::nullopt};
}

std::shared_ptr<Notifier> desktop_notifier(zorvik::Runtime& runtime) {
  return std::make_shared<LibnotifyNotifier>(runtime);
}

}  // namespace zorvik_app::platform
