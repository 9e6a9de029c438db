#include "platform/desktop_notify.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>
#include <unistd.h>

namespace zorvik_app::platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// The session bus, taken once (main thread); null when there is none.
GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

void on_shown(GObject* bus, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error)) g_variant_unref(reply);
  if (error) g_error_free(error);  // no service, no permission: dropped
}

GVariant* utf8_string(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  return g_variant_new_take_string(valid);
}

// Main thread: sends the notification as libnotify's show would (same call, same hints),
// without waiting for the answer. libnotify's own show is a chain of blocking round trips
// that, without a notification service, begins again at every notice (a dozen each).
void show_now(const Notice& notice) {
  if (!notify_is_initted()) return;
  GDBusConnection* bus = session_bus();
  const char* app = notify_get_app_name();
  if (!bus || !app) return;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(::getpid()));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app));
  GVariant* args = g_variant_new("(sus@s@s@asa{sv}i)", app, 0U, "", utf8_string(notice.title), utf8_string(notice.body),
                                 g_variant_new_strv(nullptr, 0), &hints, -1);
  g_dbus_connection_call(bus, kService, kPath, kService, "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                         -1, nullptr, on_shown, nullptr);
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
