/*
 * Connects a program's second-launch callback to the application's handler, and lets a caller ask
 * the session bus whether an application identifier is already owned. The two halves share no
 * state.
 */
#include "platform/app/facilities/single_instance.hpp"

#include <gio/gio.h>

#include "platform/app/glib_ptr.hpp"

namespace vs::app {

namespace {

class SingleInstanceFacility final : public Facility {
 public:
  explicit SingleInstanceFacility(SecondLaunchCallback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "single instance"; }

  Status install(App& app) override {
    if (!callback_) return fail("no second-launch callback given");
    // The framework asks GApplication for uniqueness once a handler is set (and not in
    // the automation mode); the remote side's plain arguments arrive here.
    AppHandle handle = app.handle();
    // The handler gets its own copy, so it does not depend on the facility's lifetime.
    SecondLaunchCallback callback = callback_;
    app.set_second_launch_handler([handle, callback](std::vector<std::string> args) { callback(handle, args); });
    return {};
  }

 private:
  SecondLaunchCallback callback_;
};

}  // namespace

std::unique_ptr<Facility> make_single_instance_facility(SecondLaunchCallback callback) {
  return std::make_unique<SingleInstanceFacility>(std::move(callback));
}

bool instance_running(const std::string& identifier) {
  GErrorPtr error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return false;
  // NameHasOwner only asks and does not start or claim anything. The call blocks for at most 2000
  // ms; a timeout, an error or a reply of another type gives a null reply.
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, error.out());
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  // The reply belongs to the caller and is released once the flag is read.
  g_variant_unref(reply);
  return owned != FALSE;
}

}  // namespace vs::app
