// A notification service for the window test: owns org.freedesktop.Notifications on the
// session bus, answers as a real one would and appends each notification's summary (one
// line) to the file given as its argument. Writes "<file>.ready" once the name is owned.
//
//   fake_notifyd <notices file>
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

std::string g_notices;
guint32 g_next_id = 0;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  std::string name = method;
  if (name == "GetCapabilities") {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "zorvik", "1", "1.2"));
  } else if (name == "Notify") {
    const gchar* summary = nullptr;
    g_variant_get_child(params, 3, "&s", &summary);
    if (FILE* f = std::fopen(g_notices.c_str(), "a")) {
      std::fprintf(f, "%s\n", summary ? summary : "");
      std::fclose(f);
    }
    // Answered a little later, as a real service over a busy bus would: callers that show
    // notices from several threads then have calls in flight at once.
    auto* reply = new std::pair<GDBusMethodInvocation*, guint32>(invocation, ++g_next_id);
    g_timeout_add(20, [](gpointer data) -> gboolean {
      auto* r = static_cast<std::pair<GDBusMethodInvocation*, guint32>*>(data);
      g_dbus_method_invocation_return_value(r->first, g_variant_new("(u)", r->second));
      delete r;
      return G_SOURCE_REMOVE;
    }, reply);
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

void on_bus(GDBusConnection* connection, const gchar*, gpointer) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0], &kVTable,
                                    nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(info);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  if (FILE* f = std::fopen((g_notices + ".ready").c_str(), "w")) std::fclose(f);
}

void on_lost(GDBusConnection*, const gchar*, gpointer) { std::exit(1); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_notices = argv[1];
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, nullptr, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
