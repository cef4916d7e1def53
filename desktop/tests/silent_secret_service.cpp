// A Secret Service that hangs: owns org.freedesktop.secrets on the session bus and never
// answers a call. Prints "owned" once the name is its own and "called" at the first call
// it swallows, so a test knows when its client is waiting. Ends on SIGTERM.
#include <gio/gio.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool> told{false};

GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  if (!told.exchange(true)) {
    std::printf("called\n");
    std::fflush(stdout);
  }
  g_object_unref(message);
  return nullptr;  // dropped: no reply, no error
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "silent_secret_service: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, swallow_calls, nullptr, nullptr);
  constexpr guint32 kDoNotQueue = 4;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "silent_secret_service: %s\n", error->message);
    return 1;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  if (result != 1) {  // not the primary owner
    std::fprintf(stderr, "silent_secret_service: org.freedesktop.secrets is taken\n");
    return 1;
  }
  std::printf("owned\n");
  std::fflush(stdout);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
